// The scripts' volume steps: read by the parser, played at their time, and
// run on the sample board, where the drive comes and goes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Protocol/SimpleFileSystem.h"
#include "sim/board/SampleBoard.h"
#include "sim/run/Script.h"
#include "sim/Text.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Volume steps are followed from script text to a mounted file system. The first two tests stop at
// the parser: a good line must give one step with its label, folder and time, a bad one an error
// text with its line number. The board tests then attach and detach a drive on the sample board,
// in one case through a ScriptPlayer callback, and read the result back through the boot services
// as firmware would. Labels() does that reading, and the fixture supplies a real host folder to
// attach.
TEST(ScriptVolumeStepTest, VolumeStepsAreReadWithTheirArguments) {
  struct Case {
    const char *Line;
    bool Attach;
    const char *Label;
    // Empty for a detach. For an attach it is the rest of the line with the outer blanks dropped
    // and the inner ones kept, so a folder name may hold blanks while a label is one word.
    const char *Folder;
  } Cases[] = {
      {"volume attach LATE /tmp/late", true, "LATE", "/tmp/late"},
      {"volume attach  LATE   folder with blanks ", true, "LATE", "folder with blanks"},
      {"volume detach LATE", false, "LATE", ""},
      {"volume  detach\tfs1data", false, "fs1data", ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Line);
    std::string Error;
    std::optional<Script> S = Script::Parse(std::string("wait 2\n") + C.Line + "\n", &Error);
    ASSERT_TRUE(S) << Error;
    ASSERT_EQ(S->Steps.size(), 1u);
    const ScriptStep &Step = S->Steps[0];
    EXPECT_EQ(Step.What, ScriptStep::Kind::Volume);
    EXPECT_EQ(Step.Line, 2);
    EXPECT_EQ(Step.Time, Seconds(2));
    EXPECT_EQ(Step.Volume.Attach, C.Attach);
    EXPECT_EQ(Step.Volume.Label, C.Label);
    EXPECT_EQ(Step.Volume.HostFolder, C.Folder);
    EXPECT_FALSE(S->HasPostSteps());
  }
}

TEST(ScriptVolumeStepTest, ABadVolumeStepIsAnErrorNamingItsLine) {
  struct Case {
    const char *Line;
    // A bare 'volume' is taken for the name of a key, which is why its message differs from those
    // of the incomplete steps.
    const char *Error;
  } Cases[] = {
      {"volume attach", "line 2: 'volume attach' needs a label and a host folder"},
      {"volume attach LATE", "line 2: 'volume attach' needs a label and a host folder"},
      {"volume detach", "line 2: 'volume detach' needs a label (one word)"},
      {"volume detach LATE extra", "line 2: 'volume detach' needs a label (one word)"},
      {"volume eject LATE", "line 2: unknown volume step 'eject'"},
      {"volume", "line 2: unknown key 'volume'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Line);
    std::string Error;
    // Good keys stand on both sides of the bad line, so one bad line must fail the whole script.
    EXPECT_FALSE(Script::Parse(std::string("F2\n") + C.Line + "\nEnter\n", &Error));
    EXPECT_EQ(Error, C.Error);
  }
}

// The file systems firmware finds, by label.
std::vector<std::string> Labels(EFI_BOOT_SERVICES *Bs) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  std::vector<std::string> Out;
  // The handle buffer comes from pool and belongs to the caller, hence the FreePool below. When
  // the call fails there is no buffer to free and the list stays empty.
  if (Bs->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return Out;
  }
  for (UINTN K = 0; K < Count; K++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_PROTOCOL *Root = nullptr;
    // Room for the fixed part of the info and the label that follows it; Size tells GetInfo how
    // much it may write.
    std::vector<uint8_t> Info(512);
    UINTN Size = Info.size();
    // The order matters: Fs and Root are used only once the call that sets them has succeeded. A
    // volume that fails a call is left out, so it shows up as a missing label.
    if (Bs->HandleProtocol(Handles[K], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs)) ==
            EFI_SUCCESS &&
        Fs->OpenVolume(Fs, &Root) == EFI_SUCCESS &&
        Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()) == EFI_SUCCESS) {
      Out.push_back(ToUtf8(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->VolumeLabel));
      Root->Close(Root);
    }
  }
  Bs->FreePool(Handles);
  return Out;
}

class BoardVolumeStepTest : public MachineTest {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/kova-late-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    std::ofstream(Folder + "/late.png") << "png";
    // Board is a member and so is already built on M when the hooks run.
    M.RunPowerOnHooks();
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::string Folder;
  SampleBoard Board{M};
};

TEST_F(BoardVolumeStepTest, APlayedStepPlugsInAndPullsTheBoardsDrive) {
  std::string Error;
  std::optional<Script> S =
      Script::Parse("wait 1\nvolume attach LATE " + Folder + "\nwait 1\nvolume detach LATE\n", &Error);
  ASSERT_TRUE(S) << Error;
  ScriptPlayer Player(M, *S, Board.Keys(), [](const std::string &) {});
  Player.SetVolumeStep([&](const ScriptStep &Step) {
    const VolumeStep &V = Step.Volume;
    EXPECT_EQ(V.Attach ? Board.AttachVolume(V.Label, V.HostFolder) : Board.DetachVolume(V.Label), EFI_SUCCESS);
  });
  std::vector<std::string> Before = Labels(Bs);
  EXPECT_EQ(Before, (std::vector<std::string>{"SATA SSD", "DATA HDD", "USB stick"}));

  // The attach is due at 1 s and the detach at 2 s, so 1.5 s lies between them and the later 2.5 s
  // after both.
  M.AdvanceTo(Seconds(1.5));
  std::vector<std::string> Plugged = Before;
  Plugged.push_back("LATE");
  EXPECT_EQ(Labels(Bs), Plugged);
  ASSERT_NE(Board.CurrentUsbDrives()->Find("LATE"), nullptr);
  EXPECT_EQ(Board.AttachVolume("LATE", Folder), EFI_ALREADY_STARTED) << "one drive per label";

  M.AdvanceTo(Seconds(2.5));
  EXPECT_EQ(Labels(Bs), Before);
  EXPECT_EQ(Board.DetachVolume("LATE"), EFI_NOT_FOUND);
  EXPECT_TRUE(Player.Done());
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

TEST_F(BoardVolumeStepTest, APluggedDriveIsThereAgainAfterARestart) {
  ASSERT_EQ(Board.AttachVolume("LATE", Folder), EFI_SUCCESS);
  // Nothing attaches the drive again after this, so the board itself has to bring it back. Bs was
  // fetched before the restart and is used on.
  M.Restart();
  EXPECT_EQ(Labels(Bs), (std::vector<std::string>{"SATA SSD", "DATA HDD", "USB stick", "LATE"}));
  FileVolume *Volume = Board.CurrentUsbDrives()->Find("LATE")->Volume();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = Volume->Protocol();
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  EXPECT_EQ(Root->Open(Root, &File, u"\\late.png", EFI_FILE_MODE_READ, 0), EFI_SUCCESS) << "the host folder's file";
}

}  // namespace
}  // namespace sim::testing
