// kova-sim in setup with the board's legacy hard-disk group: the Boot page
// links the group's priorities, one row per device, and a priority picked
// there reorders the group and is saved in "LegacyDevOrder".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "sim/Text.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

class LegacyPrioritiesRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
  // A textshot the example script wrote where the run stands, taken away.
  static std::string Take(const std::string &Path) {
    std::ifstream In(Path);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::remove(Path.c_str());
    return Text;
  }
  // The data of a variable of the vars file, as hex.
  static std::string StoredHex(const std::string &Vars, const char16_t *Name, size_t NameBytes) {
    std::ifstream Stored(Vars);
    std::string Line;
    std::string Data;
    const std::string Hex = HexBytes(Name, NameBytes);
    while (std::getline(Stored, Line)) {
      if (Line.find(" " + Hex + " ") != std::string::npos) {
        Data = Line.substr(Line.rfind(' ') + 1);
      }
    }
    return Data;
  }
};

TEST_F(LegacyPrioritiesRunTest, ThePriorityScriptPutsTheHddFirstAndSavesTheGroupInThatOrder) {
  std::string Vars = Dir + "/vars.txt";
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/bbs-priorities.txt --vars " +
                        Vars + " --max-seconds 40");
  std::string Boot = Take("bbs-boot.txt");
  std::string Rows = Take("bbs-priorities.txt");
  std::string Swapped = Take("bbs-priorities-swapped.txt");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Boot.find("Hard Drive BBS Priorities >"), std::string::npos) << Boot;
  EXPECT_NE(Rows.find("Priority #1 [P0: Sample SATA SSD"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Priority #2 [P1: Kova Sample HDD"), std::string::npos) << Rows;
  EXPECT_EQ(Rows.find("Priority #3"), std::string::npos) << "one row per device: " << Rows;
  EXPECT_NE(Swapped.find("Priority #1 [P1: Kova Sample HDD"), std::string::npos) << Swapped;
  EXPECT_NE(Swapped.find("Priority #2 [P0: Sample SATA SSD"), std::string::npos) << Swapped;
  // The hard-disk group (type 2, two devices): BBS index 4, then 1.
  EXPECT_EQ(StoredHex(Vars, u"LegacyDevOrder", 28), "02000000060004000100");
  // The boot that follows starts the sample OS as before.
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

}  // namespace
}  // namespace sim::testing
