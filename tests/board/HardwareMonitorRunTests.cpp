// The hardware monitor on the sample board in kova-sim: the fan curve
// script, a Full Speed choice, and the text setup's monitor list.
#include <fstream>
#include <cstdio>
#include <sstream>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

// Runs kova-sim with the fan curve script, a changed copy of it and a short script of keys, then
// checks its outputs: the printed monitor texts, the listing of fan register accesses, and the fan
// log in the JSON summary. FanLog turns that log into FanLogEntry records, which the tests walk in
// log order. ReadSource fetches the example script so that the Full Speed test can insert one step
// and write the result out as a script of its own.
struct FanLogEntry {
  double Time;
  unsigned Fan;
  double Temperature;
  unsigned Duty;
  unsigned Rpm;
};

std::vector<FanLogEntry> FanLog(const std::string &Summary) {
  std::vector<FanLogEntry> Out;
  size_t At = Summary.find("\"fan_log\":[");
  if (At == std::string::npos) {
    return Out;
  }
  // Searches on from just past the last hit and doesn't stop at the end of the list; an object
  // without the five fields in this order is dropped by the count of 5.
  for (At = Summary.find("{\"time\":", At); At != std::string::npos; At = Summary.find("{\"time\":", At + 1)) {
    FanLogEntry E = {};
    if (std::sscanf(Summary.c_str() + At, "{\"time\":%lf,\"fan\":%u,\"temperature\":%lf,\"duty\":%u,\"rpm\":%u}",
                    &E.Time, &E.Fan, &E.Temperature, &E.Duty, &E.Rpm) == 5) {
      Out.push_back(E);
    }
  }
  return Out;
}

// A file that can't be read gives an empty string, which the caller notices when its search fails.
std::string ReadSource(const std::string &Path) {
  std::ifstream In(std::string(KOVA_SOURCE_DIR) + "/" + Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class HardwareMonitorRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) {
    return R.Stdout.find(Fragment) != std::string::npos;
  }
  // The register lines of the listing, in order.
  static std::vector<std::string> RegisterLines(const SimRun &R) {
    std::vector<std::string> Out;
    for (const std::string &Line : R.Lines) {
      // rfind with position 0 is a prefix test. The prefix has 13 characters, so what is kept
      // reads, for example, "W 2 0x11 0x00".
      if (Line.rfind("fan register ", 0) == 0) {
        Out.push_back(Line.substr(13));
      }
    }
    return Out;
  }
};

TEST_F(HardwareMonitorRunTest, TheCpuFanFollowsTheTurboCurveAsTheProcessorHeatsUp) {
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/fan-curve.txt --print-hwmon");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, "storage 0: {normal}SATA6G_1: {value}Kova Sample SSD (31.2GB)")) << R.Stdout;
  EXPECT_TRUE(Has(R, "storage 1: {normal}SATA6G_2: {value}Kova Sample HDD (500.1GB)"));
  EXPECT_TRUE(Has(R, "storage 3: {normal}SATA6G_4: {value}Kova DVD-RW ATAPI"));
  EXPECT_TRUE(Has(R, "storage 4: {normal}M.2: {value}Kova M.2 SATA 256 (256.0GB)"));
  EXPECT_TRUE(Has(R, "info 6: {warn}85\u00B0C")) << "the last report, at 85 degrees";
  EXPECT_TRUE(Has(R, "info 16: 2200 RPM"));
  // Turbo on the CPU fan: (25, 30) to (35, 50), full at 45.
  std::vector<std::string> Expected = {"W 2 0x11 0x00", "W 0 0x60 0x80", "W 0 0x61 0x19", "W 0 0x62 0x2D",
                                       "W 0 0x63 0x1E", "W 0 0x64 0x10", "W 0 0x65 0x00", "W 2 0x10 0x23",
                                       "W 2 0x13 0x00", "W 2 0x11 0xEF", "W 2 0x15 0x00", "W 2 0x19 0x00",
                                       "R 0 0x15 -> 0x80", "W 0 0x15 0x80", "R 0 0x0A -> 0x00", "W 0 0x0A 0x80",
                                       "R 0 0x0A -> 0x80", "W 0 0x0A 0x00"};
  // Order counts as well as content. 0x19, 0x2D and 0x1E are the 25, 45 and 30 of the curve; 18
  // accesses less 3 reads leave the 15 writes checked next.
  EXPECT_EQ(RegisterLines(R), Expected);
  EXPECT_NE(R.Summary.find("\"fan_register_writes\":15"), std::string::npos) << R.Summary;
  EXPECT_NE(R.Summary.find("{\"fan\":14,\"profile\":2,\"mode\":2"), std::string::npos) << R.Summary;

  // Up to the break the duty is on the line through the first two points;
  // from the full temperature it is 255, and the speed follows behind.
  std::vector<FanLogEntry> Log = FanLog(R.Summary);
  ASSERT_FALSE(Log.empty()) << R.Summary;
  bool Full = false;
  unsigned RpmWhenFull = 0;
  for (const FanLogEntry &E : Log) {
    if (E.Fan != 1 || E.Time < 8.0) {
      continue;
    }
    if (E.Temperature <= 35) {
      // At 30 degrees the line gives 40, at 35 it gives 50. The tolerance grows with the distance
      // from the first point: 1 at 25 degrees, 2.25 at 35.
      double Line = 30 + (E.Temperature - 25) * 2;
      EXPECT_NEAR(E.Duty, Line, (E.Temperature - 25) / 8 + 1) << E.Time;
    }
    // Full latches, so the first entry at or above 45 degrees is the one checked, and its speed is
    // the one that must still be below 2200.
    if (E.Temperature >= 45 && !Full) {
      EXPECT_EQ(E.Duty, 255u) << E.Time;
      Full = true;
      RpmWhenFull = E.Rpm;
    }
  }
  EXPECT_TRUE(Full);
  EXPECT_LT(RpmWhenFull, 2200u) << "the speed lags behind the duty";
  // Leaving without saving keeps the fan programmed.
  EXPECT_NE(R.Summary.find("{\"fan\":1,\"temperature\":85.0,\"duty\":255,\"rpm\":2200,\"drive\":\"PWM\"}"),
            std::string::npos)
      << R.Summary;
}

TEST_F(HardwareMonitorRunTest, FullSpeedRunsTheFanAtFullDutyAtEveryTemperature) {
  std::string Script = ReadSource("sim/board/scripts/fan-curve.txt");
  // Full Speed is the fourth profile, one more Down than Turbo.
  size_t Turbo = Script.find("Down\nwait 0.3\nEnter\nwait 1\nsensor");
  // Stops here if the script can't be read or its keys have changed, since an insert at npos would
  // throw.
  ASSERT_NE(Turbo, std::string::npos);
  Script.insert(Turbo, "Down\nwait 0.2\n");
  SimRun R = RunKovaSim("--script " + WriteFile("full.txt", Script));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  std::vector<FanLogEntry> Log = FanLog(R.Summary);
  bool Programmed = false;
  for (const FanLogEntry &E : Log) {
    // Once fan 1 has been seen at 255, any later entry of it with another duty fails the test.
    if (E.Fan == 1 && E.Duty == 255) {
      Programmed = true;
    } else if (E.Fan == 1 && Programmed) {
      ADD_FAILURE() << "duty " << E.Duty << " at " << E.Temperature << " after Full Speed";
    }
  }
  EXPECT_TRUE(Programmed) << R.Summary;
  EXPECT_NE(R.Summary.find("\"fan_register_writes\":5"), std::string::npos) << R.Summary;
}

TEST_F(HardwareMonitorRunTest, TheTextSetupListsTheMonitorsTexts) {
  // The image isn't opened here; the check is that the summary names its path.
  std::string Shot = std::string(KOVA_BUILD_DIR) + "/hardware-monitor.png";
  std::string Script =
      "wait 1\nF2\nwait 3\nDown\nwait 0.2\nDown\nwait 0.2\nDown\nwait 0.3\nEnter\nwait 1\n"
      "screenshot " + Shot + "\nEsc\nwait 0.5\nEnter\nwait 2\n";
  SimRun R = RunKovaSim("--script " + WriteFile("list.txt", Script));
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(R.Summary.find(Shot), std::string::npos) << R.Summary;
  EXPECT_NE(R.Summary.find("\"hwmon_reports\":2"), std::string::npos) << R.Summary;
  EXPECT_NE(R.Summary.find("\"fan_register_writes\":0"), std::string::npos) << "nothing programmed without a choice";
}

}  // namespace
}  // namespace sim::testing
