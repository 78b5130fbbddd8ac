// kova-sim runs of the board's policy: the names setup gives the boot
// options, the board's calls and what the booted image was started with.
#include <string>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

class BoardPolicyRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
};

TEST_F(BoardPolicyRunTest, SetupNamesTheSsdsOptionsByTheirConnectorAndModel) {
  std::string Script = WriteFile("f2.txt", "wait 1\nF2\nwait 5\nEnter\n");
  SimRun R = RunKovaSim("--script " + Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // The short-form options found their disk on port 0 of the board's SATA
  // controller, named by the SATA driver's Component Name 2.
  EXPECT_TRUE(Has(R, R"J("boot_options":[{"number":1,"attributes":1,"name":"Broken OS (SATA6G_1: Kova Sample SSD)"},)J"
                     R"J({"number":2,"attributes":1,"name":"Sample OS (SATA6G_1: Kova Sample SSD)"},)J"
                     R"J({"number":3,"attributes":1,"name":"USB Stick"},)J"))
      << R.Summary;
  EXPECT_TRUE(Has(R, R"({"number":6,"attributes":9,"name":"Firmware Application"},)"
                     R"({"number":7,"attributes":1,"name":"NVMe OS"}])"))
      << R.Summary;
  // The controller's name is the driver's own: nothing frees it.
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  // The short forms still launch.
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
}

TEST_F(BoardPolicyRunTest, WithoutSetupTheOptionsKeepTheirStoredNamesAndTheLoaderHadNoLoadOptions) {
  SimRun R = RunKovaSim("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, R"J("boot_options":[{"number":1,"attributes":1,"name":"Broken OS"},)J"
                     R"J({"number":2,"attributes":1,"name":"Sample OS"},)J"))
      << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted_load_options":"")")) << R.Summary;
}

}  // namespace
}  // namespace sim::testing
