// The setup driver's hardware monitor on the sample board when the board
// leaves its sensor interface out: the texts read zeros and "N/A" and the
// run goes on as usual.
#include <gtest/gtest.h>

#include "sim/Machine.h"
#include "sim/board/BoardHardwareMonitor.h"
#include "sim/board/SampleBoard.h"
#include "sim/devices/KeyNames.h"
#include "sim/run/HardwareMonitorReportReader.h"

namespace sim::testing {
namespace {

// Boots the sample board once with its sensor part set to Missing and reads back what the monitor
// reported. The order matters: the report reader's hook and the timed keys are in place before
// RunPowerOnHooks, and Boot follows it. The reader gathers the texts during the run, and the
// checks look them up by index afterwards.
MachineConfig TestConfig() {
  MachineConfig Config;
  Config.IdleLimit = Seconds(20);
  Config.TimeLimit = Seconds(600);
  Config.MaxBoots = 1;
  return Config;
}

SampleBoardOptions WithoutSensors() {
  SampleBoardOptions Options;
  // Only the sensor part is set to Missing, so the processor text still has its value.
  Options.PrepareHardwareMonitor = [](BoardHardwareMonitor &Monitor) {
    Monitor.Sensors().SetMode(BoardSensors::Part::Sensor, BoardSensors::Mode::Missing);
  };
  return Options;
}

TEST(HardwareMonitorBoardTest, WithoutTheSensorInterfaceTheTextsReadZerosAndSetupEndsNormally) {
  Machine M(TestConfig());
  SampleBoard Board(M, WithoutSensors());
  Board.SeedVariables();
  HardwareMonitorReportReader Report(nullptr);
  M.AddPowerOnHook([&Report](Machine &Mach) { Report.Install(Mach); });
  // F2 comes at 1 s and Enter at 6 s, which leaves setup time to make its first report before it
  // is ended.
  for (const auto &[Time, Name] : {std::pair<double, const char *>{1, "F2"}, {6, "Enter"}}) {
    KeyPress Key = *KeyFromName(Name);
    Key.Time = Seconds(Time);
    Board.Keys().Push(Key);
  }
  M.RunPowerOnHooks();
  HaltReason Reason = M.RunGuarded([&] { Board.Boot(); });
  EXPECT_EQ(Reason, HaltReason::Booted) << M.LastHaltDetail();
  ASSERT_EQ(Report.Reports(), 2u) << "at the setup entry and as it ended";
  EXPECT_EQ(Report.InfoTexts()[5], "0.000 V");
  EXPECT_EQ(Report.InfoTexts()[6], "0\u00B0C");
  EXPECT_EQ(Report.InfoTexts()[13], "{warn}0.000 V") << "a 3.3 V rail of 0 is outside its bounds";
  EXPECT_EQ(Report.InfoTexts()[16], "{normal}N/A");
  EXPECT_EQ(Report.InfoTexts()[17], "{normal}N/A");
  EXPECT_EQ(Report.InfoTexts()[2], "3700 MHz") << "the processor record is still there";
}

}  // namespace
}  // namespace sim::testing
