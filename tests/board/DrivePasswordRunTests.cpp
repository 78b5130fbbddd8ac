// kova-sim runs of the locked data HDD: the post dialog asks for its user
// password, a right one unlocks it, three wrong ones leave it locked with
// the error code, and every drive is frozen before the first boot.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

// Plays power-ons with a password on the drive at port 1, set at post or from setup, and judges
// them by the screens shot on the way and by the summary. Scripts written here put their shots
// under Dir; the two from the source tree write into the working directory, so their tests read
// and delete the shots before asserting anything. The order of "board_calls" shows what was sent
// to which drive. KeysToTheHddPage and kSaveAndExit work as a pair: the Escapes of the second
// count on standing on the page the first opens.
constexpr const char *kDriveLocked = "0x03051004";

class DrivePasswordRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
  // A file that cannot be opened gives an empty string and no error, so a search for a text in it
  // fails while a check that a text is absent passes.
  static std::string Read(const std::string &Path) {
    std::ifstream In(Path);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
};

TEST_F(DrivePasswordRunTest, TheRightUserPasswordUnlocksTheHddAndTheBootGoesOn) {
  // The example script writes its textshots where the run stands.
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/drive-password.txt");
  std::string Prompt = Read("drive-password-prompt.txt");
  std::string After = Read("drive-password-after.txt");
  std::remove("drive-password-prompt.txt");
  std::remove("drive-password-after.txt");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Prompt.find("P1:Kova Sample HDD"), std::string::npos) << Prompt;
  EXPECT_NE(Prompt.find("Enter User password:"), std::string::npos) << Prompt;
  EXPECT_NE(Prompt.find("Press ESC To Enter Master Password"), std::string::npos) << Prompt;
  EXPECT_EQ(After.find("Enter User password:"), std::string::npos) << "the dialog is gone: " << After;
  EXPECT_TRUE(Has(R, R"("screenshots":["drive-password-prompt.txt","drive-password-after.txt"])")) << R.Summary;
  EXPECT_FALSE(Has(R, kDriveLocked)) << R.Summary;
  // The opening bracket makes the unlock the first board call of the run, and both freezes follow
  // it directly, port 0 before port 1.
  EXPECT_TRUE(Has(R, R"("board_calls":["drive password port 1: unlock user -> Success",)"
                     R"("drive password port 0: freeze -> Success","drive password port 1: freeze -> Success",)"))
      << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DrivePasswordRunTest, ThreeWrongUserPasswordsLeaveTheHddLockedWithTheErrorCode) {
  std::string Shot = Dir + "/locked.txt";
  // Each of the first three rounds types one wrong letter, submits it with Enter and closes the
  // answer with a second Enter. The fourth types nothing: it shoots the box that reports the lock
  // and then closes it.
  std::string Script = WriteFile("wrong.txt",
                                 "board drive-security abc\n"
                                 "wait 0.5\nx\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\ny\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\nz\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\ntextshot " + Shot + "\nEnter\n");
  SimRun R = RunKovaSim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Read(Shot).find("Invalid Password. HDD is Locked"), std::string::npos) << Read(Shot);
  // The bracket before the code makes it the first status code of the run.
  EXPECT_TRUE(Has(R, std::string(R"("status_codes":[")") + kDriveLocked + "\",")) << R.Summary;
  // Three refusals and then the freezes: no fourth password is sent, and port 1 is frozen although
  // it stays locked.
  EXPECT_TRUE(Has(R, R"("board_calls":["drive password port 1: unlock user -> Access Denied",)"
                     R"("drive password port 1: unlock user -> Access Denied",)"
                     R"("drive password port 1: unlock user -> Access Denied",)"
                     R"("drive password port 0: freeze -> Success","drive password port 1: freeze -> Success",)"))
      << R.Summary;
  // The locked drive is left behind; the SSD still boots.
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
}

TEST_F(DrivePasswordRunTest, OnTheQuietBootScreenTheDialogLeavesTheScreenAsItFoundIt) {
  std::string Locked = Dir + "/locked.png";
  std::string Plain = Dir + "/plain.png";
  // The two pictures are compared byte for byte, so both must be taken at the same moment: 0.5
  // before and 0.5 after the password in this run, a single wait of 1 in the other.
  SimRun WithDialog = RunKovaSim("--quiet-boot 1 --script " +
                                 WriteFile("dialog.txt", "board drive-security abc\nwait 0.5\na\nb\nc\nEnter\n"
                                                         "wait 0.5\nscreenshot " + Locked + "\n"));
  SimRun Without = RunKovaSim("--quiet-boot 1 --script " + WriteFile("plain.txt", "wait 1\nscreenshot " + Plain + "\n"));
  ASSERT_EQ(WithDialog.ExitCode, 0) << WithDialog.Stdout;
  ASSERT_EQ(Without.ExitCode, 0) << Without.Stdout;
  EXPECT_EQ(Read(Locked), Read(Plain)) << "the same screen one second after power-on";
}

// Keys from power-on to the data HDD's page in setup: Setup, Security (the
// sixth page), then the HDD's row below Secure Boot and the SSD's.
std::string KeysToTheHddPage() {
  // Setup is the third menu entry, two Downs from the top. Both callers have already answered the
  // post dialog, so F2 is not typed into it.
  std::string Keys = "F2\nwait 3\nDown\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 1\n";
  for (int K = 0; K < 5; K++) {
    Keys += "Down\nwait 0.2\n";
  }
  // Secure Boot is row one and the SSD row two, so two Downs stand on the HDD.
  return Keys + "Enter\nwait 1\nDown\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 1\n";
}
// From the HDD's page back to the menu, and "Save & Exit Setup".
constexpr const char *kSaveAndExit =
    "Escape\nwait 0.5\nEscape\nwait 0.5\nEscape\nwait 0.5\nDown\nwait 0.2\nEnter\nwait 3\n";

TEST_F(DrivePasswordRunTest, TheSetupScriptSetsTheHddUserPasswordWhichTheNextPowerOnAsksFor) {
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/drive-password-setup.txt");
  const char *Names[] = {"rows", "unlocked", "entry", "set", "prompt", "after"};
  std::map<std::string, std::string> Shot;
  for (const char *Name : Names) {
    std::string Path = std::string("drive-password-setup-") + Name + ".txt";
    Shot[Name] = Read(Path);
    std::remove(Path.c_str());
  }
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Shot["rows"].find("P0:Kova Sample SSD >"), std::string::npos) << Shot["rows"];
  EXPECT_NE(Shot["rows"].find("P1:Kova Sample HDD >"), std::string::npos) << Shot["rows"];
  // The state before a password is set. "Security Frozen [No]" depends on entering setup from
  // post, ahead of the freeze that precedes the first boot; a frozen drive would refuse a new
  // password.
  for (const char *Line : {"Security Supported [Yes]", "Security Enabled [No]", "Security Locked [No]",
                           "Security Frozen [No]", "User Password Status [Not Installed]",
                           "Master Password Status [Not Installed]", "Set User Password >",
                           "Set Master Password >"}) {
    EXPECT_NE(Shot["unlocked"].find(Line), std::string::npos) << Line << "\n" << Shot["unlocked"];
  }
  EXPECT_NE(Shot["entry"].find("[***"), std::string::npos) << "masked: " << Shot["entry"];
  EXPECT_NE(Shot["set"].find("Security Enabled [Yes]"), std::string::npos) << Shot["set"];
  EXPECT_NE(Shot["set"].find("User Password Status [Installed]"), std::string::npos) << Shot["set"];
  EXPECT_NE(Shot["prompt"].find("P1:Kova Sample HDD"), std::string::npos) << Shot["prompt"];
  EXPECT_NE(Shot["prompt"].find("Enter User password:"), std::string::npos) << Shot["prompt"];
  EXPECT_EQ(Shot["after"].find("Enter User password:"), std::string::npos) << Shot["after"];
  for (const auto &S : Shot) {
    EXPECT_EQ(S.second.find("abc"), std::string::npos) << S.first;
  }
  EXPECT_TRUE(Has(R, R"("resets":["cold"])")) << R.Summary;
  // One cold reset makes two boots: the first power-on sets the password, the second asks for it.
  EXPECT_TRUE(Has(R, R"("boots":2)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("drive password port 1: set user -> Success",)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("drive password port 1: unlock user -> Success","drive password port 0: freeze -> Success")"))
      << R.Summary;
  EXPECT_FALSE(Has(R, kDriveLocked)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DrivePasswordRunTest, AnEmptyEntryInSetupRemovesThePasswordAndTheNextPowerOnAsksNothing) {
  std::string Page = Dir + "/page.txt";
  // Unlocked at post, then "Set User Password" and Enter alone.
  std::string Keys = "board drive-security abc\nwait 0.5\na\nb\nc\nEnter\nwait 1\n" + KeysToTheHddPage() +
                     "Enter\nwait 1\nEnter\nwait 1\ntextshot " + Page + "\n" + kSaveAndExit;
  // The first Enter on the page opens "Set User Password", where the cursor stands on arrival; the
  // second submits the empty entry. The shot is taken before kSaveAndExit leaves the page.
  std::string Script = WriteFile("remove.txt", Keys);
  SimRun R = RunKovaSim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Read(Page).find("User Password Status [Not Installed]"), std::string::npos) << Read(Page);
  EXPECT_NE(Read(Page).find("Security Enabled [No]"), std::string::npos) << Read(Page);
  // Proven with the password that unlocked the drive at post.
  EXPECT_TRUE(Has(R, R"("board_calls":["drive password port 1: unlock user -> Success",)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("drive password port 1: disable user -> Success",)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("resets":["cold"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("boots":2)")) << R.Summary;
  // The search starts at the disable entry, so the unlock at post is not counted. It relies on the
  // check above that the disable is there: without that entry the start would be npos and nothing
  // could be found.
  EXPECT_EQ(R.Summary.find("unlock user", R.Summary.find("disable user")), std::string::npos)
      << "no dialog after the reset: " << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DrivePasswordRunTest, ADriveLeftLockedAtPostRefusesAPasswordInSetupWithABox) {
  std::string Page = Dir + "/page.txt";
  std::string Box = Dir + "/box.txt";
  // ESC at the dialog, then Enter under "Invalid Password. HDD is Locked".
  std::string Keys = "board drive-security abc\nwait 0.5\nEscape\nwait 0.5\nEnter\nwait 1\n" + KeysToTheHddPage() +
                     "textshot " + Page + "\nEnter\nwait 1\ntextshot " + Box + "\nEnter\nwait 1\n" + kSaveAndExit;
  // The Enter after the box shot closes the box, so the three Escapes of kSaveAndExit start from
  // the HDD's page again; with the box still open, one of them could be spent on it.
  std::string Script = WriteFile("locked.txt", Keys);
  SimRun R = RunKovaSim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Read(Page).find("Security Locked [Yes]"), std::string::npos) << Read(Page);
  EXPECT_NE(Read(Box).find("Setting password is not supported for this"), std::string::npos) << Read(Box);
  EXPECT_NE(Read(Box).find("Set User Password"), std::string::npos) << "titled by the question: " << Read(Box);
  EXPECT_FALSE(Has(R, "set user")) << "nothing asked, nothing sent: " << R.Summary;
  // Saving with nothing changed on the drive leaves the list empty, where setting or removing a
  // password gives one cold reset, so the boot below happens in the same power-on.
  EXPECT_TRUE(Has(R, R"("resets":[])")) << "no reset due: " << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

}  // namespace
}  // namespace sim::testing
