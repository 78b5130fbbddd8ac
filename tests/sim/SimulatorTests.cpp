// kova-sim as firmware developers and later checks use it: scripted runs
// of the sample board, ended by a one-line JSON summary.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/Text.h"

namespace sim::testing {
namespace {

struct SimRun {
  // Stays -1 when the pipe cannot be opened, and is also -1 when the child does not exit normally,
  // for example when a signal ends it.
  int ExitCode = -1;
  std::string Stdout;
  std::string Summary;  // the last line
};

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side apart; the rm below clears what an
    // earlier process with the same id may have left.
    Dir = ::testing::TempDir() + "kova-sim-" + std::to_string(::getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(std::system(("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string WriteFile(const std::string &Name, const std::string &Text) {
    std::string Path = Dir + "/" + Name;
    // The stream is a temporary, so the file is flushed and closed before its path is handed to
    // the simulator.
    std::ofstream(Path) << Text;
    return Path;
  }

  // With the stand-in driver, whose boot flow walks the platform's boot
  // road; SimDriver runs the setup driver itself.
  SimRun Sim(const std::string &Arguments) {
    return SimDriver("--driver " + std::string(KOVA_BUILD_DIR) + "/sim/kova-standin.so " + Arguments);
  }
  SimRun SimDriver(const std::string &Arguments) {
    SimRun R;
    // A shell splits this line, so Arguments can carry several options but a path in it must not
    // hold blanks. Only stdout is captured.
    std::string Command = std::string(KOVA_BUILD_DIR) + "/sim/kova-sim --no-interactive " + Arguments + " 2>/dev/null";
    FILE *Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) {
      return R;
    }
    char Buffer[4096];
    size_t Got;
    // Read to the end before pclose, which waits for the child: a child blocked on a full pipe
    // would not finish.
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      R.Stdout.append(Buffer, Got);
    }
    int Status = pclose(Pipe);
    R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    std::string Trimmed = R.Stdout;
    // Without this the search for the last newline would find the one that ends the output and
    // leave the summary empty. With it, "a\nb\n" becomes "a\nb" and the summary is "b".
    while (!Trimmed.empty() && Trimmed.back() == '\n') {
      Trimmed.pop_back();
    }
    size_t LastLine = Trimmed.rfind('\n');
    R.Summary = LastLine == std::string::npos ? Trimmed : Trimmed.substr(LastLine + 1);
    return R;
  }

  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }

  std::string Dir;
};

// The doubled backslashes are JSON's escapes. In a raw string they are two real characters, just
// as the summary prints them.
constexpr const char *kSampleOs = R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")";
constexpr const char *kUsbStick = R"("booted":"USB stick:\\EFI\\BOOT\\BOOTX64.EFI")";

TEST_F(SimulatorTest, TheSetupDriverLoadsInstallsItsInterfacesAndHandsTheBootBack) {
  SimRun R = SimDriver("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  // Post key interface on its own handle; post services, form browser and
  // boot logo on the post handle.
  EXPECT_TRUE(Has(R, R"("protocols_installed":["42544f90-b0c2-42f2-884d-2769ae6599c5",)"
                     R"("8a91b1e1-56c7-4adc-abeb-1c2ca1729eff","b9d4c360-bcfb-4f9b-9298-53c136982258",)"
                     R"("73905351-eb4d-4637-a83b-d1bf6c1c48eb"])"))
      << R.Summary;
  EXPECT_TRUE(Has(R, R"("ended":"boot-flow-returned")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":null)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, APlainRunBootsTheFirstWorkingOptionAfterTheTimeOut) {
  SimRun R = Sim("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_EQ(R.Summary.front(), '{');
  EXPECT_EQ(R.Summary.back(), '}');
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  EXPECT_TRUE(Has(R, R"("reset":null)")) << R.Summary;
  // The broken loader was launched first and failed.
  EXPECT_TRUE(Has(R, R"("status_codes":["0x03051001","0x03051001"])")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("protocols_installed":["8a91b1e1-56c7-4adc-abeb-1c2ca1729eff"])")) << R.Summary;
  // No key is pressed, so the time-out runs its full length, counted in virtual seconds and not in
  // the test's own time.
  EXPECT_TRUE(Has(R, R"("virtual_seconds":3.0)")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("ended":"booted")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

TEST_F(SimulatorTest, AScriptTypesKeysOnTheVirtualTimelineAndTakesScreenshots) {
  std::string Shot = Dir + "/during.png";
  std::string Script = WriteFile("keys.txt",
                                 "# enter the stand-in's setup, look, then go on\n"
                                 "wait 1\n"
                                 "F2\n"
                                 "wait 10\n"
                                 "screenshot " + Shot + "\n"
                                 "Enter\n");
  // F2 goes in at 1 s and Enter ten seconds later, which gives the 11 s expected below; the boot
  // time-out is not added on top.
  SimRun R = Sim("--script " + Script + " --screenshot " + Dir + "/end.png");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_TRUE(Has(R, kSampleOs)) << R.Summary;
  // Setup held the boot for the ten seconds until Enter.
  EXPECT_TRUE(Has(R, R"("virtual_seconds":11.0)")) << R.Summary;
  // The list follows the order of taking: the script's picture first, the one from the command
  // line at the end of the run.
  EXPECT_TRUE(Has(R, "\"screenshots\":[\"" + Shot + "\",\"" + Dir + "/end.png\"]")) << R.Summary;
  std::ifstream Png(Shot, std::ios::binary);
  char Magic[8] = {};
  Png.read(Magic, 8);
  // A PNG file begins with one byte that is not text and then the letters PNG, so the comparison
  // starts at the second byte.
  EXPECT_EQ(std::string(Magic + 1, 3), "PNG");
}

TEST_F(SimulatorTest, TheVariableStoreIsCreatedAndBootNextIsBootedOnceThenDeleted) {
  std::string Vars = Dir + "/vars.txt";
  SimRun First = Sim("--vars " + Vars);
  ASSERT_EQ(First.ExitCode, 0);
  std::ifstream In(Vars);
  std::stringstream Contents;
  Contents << In.rdbuf();
  // Names are stored as the hex of their UCS-2 bytes without a terminator: BootOrder has nine
  // characters, hence 18 bytes.
  EXPECT_NE(Contents.str().find(HexBytes(u"BootOrder", 18)), std::string::npos) << "seeded into the new store";

  // BootNext = 0003, the USB stick.
  std::ofstream(Vars, std::ios::app) << GuidToString(gEfiGlobalVariableGuid) << " 00000007 "
                                     << HexBytes(u"BootNext", 16) << " 0300\n";
  // The value 0300 in the added line is 0003 with its low byte first. This run boots the stick and
  // deletes the variable, and the summary counts that as a write.
  SimRun Second = Sim("--vars " + Vars);
  EXPECT_TRUE(Has(Second, kUsbStick)) << Second.Summary;
  EXPECT_TRUE(Has(Second, R"("variables_written":["BootNext"])")) << Second.Summary;
  // Back to the usual loader with the same file, so the deletion must have reached the store on
  // disk.
  SimRun Third = Sim("--vars " + Vars);
  EXPECT_TRUE(Has(Third, kSampleOs)) << Third.Summary;
}

TEST_F(SimulatorTest, BadInputIsReportedWithAnErrorAndStillEndsInTheSummary) {
  std::string Script = WriteFile("bad.txt", "F2\nwait soon\n");
  SimRun R = Sim("--script " + Script);
  // Exit code 2 is expected for a bad script, a bad store and an unknown option alike.
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Has(R, "line 2: 'wait' needs a number of seconds")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":null)")) << R.Summary;

  std::string Vars = WriteFile("vars.txt", "garbage\n");
  R = Sim("--vars " + Vars);
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_TRUE(Has(R, "malformed variable line")) << R.Summary;
  // The file is read again after the run, since a simulator that saved its variables regardless
  // would have replaced the line.
  std::ifstream Kept(Vars);
  std::string Line;
  std::getline(Kept, Line);
  EXPECT_EQ(Line, "garbage") << "a store that does not load is left as it was";

  R = Sim("--frobnicate");
  EXPECT_EQ(R.ExitCode, 2);
}

}  // namespace
}  // namespace sim::testing
