// kova-sim runs of setup's language row on the board's Main page: its
// options are the platform's languages by their names, and the one chosen
// becomes "PlatformLang".
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/Guid/GlobalVariable.h"
#include "sim/Text.h"
#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {
namespace {

class SetupLanguageRunTest : public KovaSimTest {
 protected:
  static bool Has(const SimRun &R, const std::string &Fragment) { return R.Summary.find(Fragment) != std::string::npos; }
  static bool Shows(const std::string &Text, const std::string &Fragment) {
    return Text.find(Fragment) != std::string::npos;
  }
  static std::string Read(const std::string &Path) {
    std::ifstream In(Path);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  static std::string Keys(int Count, const char *Key) {
    std::string Out;
    for (int K = 0; K < Count; K++) {
      Out += std::string(Key) + "\nwait 0.2\n";
    }
    return Out;
  }
  // The stored bytes of a global variable in a vars file, as hex.
  static std::string StoredGlobal(const std::string &Vars, const char16_t *Name, size_t NameBytes) {
    std::ifstream In(Vars);
    const std::string Key = GuidToString(gEfiGlobalVariableGuid);
    const std::string Hex = " " + HexBytes(Name, NameBytes) + " ";
    std::string Found;
    for (std::string Line; std::getline(In, Line);) {
      if (Line.rfind(Key, 0) == 0 && Line.find(Hex) != std::string::npos) {
        Found = Line.substr(Line.rfind(' ') + 1);
      }
    }
    return Found;
  }
};

TEST_F(SetupLanguageRunTest, TheLanguageRowListsTheLanguagesAndTheChosenOneIsStored) {
  const std::string Main = Dir + "/main.txt";
  const std::string Options = Dir + "/languages.txt";
  const std::string Chosen = Dir + "/chosen.txt";
  // Setup, its Main page, the fourth row; then the second language and
  // "Save & Exit Setup".
  std::string Script = "wait 1\nF2\nwait 3\n" + Keys(2, "Down") + "Enter\nwait 1\nEnter\nwait 1\ntextshot " + Main +
                       "\n" + Keys(3, "Down") + "Enter\nwait 1\ntextshot " + Options + "\n" + Keys(1, "Down") +
                       "Enter\nwait 1\ntextshot " + Chosen + "\nEscape\nwait 0.5\nEscape\nwait 0.5\n" +
                       Keys(1, "Down") + "Enter\nwait 3\n";
  const std::string Vars = Dir + "/vars.txt";
  SimRun R = RunKovaSim("--script " + WriteFile("language.txt", Script) + " --vars " + Vars + " --max-seconds 40");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  const std::string Rows = Read(Main);
  EXPECT_TRUE(Shows(Rows, "System Language [English]")) << Rows;
  const std::string Names = Read(Options);
  for (const char *Name : {"English", "Deutsch", "Français", "Español", "Русский", "日本語", "한국어", "简体中文",
                           "繁體中文"}) {
    EXPECT_TRUE(Shows(Names, Name)) << Name << "\n" << Names;
  }
  const std::string After = Read(Chosen);
  EXPECT_TRUE(Shows(After, "System Language [Deutsch]")) << After;
  // The code with its terminating zero.
  EXPECT_EQ(StoredGlobal(Vars, u"PlatformLang", 24), HexBytes("de-DE", 6));
  EXPECT_TRUE(Has(R, R"("PlatformLang")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("booted":"SATA SSD:\\EFI\\SAMPLEOS\\LOADER.EFI")")) << R.Summary;
  EXPECT_TRUE(Has(R, R"("faults":0)")) << R.Summary;
}

}  // namespace
}  // namespace sim::testing
