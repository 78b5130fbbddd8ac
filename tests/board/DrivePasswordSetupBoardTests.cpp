// The example script of a drive password set in setup, played on the
// sample board in this process, so that the drive itself can be asked what
// it received: the bytes of the password, and nothing of it in the clear
// anywhere the machine shows or records.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/Machine.h"
#include "sim/TraceLog.h"
#include "sim/board/SampleBoard.h"
#include "sim/devices/Console.h"
#include "sim/run/Script.h"

namespace sim::testing {
namespace {

MachineConfig TestConfig() {
  MachineConfig Config;
  Config.IdleLimit = Seconds(20);
  Config.TimeLimit = Seconds(600);
  Config.MaxBoots = 2;
  return Config;
}

class DrivePasswordSetupBoardTest : public ::testing::Test {
 protected:
  DrivePasswordSetupBoardTest() : Board(M, SampleBoardOptions{}) { Board.SeedVariables(); }

  // Where a text of the password would show if it leaked.
  static bool HoldsTheText(const std::string &Text) {
    return Text.find("abc") != std::string::npos || Text.find("ABC") != std::string::npos;
  }

  Machine M{TestConfig()};
  SampleBoard Board;
};

TEST_F(DrivePasswordSetupBoardTest, TheDriveReceivesTheUserPasswordInUpperCaseAndAsksForItAtTheNextPowerOn) {
  std::string Error;
  std::optional<Script> Plan =
      Script::Load(std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/drive-password-setup.txt", &Error);
  ASSERT_TRUE(Plan) << Error;
  std::map<std::string, std::string> Shots;
  ScriptPlayer Player(M, *Plan, Board.Keys(), nullptr);
  Player.SetTextshot([&](const std::string &Path) { Shots[Path] = Board.CurrentConsole()->Text(); });
  M.RunPowerOnHooks();

  EXPECT_EQ(M.RunGuarded([&] { Board.Boot(); }), HaltReason::Reset) << "Save & Exit Setup resets";
  std::vector<uint8_t> Sent(DRIVE_PASSWORD_SIZE, 0);
  Sent[0] = 'A';
  Sent[1] = 'B';
  Sent[2] = 'C';
  EXPECT_EQ(Board.HddSecurity().LastReceived(), Sent) << "upper case, a byte each, 30 zero bytes after";
  EXPECT_NE(Board.HddSecurity().Status() & DRIVE_SECURITY_ENABLED, 0) << "the drive locks at the next power-on";

  M.Restart();
  EXPECT_EQ(M.RunGuarded([&] { Board.Boot(); }), HaltReason::Booted);
  EXPECT_FALSE(Board.HddSecurity().Locked()) << "the same three letters unlocked it";
  EXPECT_EQ(Board.HddSecurity().LastReceived(), Sent);

  ASSERT_EQ(Shots.count("drive-password-setup-entry.txt"), 1u);
  EXPECT_NE(Shots["drive-password-setup-entry.txt"].find("[***"), std::string::npos)
      << "masked: " << Shots["drive-password-setup-entry.txt"];
  for (const auto &Shot : Shots) {
    EXPECT_FALSE(HoldsTheText(Shot.second)) << Shot.first << ": " << Shot.second;
  }
  for (const std::string &Call : M.BoardCalls()) {
    EXPECT_FALSE(HoldsTheText(Call)) << Call;
  }
  for (const TraceLog::Entry &Entry : M.Trace().Entries()) {
    EXPECT_FALSE(HoldsTheText(Entry.Text)) << Entry.Category << ": " << Entry.Text;
  }
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

}  // namespace
}  // namespace sim::testing
