// kova-sim runs of the board's policy: the names setup gives the boot
// options, the board's calls and what the booted image was started with.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

// Runs the simulator from a command line and judges each run by its exit code, its summary text
// and, for the secure boot keys, a text shot. A script file carries the keys or board lines, and
// Has looks for literal fragments in the summary that comes back. The exit code is asserted first,
// so a failed run stops with its output instead of a list of missed fragments. Set-ups that differ
// only in script and arguments are rows of kBoardLineCases, which share the one body of
// BoardLineRunTest.
class BoardPolicyRunTest : public KovaSimTest {
 protected:
  // The match is on raw text, not on parsed JSON: quotes, commas and key order count. List entries
  // joined in one fragment therefore also prove that they follow each other with nothing between.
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
  // The closing bracket makes option 7 the last of the list. Options 4 and 5 fall between the two
  // fragments and are not checked.
  EXPECT_TRUE(Has(R, R"({"number":6,"attributes":9,"name":"Firmware Application"},)"
                     R"({"number":7,"attributes":1,"name":"NVMe OS"}])"))
      << R.Summary;
  // The board's client of the engine access interface ran as setup started.
  EXPECT_TRUE(Has(R, R"("engine access: find Setup -> Success, 462 bytes","engine access: edit state 0x0")"))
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

TEST_F(BoardPolicyRunTest, TheSnakeoilKeysShowAsTestKeysAfterTheOptimizedDefaultsAndAreSaved) {
  const std::string Store = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd";
  if (FILE *File = std::fopen(Store.c_str(), "rb")) {
    std::fclose(File);
  } else {
    GTEST_SKIP() << Store << " is not installed";
  }
  SimRun R = RunKovaSim("--firmware-vars " + Store + " --script " + std::string(KOVA_SOURCE_DIR) +
                        "/sim/board/scripts/secure-boot-keys.txt");
  std::ifstream In("secure-boot-keys.txt");
  std::stringstream Shot;
  Shot << In.rdbuf();
  // Deleted before the first assertion, which could end the test early and leave the shot in the
  // working directory for a later run to read.
  std::remove("secure-boot-keys.txt");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  for (const char *Line : {"db [Test Key]", "KEK [Test Key]", "PK [Test Key]", "dbx [Present]"}) {
    EXPECT_NE(Shot.str().find(Line), std::string::npos) << Line << "\n" << Shot.str();
  }
  // The quotes belong to the search: "Setup" has to be a whole name and is not met by a longer one
  // that starts the same way.
  for (const char *Name : {"\"SecureVarPresent\"", "\"SetUpdateCountVar\"", "\"Setup\""}) {
    EXPECT_NE(R.Summary.find(Name), std::string::npos) << Name << "\n" << R.Summary;
  }
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

struct BoardLineCase {
  const char *Name;
  const char *Lines;      // the script
  const char *Arguments;  // more kova-sim arguments
  std::vector<std::string> Fragments;  // of the summary
};
class BoardLineRunTest : public BoardPolicyRunTest, public ::testing::WithParamInterface<BoardLineCase> {};

TEST_P(BoardLineRunTest, TheBoardAsTheLineSetsItUp) {
  std::string Script = WriteFile("board.txt", GetParam().Lines);
  SimRun R = RunKovaSim("--script " + Script + " " + GetParam().Arguments);
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  for (const std::string &Fragment : GetParam().Fragments) {
    EXPECT_TRUE(Has(R, Fragment)) << Fragment << "\n" << R.Summary;
  }
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

// Literals with no comma between them merge into one fragment. The last row relies on this: the
// three copies stand directly before the first "before the image", and the closing bracket shows
// that no "after the image" follows the second launch.
const BoardLineCase kBoardLineCases[] = {
    {"APendingShutdownEndsTheRunAsTheLogoHookRuns", "board pending-reset shutdown\n", "--quiet-boot 1",
     {R"("reset":"shutdown")", R"("booted":null)"}},
    {"TheRecoveryLoaderOnTheSsdTakesTheMachineOver", "board recovery-folder RECOVERY\n", "",
     {R"J("booted":"SATA SSD:EFI\\RECOVERY\\Boot\\bootmgfw.efi")J", R"("recovery folder: record")"}},
    {"AnAcpi10RsdpIsCopiedWithItsTwentyBytes", "board acpi-1.0\n", "",
     {R"("legacy region: copy 20 bytes, alignment 16","legacy region: copy 5 bytes, alignment 16",)"
      R"("legacy region: copy 31 bytes, alignment 16")"}},
    {"TwoLaunchesCopyTheTablesOnceAndTheImageHookRunsAroundEach", "wait 0\n", "",
     {R"("legacy region: copy 36 bytes, alignment 16","legacy region: copy 5 bytes, alignment 16",)"
      R"("legacy region: copy 31 bytes, alignment 16","boot image hook: before the image",)"
      R"("boot image hook: after the image","boot image hook: before the image"])"}},
};
// Name becomes the end of the test's name, as in
// Lines/BoardLineRunTest.TheBoardAsTheLineSetsItUp/AnAcpi10RsdpIsCopiedWithItsTwentyBytes, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, BoardLineRunTest, ::testing::ValuesIn(kBoardLineCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace sim::testing
