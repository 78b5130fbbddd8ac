// What kova-sim tells of the setup driver's formset parse: the counts and
// parse errors in its summary, and the record listing of --print-records,
// on the sample board and with package lists of damaged forms.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Text.h"
#include "sim/board/BoardVarstores.h"
#include "tests/sim/KovaSimRunSupport.h"
#include "tools/hii/PackageListBuilder.h"
#include "tools/ifr/IfrBuilder.h"

namespace sim::testing {
namespace {

constexpr EFI_GUID kPlatformSetupClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
constexpr EFI_GUID kDamagedFormset = {0x7D2C4E91, 0x5A03, 0x4B6F, {0x8E, 0x21, 0x9C, 0x4D, 0x70, 0x13, 0xB8, 0x5A}};

class FormsReportTest : public KovaSimTest {
 protected:
  // The setup driver itself on the sample board.
  SimRun Sim(const std::string &Arguments) { return RunKovaSim(Arguments); }

  static long Field(const SimRun &R, const std::string &Name) {
    size_t At = R.Summary.find("\"" + Name + "\":");
    return At == std::string::npos ? -1 : std::strtol(R.Summary.c_str() + At + Name.size() + 3, nullptr, 10);
  }
};

TEST_F(FormsReportTest, TheSampleBoardsFormsetsAreParsedWithoutErrors) {
  SimRun R = Sim("");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  EXPECT_GT(Field(R, "formsets_parsed"), 0) << R.Summary;
  EXPECT_GT(Field(R, "pages_parsed"), 0) << R.Summary;
  EXPECT_NE(R.Summary.find(R"("parse_errors":[])"), std::string::npos) << R.Summary;
  EXPECT_TRUE(R.Lines.empty()) << "records only when asked";
}

// One line per page, each followed by one line per control; the board's
// main formset is among the pages.
TEST_F(FormsReportTest, PrintRecordsListsEveryPageAndControlBeforeTheSummary) {
  SimRun R = Sim("--print-records");
  ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
  ASSERT_FALSE(R.Lines.empty());
  EXPECT_EQ(R.Lines.front().rfind("page 0 ", 0), 0u) << R.Lines.front();
  long Pages = 0;
  long WithFormset = 0;
  long ControlsDue = 0;
  bool MainFormset = false;
  for (const std::string &Line : R.Lines) {
    if (Line.rfind("page ", 0) == 0) {
      EXPECT_EQ(ControlsDue, 0) << Line;
      size_t At = Line.find(" controls ");
      ASSERT_NE(At, std::string::npos) << Line;
      ControlsDue = std::strtol(Line.c_str() + At + 10, nullptr, 10);
      EXPECT_EQ(Line.find(" page " + std::to_string(Pages) + " "), std::string::npos);
      EXPECT_EQ(Line.rfind("page " + std::to_string(Pages) + " ", 0), 0u) << "pages in table order: " << Line;
      Pages++;
      WithFormset += Line.find(" empty") == std::string::npos && Pages > 1 ? 1 : 0;
      MainFormset |= Line.find(GuidToString(gBoardMainFormsetGuid)) != std::string::npos;
      continue;
    }
    EXPECT_EQ(Line.rfind("  control ", 0), 0u) << Line;
    for (const char *Part : {" type ", " qid ", " var ", " offset ", " width ", " mfg ", " std ", " condition "}) {
      EXPECT_NE(Line.find(Part), std::string::npos) << Part << " in " << Line;
    }
    ControlsDue--;
  }
  EXPECT_EQ(ControlsDue, 0);
  EXPECT_TRUE(MainFormset);
  EXPECT_EQ(WithFormset, Field(R, "pages_parsed"));
}

// A list whose forms are damaged is registered as the others; its
// formset's parse fails, is listed with its status, and the board's own
// formsets are parsed as before.
TEST_F(FormsReportTest, AMalformedFormsetIsListedAmongTheParseErrors) {
  SimRun Plain = Sim("");
  struct Case {
    const char *Name;
    std::function<void(ifrbuild::IfrBuilder &)> Body;
  } Cases[] = {
      {"missing-end", [](ifrbuild::IfrBuilder &Ifr) { Ifr.Form(1, 2).Text(2, 3, 0).End(); }},
      {"length-zero", [](ifrbuild::IfrBuilder &Ifr) { Ifr.Form(1, 2).Opcode(EFI_IFR_TEXT_OP, 0, {2, 0}); }},
      {"length-one", [](ifrbuild::IfrBuilder &Ifr) { Ifr.Form(1, 2).Opcode(EFI_IFR_TEXT_OP, 1, {2, 0}); }},
      {"past-the-end", [](ifrbuild::IfrBuilder &Ifr) { Ifr.Form(1, 2).Opcode(EFI_IFR_TEXT_OP, 0x40, {2, 0}); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ifrbuild::IfrBuilder Ifr;
    Ifr.FormSet(kDamagedFormset, 2, 3, {kPlatformSetupClass});
    C.Body(Ifr);
    std::vector<UINT8> List = hiibuild::PackageListBuilder(kDamagedFormset).Add(Ifr.FormsPackage()).Build();
    SimRun R = Sim("--hii-package '" + WriteFile(std::string(C.Name) + ".hpk", List) + "'");
    ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
    EXPECT_NE(R.Summary.find(R"("parse_errors":[{"formset":")" + GuidToString(kDamagedFormset) +
                             R"(","status":"Invalid Parameter"}])"),
              std::string::npos)
        << R.Summary;
    EXPECT_EQ(Field(R, "formsets_parsed"), Field(Plain, "formsets_parsed")) << R.Summary;
  }
}

}  // namespace
}  // namespace sim::testing
