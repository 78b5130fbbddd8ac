// kova-sim runs of the locked data HDD: the post dialog asks for its user
// password, a right one unlocks it, three wrong ones leave it locked with
// the error code, and every drive is frozen before the first boot.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

constexpr const char *kDriveLocked = "0x03051004";

class DrivePasswordRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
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
  EXPECT_TRUE(Has(R, R"("board_calls":["drive password port 1: unlock user -> Success",)"
                     R"("drive password port 0: freeze -> Success","drive password port 1: freeze -> Success",)"))
      << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DrivePasswordRunTest, ThreeWrongUserPasswordsLeaveTheHddLockedWithTheErrorCode) {
  std::string Shot = Dir + "/locked.txt";
  std::string Script = WriteFile("wrong.txt",
                                 "board drive-security abc\n"
                                 "wait 0.5\nx\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\ny\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\nz\nEnter\nwait 0.5\nEnter\n"
                                 "wait 0.5\ntextshot " + Shot + "\nEnter\n");
  SimRun R = RunKovaSim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Read(Shot).find("Invalid Password. HDD is Locked"), std::string::npos) << Read(Shot);
  EXPECT_TRUE(Has(R, std::string(R"("status_codes":[")") + kDriveLocked + "\",")) << R.Summary;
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
  SimRun WithDialog = RunKovaSim("--quiet-boot 1 --script " +
                                 WriteFile("dialog.txt", "board drive-security abc\nwait 0.5\na\nb\nc\nEnter\n"
                                                         "wait 0.5\nscreenshot " + Locked + "\n"));
  SimRun Without = RunKovaSim("--quiet-boot 1 --script " + WriteFile("plain.txt", "wait 1\nscreenshot " + Plain + "\n"));
  ASSERT_EQ(WithDialog.ExitCode, 0) << WithDialog.Stdout;
  ASSERT_EQ(Without.ExitCode, 0) << Without.Stdout;
  EXPECT_EQ(Read(Locked), Read(Plain)) << "the same screen one second after power-on";
}

}  // namespace
}  // namespace sim::testing
