// The key scripts' post steps as the parser reads them, and the errors it
// gives for lines it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/run/Script.h"

namespace sim::testing {
namespace {

using Kind = PostCall::Kind;

struct GoodLine {
  const char *Line;
  Kind What;
  std::string Title;
  std::string Text;
  std::vector<std::string> Items;
  unsigned Number;
};

TEST(ScriptTest, PostStepsAreReadWithTheirArguments) {
  const GoodLine Cases[] = {
      {"post message Booting | with a bar", Kind::Message, "Booting | with a bar", "", {}, 0},
      {"post message-ex  50%", Kind::MessageEx, "50%", "", {}, 0},
      {"post messagebox 2 Question | Boot from the network?", Kind::MessageBox, "Question", "Boot from the network?",
       {}, 2},
      {"post messagebox 0x12 Left|aligned", Kind::MessageBox, "Left", "aligned", {}, 0x12},
      {"post infobox 3 Please wait | Checking the disks", Kind::InfoBox, "Please wait", "Checking the disks", {}, 3},
      {"post progress open Update | Erasing", Kind::ProgressOpen, "Update", "Erasing", {}, 0},
      {"post progress update 40 Writing block 3", Kind::ProgressUpdate, "", "Writing block 3", {}, 40},
      {"post progress update 100", Kind::ProgressUpdate, "", "", {}, 100},
      {"post progress close", Kind::ProgressClose, "", "", {}, 0},
      {"post select Boot device | SATA SSD | USB stick", Kind::Select, "Boot device", "", {"SATA SSD", "USB stick"},
       0},
      {"post entry Owner | Name | Asset tag", Kind::Entry, "Owner", "", {"Name", "Asset tag"}, 0},
  };
  for (const GoodLine &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    std::string Error;
    std::optional<Script> S = Script::Parse(std::string("wait 1.5\n") + Case.Line + "\n", &Error);
    ASSERT_TRUE(S) << Error;
    ASSERT_EQ(S->Steps.size(), 1u);
    const ScriptStep &Step = S->Steps[0];
    EXPECT_EQ(Step.What, ScriptStep::Kind::Post);
    EXPECT_EQ(Step.Line, 2);
    EXPECT_EQ(Step.Time, Seconds(1.5));
    EXPECT_EQ(Step.Post.What, Case.What);
    EXPECT_EQ(Step.Post.Title, Case.Title);
    EXPECT_EQ(Step.Post.Text, Case.Text);
    EXPECT_EQ(Step.Post.Items, Case.Items);
    EXPECT_EQ(Step.Post.Number, Case.Number);
    EXPECT_TRUE(S->HasPostSteps());
  }
}

TEST(ScriptTest, PostStepsTakeTheirPlaceAmongKeysAndWaits) {
  std::string Error;
  std::optional<Script> S = Script::Parse("post messagebox 2 Q | M\nRight\nEnter\nwait 2\npost progress close\n", &Error);
  ASSERT_TRUE(S) << Error;
  ASSERT_EQ(S->Steps.size(), 4u);
  EXPECT_EQ(S->Steps[0].What, ScriptStep::Kind::Post);
  EXPECT_EQ(S->Steps[1].What, ScriptStep::Kind::Key);
  EXPECT_EQ(S->Steps[1].Time, 0u);
  EXPECT_EQ(S->Steps[3].Post.What, Kind::ProgressClose);
  EXPECT_EQ(S->Steps[3].Time, Seconds(2));
  EXPECT_EQ(S->End, Seconds(2));
  EXPECT_STREQ(PostCallName(S->Steps[0].Post.What), "messagebox");
  EXPECT_STREQ(PostCallName(Kind::ProgressUpdate), "progress-update");

  std::optional<Script> Keys = Script::Parse("F2\nwait 1\n", &Error);
  ASSERT_TRUE(Keys);
  EXPECT_FALSE(Keys->HasPostSteps());
}

TEST(ScriptTest, ABadPostStepIsAnErrorNamingItsLine) {
  const struct {
    const char *Line;
    const char *Error;
  } Cases[] = {
      {"post message", "'post message' needs a text"},
      {"post message-ex   ", "'post message-ex' needs a text"},
      {"post messagebox 256 T | M", "'post messagebox' needs KIND TITLE | MESSAGE"},
      {"post messagebox 0x1G T | M", "'post messagebox' needs KIND"},
      {"post messagebox 2 Title only", "'post messagebox' needs KIND"},
      {"post messagebox 2 T | M | X", "'post messagebox' needs KIND"},
      {"post messagebox 2  | M", "'post messagebox' needs KIND"},
      {"post infobox soon T | M", "'post infobox' needs SECONDS TITLE | TEXT"},
      {"post infobox 0x3 T | M", "'post infobox' needs SECONDS"},
      {"post progress open Title", "'post progress open' needs TITLE | TEXT"},
      {"post progress update 101", "'post progress update' needs PERCENT [TEXT]"},
      {"post progress update -1", "'post progress update' needs PERCENT"},
      {"post progress close now", "'post progress' needs open, update or close"},
      {"post progress", "'post progress' needs open, update or close"},
      {"post select Title", "'post select' needs TITLE | ITEM | ITEM ..."},
      {"post select Title | A || C", "'post select' needs TITLE"},
      {"post entry Title |", "'post entry' needs TITLE | PROMPT | PROMPT ..."},
      {"post popup T | M", "unknown post step 'popup'"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("F2\n# a comment\n") + Case.Line + "\nEnter\n", &Error));
    EXPECT_EQ(Error.rfind("line 3: ", 0), 0u) << Error;
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
  }
}

}  // namespace
}  // namespace sim::testing

namespace {

TEST(ScriptTest, TheSampleBoardsPopupScriptReads) {
  std::string Error;
  std::optional<sim::Script> Loaded = sim::Script::Load(KOVA_SOURCE_DIR "/sim/board/scripts/popups.txt", &Error);
  ASSERT_TRUE(Loaded.has_value()) << Error;
  EXPECT_FALSE(Loaded->Steps.empty());
}

}  // namespace

namespace sim::testing {
namespace {

TEST(ScriptTest, DriverRulesAreReadWhereverTheyStand) {
  std::string Error;
  std::optional<Script> S = Script::Parse(
      "F2\ndriver main setup | 0x1234 | value 2\nwait 1\ndriver main setup | 0x10 | status 800000000000000E\n"
      "driver front page | 7 | browser-read Setup\ndriver main setup | 0x1234 | sendform\n",
      &Error);
  ASSERT_TRUE(S) << Error;
  EXPECT_EQ(S->Steps.size(), 1u) << "rules are no steps";
  ASSERT_EQ(S->DriverRules.size(), 4u);
  EXPECT_EQ(S->DriverRules[0].Label, "main setup");
  EXPECT_EQ(S->DriverRules[0].QuestionId, 0x1234u);
  EXPECT_EQ(S->DriverRules[0].What, "value");
  EXPECT_EQ(S->DriverRules[0].Number, 2u);
  EXPECT_EQ(S->DriverRules[1].Number, 0x800000000000000Eull);
  EXPECT_EQ(S->DriverRules[2].Name, "Setup");
  EXPECT_EQ(S->DriverRules[3].What, "sendform");
  EXPECT_EQ(S->DriverRules[3].Line, 6);
}

TEST(ScriptTest, ABadDriverRuleIsAnErrorNamingItsLine) {
  for (const char *Line : {"driver main setup | 0x1234", "driver main setup | x | value 1",
                           "driver main setup | 1 | value", "driver main setup | 1 | sendform now",
                           "driver main setup | 1 | dance", "driver main setup | 0x10000 | value 1"}) {
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("F2\n") + Line + "\n", &Error)) << Line;
    EXPECT_EQ(Error.rfind("line 2: ", 0), 0u) << Error;
  }
}

}  // namespace
}  // namespace sim::testing
