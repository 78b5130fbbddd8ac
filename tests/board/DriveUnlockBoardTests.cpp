// The setup driver unlocking the sample board's data HDD at post, as a
// table of cases over the drive's passwords and what the user types; seen
// from the board: the drive's state and the bytes it received, its
// partition, the status codes and "IDESecDev".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Protocol/SimpleFileSystem.h"
#include "sim/Machine.h"
#include "sim/board/SampleBoard.h"
#include "sim/devices/KeyNames.h"
#include "sim/services/ProtocolDatabase.h"
#include "sim/services/StatusCodes.h"
#include "sim/services/VariableStore.h"

namespace sim::testing {
namespace {

// Boots the board once for each row of kUnlockCases. The fixture turns the row into board options,
// so Board is built with that row's passwords, and Type queues the row's keys with fixed times
// before the boot starts. During the boot a ScreenProbe copies the console at 0.4 s, ahead of the
// first key at 0.5 s. After RunGuarded returns, the test compares the recorded board calls, status
// codes, drive state, HDD file and variable with what the row expects.
constexpr UINT32 kDriveLocked = 0x03051004;
constexpr EFI_GUID kDriveSecurityVariableGuid = {
    0x3DD0DE67, 0x02D7, 0x4129, {0x91, 0x4A, 0x9F, 0x37, 0x7C, 0xC3, 0x4B, 0x0D}};

// Reads the console once at a virtual time.
class ScreenProbe : public WakeSource {
 public:
  ScreenProbe(Ticks When, std::function<void()> Read) : m_when(When), m_read(std::move(Read)) {}
  Ticks NextWakeTime() const override { return m_done ? UINT64_MAX : m_when; }
  void OnTime(Ticks) override {
    if (!m_done) {
      // Set before the callback, so that a call of OnTime from within the read could not start a
      // second read.
      m_done = true;
      m_read();
    }
  }

 private:
  Ticks m_when;
  std::function<void()> m_read;
  bool m_done = false;
};

struct UnlockCase {
  const char *Name;
  const char *User;
  const char *Master;  // "" for none
  // Keys in order, a fifth of a second apart; "abc" is typed letter by
  // letter.
  std::vector<std::string> Keys;
  // What the board must show afterwards. The tries count unlock commands sent to the drive, not
  // prompts: Esc at the user prompt gives 0 user tries.
  bool Unlocked;
  unsigned UserTries;
  unsigned MasterTries;
  bool ExpiredBefore = false;
};

SampleBoardOptions BoardWith(const UnlockCase &C) {
  SampleBoardOptions Options;
  Options.Board.DriveSecurity = true;
  Options.Board.DriveUserPassword = C.User;
  Options.Board.DriveMasterPassword = C.Master;
  return Options;
}

MachineConfig TestConfig() {
  MachineConfig Config;
  Config.IdleLimit = Seconds(20);
  Config.TimeLimit = Seconds(600);
  Config.MaxBoots = 1;
  return Config;
}

class DriveUnlockBoardTest : public ::testing::TestWithParam<UnlockCase> {
 protected:
  DriveUnlockBoardTest() : Board(M, BoardWith(GetParam())) { Board.SeedVariables(); }

  void Type(const std::vector<std::string> &Keys) {
    double Time = 0.5;
    for (const std::string &Word : Keys) {
      std::vector<std::string> Presses;
      // A word that is itself a key name is one press. Any other word is split into its
      // characters, each of which must have a key name of its own, because the lookup below is
      // dereferenced.
      if (KeyFromName(Word)) {
        Presses.push_back(Word);
      } else {
        for (char C : Word) {
          Presses.push_back(std::string(1, C));
        }
      }
      for (const std::string &Name : Presses) {
        KeyPress Key = *KeyFromName(Name);
        // Time runs on across words: "abc", "Enter" gives a at 0.5 s, b at 0.7, c at 0.9 and Enter
        // at 1.1.
        Key.Time = Seconds(Time);
        Board.Keys().Push(Key);
        Time += 0.2;
      }
    }
  }
  unsigned Calls(const std::string &What) const {
    unsigned Count = 0;
    for (const std::string &Call : M.BoardCalls()) {
      Count += Call.find(What) != std::string::npos ? 1 : 0;
    }
    return Count;
  }
  bool Reported(UINT32 Code) {
    for (const StatusCodes::Record &R : M.Codes().Codes()) {
      if (R.Value == Code) {
        return true;
      }
    }
    return false;
  }
  // The file on the HDD's partition, read through its file system.
  std::string ReadHddFile() {
    EFI_HANDLE Partition = Board.CurrentHdd()->PartitionHandle(0);
    auto *FileSystem = Partition == nullptr ? nullptr
                                            : static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
                                                  M.Protocols().Find(Partition, gEfiSimpleFileSystemProtocolGuid));
    EFI_FILE_PROTOCOL *Root = nullptr;
    EFI_FILE_PROTOCOL *File = nullptr;
    // The conditions run left to right, so Root is used only after OpenVolume has set it. A locked
    // drive has no partition handle, which leaves FileSystem null and gives an empty string.
    if (FileSystem == nullptr || EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root)) ||
        EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(u"\\DATA\\NOTES.TXT"), EFI_FILE_MODE_READ, 0))) {
      return std::string();
    }
    char Buffer[16] = {};
    // Size goes in as the buffer's capacity and comes back as the bytes read, so the text needs no
    // terminator; 16 bytes are the most it can return.
    UINTN Size = sizeof(Buffer);
    File->Read(File, &Size, Buffer);
    File->Close(File);
    Root->Close(Root);
    return std::string(Buffer, Size);
  }

  Machine M{TestConfig()};
  SampleBoard Board;
};

TEST_P(DriveUnlockBoardTest, UnlocksOrStaysLockedAsThePasswordsAndTriesSay) {
  const UnlockCase &C = GetParam();
  Type(C.Keys);
  std::string Dialog;
  ScreenProbe Probe(Seconds(0.4), [&] { Dialog = Board.CurrentConsole()->Text(); });
  M.AddWakeSource(&Probe);
  M.RunPowerOnHooks();
  if (C.ExpiredBefore) {
    // An earlier try used up the drive's attempts; only a power cycle
    // gives them back.
    for (unsigned K = 0; K < AtaSecurity::kUnlockAttempts; K++) {
      // These calls go to the drive directly and must not appear among the board calls, as the row
      // expects 0 user tries.
      Board.HddSecurity().Unlock(DRIVE_PASSWORD_USER, AtaSecurity::DriveForm("wrong").data());
    }
  }
  HaltReason Reason = M.RunGuarded([&] { Board.Boot(); });
  // The machine holds the address of a local, so the probe is taken out before the test returns.
  M.RemoveWakeSource(&Probe);
  EXPECT_EQ(Reason, HaltReason::Booted) << "the SSD boots either way";

  EXPECT_EQ(Calls("port 1: unlock user"), C.UserTries);
  EXPECT_EQ(Calls("port 1: unlock master"), C.MasterTries);
  EXPECT_EQ(!Board.HddSecurity().Locked(), C.Unlocked);
  // The locked code is due when tries failed in this boot; with the attempts already used up
  // nothing was tried and no code is expected.
  EXPECT_EQ(Reported(kDriveLocked), !C.Unlocked && !C.ExpiredBefore);
  EXPECT_TRUE(Board.HddSecurity().Frozen()) << "frozen before the first boot";
  // After a master try the last bytes received are the master password's, so the user password is
  // compared only without one.
  if (C.Unlocked && C.MasterTries == 0) {
    std::vector<uint8_t> Sent(DRIVE_PASSWORD_SIZE, 0);
    Sent[0] = 'A';
    Sent[1] = 'B';
    Sent[2] = 'C';
    EXPECT_EQ(Board.HddSecurity().LastReceived(), Sent) << "upper case, a byte each, zeros to 33 bytes";
  }
  if (C.Unlocked) {
    EXPECT_EQ(ReadHddFile(), "Kova\n") << "the partition appeared once the drive was connected again";
  } else {
    EXPECT_EQ(Board.CurrentHdd()->PartitionHandle(0), nullptr) << "a locked drive shows no partition";
  }
  if (C.ExpiredBefore) {
    EXPECT_NE(Dialog.find("Power-off the system and then power it on to unlock the drive"), std::string::npos)
        << Dialog;
  } else {
    EXPECT_NE(Dialog.find("P1:Kova Sample HDD"), std::string::npos) << Dialog;
  }
  // Two drives with ATA security; the count opens the record.
  std::optional<VariableStore::Variable> Record = M.Variables().Find(u"IDESecDev", kDriveSecurityVariableGuid);
  ASSERT_TRUE(Record.has_value());
  ASSERT_EQ(Record->Data.size(), 146u);
  // A little-endian 16-bit count: bytes 2 and 0 give 2.
  EXPECT_EQ(Record->Data[0] | Record->Data[1] << 8, 2);
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

// User and master tries share one budget in these rows: 3 + 2 when the user prompts are used up, 0
// + 5 after Esc. The longest row, the one with Esc, has 20 presses, the last at 0.5 + 19 * 0.2 =
// 4.3 s.
const UnlockCase kUnlockCases[] = {
    {"RightUserPasswordInLowerCase", "abc", "", {"abc", "Enter"}, true, 1, 0},
    {"ThreeWrongUserPasswordsWithoutMaster", "abc", "", {"x", "Enter", "Enter", "y", "Enter", "Enter", "z", "Enter",
                                                         "Enter", "Enter"}, false, 3, 0},
    {"ThreeWrongUserThenTheRightMaster", "abc", "master", {"x", "Enter", "Enter", "y", "Enter", "Enter", "z", "Enter",
                                                           "Enter", "master", "Enter"}, true, 3, 1},
    {"ThreeWrongUserLeaveTwoMasterTries", "abc", "master", {"x", "Enter", "Enter", "y", "Enter", "Enter", "z",
                                                            "Enter", "Enter", "p", "Enter", "Enter", "q", "Enter",
                                                            "Enter", "Enter"}, false, 3, 2},
    {"EscAtTheFirstUserPromptLeavesFiveMasterTries", "abc", "master", {"Esc", "p", "Enter", "Enter", "q", "Enter",
                                                                       "Enter", "r", "Enter", "Enter", "s", "Enter",
                                                                       "Enter", "master", "Enter"}, true, 0, 5},
    {"AnExpiredCountTriesNothing", "abc", "", {"Enter", "Enter", "Enter"}, false, 0, 0, true},
};
// The row's Name becomes the test's suffix, so names must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DriveUnlockBoardTest, ::testing::ValuesIn(kUnlockCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace sim::testing
