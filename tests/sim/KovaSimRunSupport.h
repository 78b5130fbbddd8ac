// Running kova-sim from a test: a fresh folder per test for its files, and
// a run's exit code, stdout and summary (the last line of stdout).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sim::testing {

struct SimRun {
  int ExitCode = -1;
  std::string Stdout;
  std::string Summary;             // the last line
  std::vector<std::string> Lines;  // the ones before it
};

// kova-sim of this build with the arguments; stderr goes to the file
// (discarded by default).
inline SimRun RunKovaSim(const std::string &Arguments, const std::string &StderrPath = "/dev/null") {
  SimRun R;
  std::string Command =
      std::string(KOVA_BUILD_DIR) + "/sim/kova-sim --no-interactive " + Arguments + " 2>'" + StderrPath + "'";
  FILE *Pipe = popen(Command.c_str(), "r");
  char Buffer[4096];
  size_t Got;
  while (Pipe != nullptr && (Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    R.Stdout.append(Buffer, Got);
  }
  int Status = Pipe == nullptr ? -1 : pclose(Pipe);
  R.ExitCode = Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  for (size_t Start = 0; Start < R.Stdout.size();) {
    size_t End = R.Stdout.find('\n', Start);
    if (End == std::string::npos) {
      End = R.Stdout.size();
    }
    R.Lines.push_back(R.Stdout.substr(Start, End - Start));
    Start = End + 1;
  }
  while (!R.Lines.empty() && R.Lines.back().empty()) {
    R.Lines.pop_back();
  }
  if (!R.Lines.empty()) {
    R.Summary = R.Lines.back();
    R.Lines.pop_back();
  }
  return R;
}

// A test with a folder of its own (Dir), removed afterwards.
class KovaSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Leaf = std::string("kova-") + Info->test_suite_name() + "-" + std::to_string(::getpid()) + "-" +
                       Info->name();
    for (char &C : Leaf) {
      C = C == '/' ? '-' : C;  // parameterized names hold slashes
    }
    Dir = ::testing::TempDir() + Leaf;
    ASSERT_EQ(std::system(("rm -rf '" + Dir + "' && mkdir -p '" + Dir + "'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string WriteFile(const std::string &Name, const std::string &Text) {
    std::string Path = Dir + "/" + Name;
    std::ofstream(Path) << Text;
    return Path;
  }
  std::string WriteFile(const std::string &Name, const std::vector<uint8_t> &Bytes) {
    std::string Path = Dir + "/" + Name;
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return Path;
  }

  std::string Dir;
};

}  // namespace sim::testing
