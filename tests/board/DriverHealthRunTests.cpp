// kova-sim runs with the board's Driver Health drivers: the summary lists
// every repair and reconnect they saw, and a board that reports healthy
// boots as before.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/Text.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

// Starts kova-sim as a program for each test and judges it from outside: by exit code, by
// fragments of its JSON summary, and by textshots that a script takes of the screen. Scripts are
// either the board's example scripts or texts built here, whose Down counts depend on the order of
// pages and rows in setup. BootNextNvmeOs needs a run of its own first, to get a vars file that it
// can append to; the run under test then starts from that file.
class DriverHealthRunTest : public KovaSimTest {
 protected:
  // Matches the summary's text exactly, including key order and spacing; in the raw strings below,
  // a double backslash is the JSON escape of a single one.
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
  // A file that can't be opened gives an empty string. Checks that a text is present then fail,
  // but checks that one is absent would pass, so the tests pair the two.
  static std::string Read(const std::string &Path) {
    std::ifstream In(Path);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  // The vars file of a run whose next boot is "NVMe OS".
  std::string BootNextNvmeOs() {
    std::string Vars = Dir + "/vars.txt";
    SimRun Seed = RunKovaSim("--vars " + Vars + " --max-seconds 30");
    EXPECT_EQ(Seed.ExitCode, 0);
    uint16_t Next = 7;
    // Appended, so the variables of the first run stay. The name is the hex of its UTF-16
    // characters without the terminator (8 characters, 16 bytes), and 7 becomes 0700 on a
    // little-endian host. The temporary stream closes at the end of the statement, before the next
    // run reads the file.
    std::ofstream(Vars, std::ios::app) << GuidToString(gEfiGlobalVariableGuid) << " 00000007 "
                                       << HexBytes(u"BootNext", 16) << " " << HexBytes(&Next, 2) << "\n";
    return Vars;
  }
};

TEST_F(DriverHealthRunTest, TheNvmeDriveIsRepairedBeforeItsOptionBoots) {
  std::string Vars = BootNextNvmeOs();
  SimRun R = RunKovaSim("--vars " + Vars + " --max-seconds 30");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // The closing bracket is part of the match, so this is the whole list: one repair and nothing
  // after it.
  EXPECT_TRUE(Has(R, R"("health_calls":["nvme: Repair controller -> Success, now Healthy"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"NVMe SSD:\\EFI\\NVMEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_FALSE(Has(R, "0x03051002")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DriverHealthRunTest, ADriveThatStaysBrokenFailsItsOptionAndTheBootGoesOn) {
  std::string Vars = BootNextNvmeOs();
  std::string Script = WriteFile("stuck.txt", "board health nvme stuck\nwait 1\n");
  SimRun R = RunKovaSim("--vars " + Vars + " --script " + Script + " --max-seconds 30");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // The repair call returns Success here too; the difference from the test above is the state
  // afterwards, which must lead to the status code and to a boot from the SATA SSD.
  EXPECT_TRUE(Has(R, R"("health_calls":["nvme: Repair controller -> Success, now Repair Required"])")) << R.Summary;
  EXPECT_TRUE(Has(R, "0x03051002")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
}

TEST_F(DriverHealthRunTest, AHealthyLanDriverLeavesTheBootAsItWas) {
  // The empty line is the run without the setting; both runs must meet the same checks.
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

TEST_F(DriverHealthRunTest, TheBootOrderScriptSwapsTheFirstTwoOptionsAndBootsTheSampleOsFirst) {
  std::string Vars = Dir + "/vars.txt";
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/boot-order.txt --vars " +
                        Vars + " --max-seconds 40");
  // The example script writes its textshots where the run stands.
  std::string Rows = Read("boot-order.txt");
  std::string Swapped = Read("boot-order-swapped.txt");
  // Removed before the first assert, so that a failed run leaves no files behind for a later one
  // to read.
  std::remove("boot-order.txt");
  std::remove("boot-order-swapped.txt");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Rows.find("Boot Option #1 [Broken OS (SATA6G_1: Kova Sample SSD)]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #2 [Sample OS (SATA6G_1: Kova Sample SSD)]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #3 [USB Stick]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #4 [Onboard LAN]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #5 [P0: Sample SATA SSD"), std::string::npos) << Rows;
  // The hidden firmware application's place has no row; the rows after
  // it are numbered on.
  EXPECT_NE(Rows.find("Boot Option #6 [NVMe OS]"), std::string::npos) << Rows;
  EXPECT_EQ(Rows.find("Firmware Application"), std::string::npos) << Rows;
  EXPECT_NE(Swapped.find("Boot Option #1 [Sample OS (SATA6G_1: Kova Sample SSD)]"), std::string::npos) << Swapped;
  EXPECT_NE(Swapped.find("Boot Option #2 [Broken OS (SATA6G_1: Kova Sample SSD)]"), std::string::npos) << Swapped;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_FALSE(Has(R, "0x03051003")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
  std::ifstream Stored(Vars);
  std::string Line;
  std::string Order;
  // 9 UTF-16 characters make 18 bytes; the terminator is left out.
  const std::string Name = HexBytes(u"BootOrder", 18);
  while (std::getline(Stored, Line)) {
    // The spaces around the name keep a longer name that contains it from matching. If several
    // lines match, the last one counts; the data is what follows the line's last space.
    if (Line.find(" " + Name + " ") != std::string::npos) {
      Order = Line.substr(Line.rfind(' ') + 1);
    }
  }
  // Little-endian 16-bit option numbers: 0200 is 2, 0100 is 1, then 3 to 7. The swap shows in the
  // first two. The hidden application keeps its place in the order, so seven numbers stand against
  // six rows.
  EXPECT_EQ(Order, "0200010003000400050006000700");
}

// Row 1's option list is titled by the row; its last option, "Disabled",
// takes the broken OS out: the other rows move up, the last row is
// disabled, and after the save the boot no longer tries the broken OS.
TEST_F(DriverHealthRunTest, DisablingTheFirstBootOptionRowMovesTheOtherRowsUp) {
  const std::string Options = Dir + "/options.txt";
  const std::string Disabled = Dir + "/disabled.txt";
  // Each press gets its own wait, so the keys arrive one at a time. From the first entry of a
  // list, six Downs reach the seventh.
  auto Downs = [](int Count) {
    std::string Out;
    for (int K = 0; K < Count; K++) {
      Out += "Down\nwait 0.2\n";
    }
    return Out;
  };
  // Setup, Boot (the seventh page), row 1; the seventh option (the hidden
  // firmware application is not offered).
  std::string Keys = "wait 1\nF2\nwait 3\n" + Downs(2) + "Enter\nwait 1\n" + Downs(6) + "Enter\nwait 1\n" +
                     Downs(1) + "Enter\nwait 1\ntextshot " + Options + "\n" + Downs(6) +
                     "Enter\nwait 1\ntextshot " + Disabled + "\nEscape\nwait 0.5\nEscape\nwait 0.5\n" + Downs(1) +
                     "Enter\nwait 3\n";
  const std::string Vars = Dir + "/vars.txt";
  SimRun R = RunKovaSim("--script " + WriteFile("disable.txt", Keys) + " --vars " + Vars + " --max-seconds 40");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  const std::string Popup = Read(Options);
  EXPECT_NE(Popup.find("Boot Option #1 "), std::string::npos) << Popup;
  // A left-over %d would mean that the row number was not filled into the title.
  EXPECT_EQ(Popup.find("%d"), std::string::npos) << Popup;
  EXPECT_NE(Popup.find("Disabled"), std::string::npos) << Popup;
  const std::string Rows = Read(Disabled);
  EXPECT_NE(Rows.find("Boot Option #1 [Sample OS (SATA6G_1: Kova Sample SSD)]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #2 [USB Stick]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Boot Option #3 [Onboard LAN]"), std::string::npos) << Rows;
  // The hidden entry's place has no row.
  EXPECT_NE(Rows.find("Boot Option #5 [NVMe OS]"), std::string::npos) << Rows;
  // The row count stays at six: NVMe OS moves from row 6 to row 5, and the freed last row reads
  // Disabled.
  EXPECT_NE(Rows.find("Boot Option #6 [Disabled]"), std::string::npos) << Rows;
  EXPECT_EQ(Rows.find("Broken OS"), std::string::npos) << Rows;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_FALSE(Has(R, "0x03051003")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DriverHealthRunTest, TheDriverHealthScriptRepairsTheNvmeControllerFromSetup) {
  SimRun R = RunKovaSim("--script " + std::string(KOVA_SOURCE_DIR) + "/sim/board/scripts/driver-health.txt");
  const char *Shots[] = {"driver-health.txt", "driver-health-nvme.txt", "driver-health-messages.txt",
                         "driver-health-repaired.txt"};
  std::string Text[4];
  // All four shots are read and removed before the first assert. Shots and Text share the index,
  // so the count 4 must follow the list.
  for (int K = 0; K < 4; K++) {
    Text[K] = Read(Shots[K]);
    std::remove(Shots[K]);
  }
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_NE(Text[0].find("Kova NVMe Driver     Repair Required"), std::string::npos) << Text[0];
  EXPECT_NE(Text[0].find("Kova LAN Driver     Healthy"), std::string::npos) << Text[0];
  EXPECT_NE(Text[1].find("Kova NVMe SSD Controller     Repair Required"), std::string::npos) << Text[1];
  EXPECT_NE(Text[2].find("NVMe SSD: controller checked"), std::string::npos) << Text[2];
  // The same controller line as in the second shot, now after the repair.
  EXPECT_NE(Text[3].find("Kova NVMe SSD Controller     Healthy"), std::string::npos) << Text[3];
  EXPECT_TRUE(Has(R, R"("health_calls":["nvme: Repair controller -> Success, now Healthy"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DriverHealthRunTest, TheAdvancedPageListsTheDriverOrderOneRowPerDriverOption) {
  std::string Shot = Dir + "/advanced.txt";
  // Two Downs and Enter open setup; the next two Downs go from its first page to the third.
  std::string Script = WriteFile("advanced.txt", "wait 1\nF2\nwait 3\nDown\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 1\n"
                                                 "Down\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 1\ntextshot " +
                                                     Shot + "\n");
  SimRun R = RunKovaSim("--script " + Script + " --max-seconds 30");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  std::string Rows = Read(Shot);
  EXPECT_NE(Rows.find("Driver Option #1 [Kova NVMe Driver]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Driver Option #2 [Kova LAN Driver]"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("Driver Health >"), std::string::npos) << Rows;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(DriverHealthRunTest, ABootOverrideRowOnTheExitPageBootsItsEntry) {
  std::string Shot = Dir + "/exit.txt";
  std::string Keys = "wait 1\nF2\nwait 3\nDown\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 1\n";
  // Exit is the eighth page.
  for (int K = 0; K < 7; K++) {
    Keys += "Down\nwait 0.2\n";
  }
  // The fourth row, below the page's reset button: "USB Stick".
  Keys += "Enter\nwait 1\ntextshot " + Shot + "\nDown\nwait 0.2\nDown\nwait 0.2\nDown\nwait 0.2\nEnter\nwait 3\n";
  SimRun R = RunKovaSim("--script " + WriteFile("override.txt", Keys) + " --max-seconds 30");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  std::string Rows = Read(Shot);
  EXPECT_NE(Rows.find("USB Stick >"), std::string::npos) << Rows;
  EXPECT_NE(Rows.find("NVMe OS >"), std::string::npos) << Rows;
  EXPECT_EQ(Rows.find("Firmware Application"), std::string::npos) << "hidden: " << Rows;
  // The fragment stops after the device name, so any path on the stick matches. Without the
  // override the board boots from the SATA SSD, as the tests above show.
  EXPECT_TRUE(Has(R, R"("booted":"USB stick:)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

}  // namespace
}  // namespace sim::testing
