// kova-sim runs with the board's Driver Health drivers: the summary lists
// every repair and reconnect they saw, and a board that reports healthy
// boots as before.
#include <string>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

class DriverHealthRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
};

TEST_F(DriverHealthRunTest, AHealthyLanDriverLeavesTheBootAsItWas) {
  for (const char *Line : {"", "board health lan healthy\n"}) {
    std::string Script = WriteFile("health.txt", std::string(Line) + "wait 1\n");
    SimRun R = RunKovaSim("--script " + Script);
    ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
    EXPECT_TRUE(Has(R, R"("health_calls":[])")) << Line << R.Summary;
    EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << Line << R.Summary;
    EXPECT_TRUE(Has(R, R"("faults":0)")) << Line << R.Summary;
  }
}

TEST_F(DriverHealthRunTest, ABadHealthLineStopsTheRun) {
  std::string Script = WriteFile("bad.txt", "board health lan sick\n");
  SimRun R = RunKovaSim("--script " + Script);
  EXPECT_NE(R.ExitCode, 0) << R.Stdout;
}

}  // namespace
}  // namespace sim::testing
