// The key scripts' post steps as the parser reads them, and the errors it
// gives for lines it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sim/board/BoardSettings.h"
#include "sim/run/Script.h"

namespace sim::testing {
namespace {

using Kind = PostCall::Kind;

// One script line and the post call the parser should make of it.
struct GoodLine {
  const char *Line;
  Kind What;
  std::string Title;
  std::string Text;
  std::vector<std::string> Items;
  // The box type, the seconds or the percentage, depending on the kind of call, and 0 where the
  // line carries no number.
  unsigned Number;
};

TEST(ScriptTest, PostStepsAreReadWithTheirArguments) {
  // A bar separates title and text only for calls that take both, so "post message" keeps it as
  // part of its text. Bars need no spaces around them, spaces beside them are dropped, and a box
  // type may be written in hex: 0x12 is 18.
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
  // Five lines give four steps, because the wait is not kept as one.
  ASSERT_EQ(S->Steps.size(), 4u);
  EXPECT_EQ(S->Steps[0].What, ScriptStep::Kind::Post);
  EXPECT_EQ(S->Steps[1].What, ScriptStep::Kind::Key);
  EXPECT_EQ(S->Steps[1].Time, 0u);
  EXPECT_EQ(S->Steps[3].Post.What, Kind::ProgressClose);
  EXPECT_EQ(S->Steps[3].Time, Seconds(2));
  // The end is the sum of the waits, here the same moment as the last step.
  EXPECT_EQ(S->End, Seconds(2));
  EXPECT_STREQ(PostCallName(S->Steps[0].Post.What), "messagebox");
  EXPECT_STREQ(PostCallName(Kind::ProgressUpdate), "progress-update");

  std::optional<Script> Keys = Script::Parse("F2\nwait 1\n", &Error);
  ASSERT_TRUE(Keys);
  // HasPostSteps depends on the steps themselves, so a script of keys and waits has none.
  EXPECT_FALSE(Keys->HasPostSteps());
}

TEST(ScriptTest, MouseStepsAreReadWithTheirArguments) {
  using PKind = PointerStep::Kind;
  using Button = PointerStep::Button;
  // Fields that a line does not set are expected at their defaults: zeros, the left button, and Up
  // true. Only "wheel down" makes Up false.
  const struct {
    const char *Line;
    PKind What;
    INT32 X, Y, ToX, ToY;
    unsigned Steps;
    Button Held;
    bool Up;
  } Cases[] = {
      {"pointer 512 384", PKind::Move, 512, 384, 0, 0, 0, Button::Left, true},
      {"pointer 10 20 left", PKind::Hold, 10, 20, 0, 0, 0, Button::Left, true},
      {"pointer 10 20 right", PKind::Hold, 10, 20, 0, 0, 0, Button::Right, true},
      {"pointer  0 0   middle", PKind::Hold, 0, 0, 0, 0, 0, Button::Middle, true},
      {"click 150 120", PKind::Click, 150, 120, 0, 0, 0, Button::Left, true},
      {"drag 100 100 200 150 5", PKind::Drag, 100, 100, 200, 150, 5, Button::Left, true},
      {"wheel up", PKind::Wheel, 0, 0, 0, 0, 0, Button::Left, true},
      {"wheel down", PKind::Wheel, 0, 0, 0, 0, 0, Button::Left, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Line);
    std::string Error;
    std::optional<Script> S = Script::Parse(std::string("wait 2\n") + C.Line + "\n", &Error);
    ASSERT_TRUE(S) << Error;
    ASSERT_EQ(S->Steps.size(), 1u);
    const ScriptStep &Step = S->Steps[0];
    EXPECT_EQ(Step.What, ScriptStep::Kind::Pointer);
    EXPECT_EQ(Step.Time, Seconds(2));
    EXPECT_EQ(Step.Line, 2);
    EXPECT_EQ(Step.Pointer.What, C.What);
    EXPECT_EQ(Step.Pointer.X, C.X);
    EXPECT_EQ(Step.Pointer.Y, C.Y);
    EXPECT_EQ(Step.Pointer.ToX, C.ToX);
    EXPECT_EQ(Step.Pointer.ToY, C.ToY);
    EXPECT_EQ(Step.Pointer.Steps, C.Steps);
    // For the other steps the button in the table is a filler, so it is compared only where the
    // line names one.
    if (C.What == PKind::Hold) {
      EXPECT_EQ(Step.Pointer.Held, C.Held);
    }
    EXPECT_EQ(Step.Pointer.Up, C.Up);
    EXPECT_FALSE(S->HasPostSteps());
  }
}

// Coordinates may not be negative, and a word too many is an error just like one too few. The
// whole message is compared, so a change of wording in the parser must be repeated here.
TEST(ScriptTest, ABadMouseStepIsAnErrorNamingItsLine) {
  const struct {
    const char *Line;
    const char *Message;
  } Cases[] = {
      {"pointer", "line 2: 'pointer' needs X Y and maybe left, right or middle"},
      {"pointer 10", "line 2: 'pointer' needs X Y and maybe left, right or middle"},
      {"pointer 10 -5", "line 2: 'pointer' needs X Y and maybe left, right or middle"},
      {"pointer 10 20 up", "line 2: 'pointer' needs X Y and maybe left, right or middle"},
      {"pointer 10 20 left 4", "line 2: 'pointer' needs X Y and maybe left, right or middle"},
      {"click 1", "line 2: 'click' needs X Y"},
      {"click 1 2 left", "line 2: 'click' needs X Y"},
      {"drag 1 2 3 4", "line 2: 'drag' needs X1 Y1 X2 Y2 STEPS, STEPS from 1 to 10000"},
      {"drag 1 2 3 4 0", "line 2: 'drag' needs X1 Y1 X2 Y2 STEPS, STEPS from 1 to 10000"},
      {"wheel", "line 2: 'wheel' needs up or down"},
      {"wheel left", "line 2: 'wheel' needs up or down"},
  };
  for (const auto &C : Cases) {
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("F2\n") + C.Line + "\n", &Error)) << C.Line;
    EXPECT_EQ(Error, C.Message) << C.Line;
  }
}

TEST(ScriptTest, AMouseStepMakesItsReports) {
  // The state before the step. A position other than 0, 0 and a held right button show which steps
  // carry it on: a wheel report keeps all of it, while moves, clicks and drags set position and
  // buttons anew.
  PointerReport Last;
  Last.X = 7;
  Last.Y = 8;
  Last.Right = true;
  auto ReportsOf = [&](const char *Line) {
    std::optional<Script> S = Script::Parse(std::string(Line) + "\n", nullptr);
    EXPECT_TRUE(S);
    // at(0) throws if the line gave no step, where plain indexing would be undefined.
    return PointerReportsOf(S->Steps.at(0).Pointer, Last);
  };
  // x, y, left, right, middle, wheel
  using Row = std::tuple<INT32, INT32, bool, bool, bool, int>;
  // Makes tuples of the reports, which can be compared with == and written as short rows in the
  // table.
  auto Rows = [](const std::vector<PointerReport> &Reports) {
    std::vector<Row> Out;
    for (const PointerReport &R : Reports) {
      Out.emplace_back(R.X, R.Y, R.Left, R.Right, R.Middle, R.Wheel);
    }
    return Out;
  };
  // A drag of N steps gives N + 2 reports: the press at the start, N moves and the release at the
  // end. The offset from the start is cut toward zero: step 1 of 2 from 0 to 5 adds 2, and steps 1
  // and 2 of 3 from 10 to 0 take away 3 and 6, giving 7 and 4. The last move lands exactly on the
  // end point.
  const struct {
    const char *Line;
    std::vector<Row> Reports;
  } Cases[] = {
      {"pointer 3 4", {{3, 4, false, false, false, 0}}},
      {"pointer 3 4 middle", {{3, 4, false, false, true, 0}}},
      {"click 150 120", {{150, 120, true, false, false, 0}, {150, 120, false, false, false, 0}}},
      {"drag 0 0 10 5 2",
       {{0, 0, true, false, false, 0}, {5, 2, true, false, false, 0}, {10, 5, true, false, false, 0},
        {10, 5, false, false, false, 0}}},
      {"drag 10 10 0 0 3",
       {{10, 10, true, false, false, 0}, {7, 7, true, false, false, 0}, {4, 4, true, false, false, 0},
        {0, 0, true, false, false, 0}, {0, 0, false, false, false, 0}}},
      {"wheel up", {{7, 8, false, true, false, 1}}},
      {"wheel down", {{7, 8, false, true, false, -1}}},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Rows(ReportsOf(C.Line)), C.Reports) << C.Line;
    std::optional<Script> S = Script::Parse(std::string(C.Line) + "\n", nullptr);
    // The step is turned back into text and must equal its line, so the lines above have to be
    // written with single spaces.
    EXPECT_EQ(PointerStepText(S->Steps[0].Pointer), std::string(C.Line)) << "as written";
  }
}

TEST(ScriptTest, StepsWithNoWaitBetweenThemHappenAtTheSameMoment) {
  std::string Error;
  std::optional<Script> S = Script::Parse("Right\nRight\nShift\nclick 5 5\nwait 0.5\nRight\n", &Error);
  ASSERT_TRUE(S) << Error;
  ASSERT_EQ(S->Steps.size(), 5u);
  // The three keys and the click share time 0, since only a wait moves the clock.
  for (size_t K = 0; K < 4; K++) {
    EXPECT_EQ(S->Steps[K].Time, 0u) << K;
  }
  // A modifier with no other key still makes a step, but its key is marked as partial.
  EXPECT_TRUE(S->Steps[2].Key.IsPartial()) << "Shift alone";
  EXPECT_EQ(S->Steps[4].Time, Seconds(0.5));
}

TEST(ScriptTest, ABadPostStepIsAnErrorNamingItsLine) {
  // The edges lie just past what is allowed: 256 is beyond a byte, and 101 is beyond 100 percent.
  // Hex is accepted for a box type but not for the seconds of an infobox. An empty title or an
  // empty item between two bars is refused, and so is a third part after a message box's text.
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
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message.
    EXPECT_EQ(Error.rfind("line 3: ", 0), 0u) << Error;
    // Only a part is looked for, which lets most cases give just the start of the expected text.
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
  }
}

}  // namespace
}  // namespace sim::testing

namespace {

// Reads a real script file from the source tree. It checks only that the file parses and holds a
// step, so the script may change freely within the syntax.
TEST(ScriptTest, TheSampleBoardsPopupScriptReads) {
  std::string Error;
  std::optional<sim::Script> Loaded = sim::Script::Load(KOVA_SOURCE_DIR "/sim/board/scripts/popups.txt", &Error);
  ASSERT_TRUE(Loaded.has_value()) << Error;
  EXPECT_FALSE(Loaded->Steps.empty());
}

}  // namespace

namespace sim::testing {
namespace {

// Rules are collected in DriverRules, apart from the timed steps and in the order of the script.
// Two rules may name the same question, as 0x1234 does here, and both are kept.
TEST(ScriptTest, DriverRulesAreReadWhereverTheyStand) {
  std::string Error;
  std::optional<Script> S = Script::Parse(
      "F2\ndriver main setup | 0x1234 | value 2\nwait 1\ndriver main setup | 0x10 | status 800000000000000E\n"
      "driver front page | 7 | browser-read Setup\ndriver main setup | 0x1234 | sendform\n",
      &Error);
  ASSERT_TRUE(S) << Error;
  // F2 is the only step: the wait moves the clock, and the four driver lines go to DriverRules.
  EXPECT_EQ(S->Steps.size(), 1u) << "rules are no steps";
  ASSERT_EQ(S->DriverRules.size(), 4u);
  EXPECT_EQ(S->DriverRules[0].Label, "main setup");
  EXPECT_EQ(S->DriverRules[0].QuestionId, 0x1234u);
  EXPECT_EQ(S->DriverRules[0].What, "value");
  EXPECT_EQ(S->DriverRules[0].Number, 2u);
  // A status is read as hex without a prefix. The top bit marks an error in a 64-bit EFI_STATUS,
  // so the number must keep all 64 bits; this one is EFI_NOT_FOUND.
  EXPECT_EQ(S->DriverRules[1].Number, 0x800000000000000Eull);
  // The word after browser-read goes into Name, while value and status fill Number.
  EXPECT_EQ(S->DriverRules[2].Name, "Setup");
  EXPECT_EQ(S->DriverRules[3].What, "sendform");
  EXPECT_EQ(S->DriverRules[3].Line, 6);
}

TEST(ScriptTest, ABadDriverRuleIsAnErrorNamingItsLine) {
  // In turn: no action, a question id that is no number, value without its number, a word after
  // sendform, an unknown action, and an id one past the 16-bit limit of 0xFFFF.
  for (const char *Line : {"driver main setup | 0x1234", "driver main setup | x | value 1",
                           "driver main setup | 1 | value", "driver main setup | 1 | sendform now",
                           "driver main setup | 1 | dance", "driver main setup | 0x10000 | value 1"}) {
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("F2\n") + Line + "\n", &Error)) << Line;
    EXPECT_EQ(Error.rfind("line 2: ", 0), 0u) << Error;
  }
}

// Parse keeps each board line as text with its line number, and ApplyBoardLine then turns the text
// into fields of BoardSettings. The test goes through both stages, so the two must agree on the
// syntax.
TEST(ScriptTest, BoardLinesHoldForTheWholeRunWhereverTheyStand) {
  std::string Error;
  std::optional<Script> S = Script::Parse(
      "F2\nboard drive-security abc:MASTER\nwait 1\nboard pending-reset shutdown\nboard recovery-folder RECOVERY\n"
      "board boot-mode 12\nboard tpm absent\nboard acpi-1.0\n",
      &Error);
  ASSERT_TRUE(S) << Error;
  EXPECT_EQ(S->Steps.size(), 1u) << "board lines are no steps";
  ASSERT_EQ(S->BoardLines.size(), 6u);
  EXPECT_EQ(S->BoardLines[0].Line, 2);
  BoardSettings Board;
  for (const ScriptBoardLine &L : S->BoardLines) {
    ASSERT_TRUE(ApplyBoardLine(Board, L.Text, &Error)) << Error;
  }
  EXPECT_TRUE(Board.DriveSecurity);
  // The text before the colon is the user password, the text after it the master password.
  EXPECT_EQ(Board.DriveUserPassword, "abc");
  EXPECT_EQ(Board.DriveMasterPassword, "MASTER");
  // 2 is the value of EfiResetShutdown in the UEFI reset types.
  EXPECT_EQ(Board.PendingReset, std::optional<uint8_t>(2));
  EXPECT_EQ(Board.RecoveryFolder, "RECOVERY");
  // The boot mode is read as hex even without a prefix: "12" gives 0x12, which is 18.
  EXPECT_EQ(Board.BootMode, std::optional<uint32_t>(0x12));
  EXPECT_TRUE(Board.TpmAbsent);
  EXPECT_TRUE(Board.Acpi10Only);
}

// A health line, the controller it names, and the two status numbers it should leave there. Nvme
// false means the LAN controller.
struct HealthLineCase {
  const char *Line;
  bool Nvme;
  uint32_t Status;
  // The status that a repair leads to: 0 is healthy, and any other number means that the trouble
  // stays.
  uint32_t AfterRepair;
};

TEST(ScriptTest, HealthLinesSetAControllersFirstStatus) {
  // "stuck" starts with the same status 1 as "repair-required". They differ only in what follows a
  // repair: 0 for the one that can be repaired, 1 again for the stuck one.
  const HealthLineCase Cases[] = {{"health nvme healthy", true, 0, 0},
                                  {"health nvme repair-required", true, 1, 0},
                                  {"health lan configuration-required", false, 2, 0},
                                  {"health lan failed", false, 3, 0},
                                  {"health nvme reconnect-required", true, 4, 0},
                                  {"health lan reboot-required", false, 5, 0},
                                  {"health nvme stuck", true, 1, 1}};
  for (const HealthLineCase &C : Cases) {
    BoardSettings Board;
    std::string Error;
    ASSERT_TRUE(ApplyBoardLine(Board, C.Line, &Error)) << C.Line << ": " << Error;
    const std::optional<DriverHealthSetting> &Set = C.Nvme ? Board.NvmeHealth : Board.LanHealth;
    // The controller that the line does not name must stay unset, not be given a healthy status.
    const std::optional<DriverHealthSetting> &Other = C.Nvme ? Board.LanHealth : Board.NvmeHealth;
    ASSERT_TRUE(Set) << C.Line;
    EXPECT_FALSE(Other) << C.Line;
    EXPECT_EQ(Set->Status, C.Status) << C.Line;
    EXPECT_EQ(Set->AfterRepair, C.AfterRepair) << C.Line;
  }
}

TEST(ScriptTest, ATextshotIsAStepOfItsOwnAtItsTime) {
  std::string Error;
  std::optional<Script> S = Script::Parse("wait 0.5\ntextshot prompt.txt\ntextshot\n", &Error);
  EXPECT_FALSE(S) << "a textshot needs a file name";
  EXPECT_EQ(Error.rfind("line 3: ", 0), 0u) << Error;
  S = Script::Parse("wait 0.5\ntextshot prompt.txt\n", &Error);
  ASSERT_TRUE(S) << Error;
  ASSERT_EQ(S->Steps.size(), 1u);
  EXPECT_EQ(S->Steps[0].What, ScriptStep::Kind::Textshot);
  EXPECT_EQ(S->Steps[0].Path, "prompt.txt");
  EXPECT_EQ(S->Steps[0].Time, Seconds(0.5));
}

// Board lines are checked while the script is parsed, so a mistake is reported with its line
// number before any setting is applied.
TEST(ScriptTest, ABadBoardLineIsAnErrorNamingItsLine) {
  // Drive security needs both passwords, so an empty part on either side of the colon is refused.
  // Words after a setting that takes none are refused too, as are unknown controllers and unknown
  // health states.
  for (const char *Line : {"board drive-security", "board drive-security abc:", "board drive-security :x",
                           "board pending-reset soon", "board recovery-folder", "board boot-mode 0xZZ",
                           "board tpm present", "board acpi-1.0 now", "board fly", "board health nvme",
                           "board health wifi healthy", "board health lan sick"}) {
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("F2\n") + Line + "\n", &Error)) << Line;
    EXPECT_EQ(Error.rfind("line 2: ", 0), 0u) << Error;
  }
}

// A sensor step is either a fixed value or a ramp, and both use the same fields.
TEST(ScriptTest, SensorStepsSetAValueOrARamp) {
  std::string Error;
  std::optional<Script> S = Script::Parse(
      "sensor cpu-temperature 60\nwait 2\nsensor cpu-temperature 35 to 85 over 50\nsensor memory-voltage 1350\n",
      &Error);
  ASSERT_TRUE(S.has_value()) << Error;
  ASSERT_EQ(S->Steps.size(), 3u);
  EXPECT_EQ(S->Steps[0].What, ScriptStep::Kind::Sensor);
  EXPECT_EQ(S->Steps[0].Sensor.Name, "cpu-temperature");
  EXPECT_EQ(S->Steps[0].Sensor.From, 60);
  // A plain value is stored as a ramp that goes nowhere: From and To are equal and it takes 0
  // seconds.
  EXPECT_EQ(S->Steps[0].Sensor.To, 60);
  EXPECT_EQ(S->Steps[0].Sensor.Seconds, 0);
  // The time is when the ramp starts. Its 50 seconds belong to the sensor and do not move the
  // script's clock, which only a wait does.
  EXPECT_EQ(S->Steps[1].Time, Seconds(2));
  EXPECT_EQ(S->Steps[1].Sensor.From, 35);
  EXPECT_EQ(S->Steps[1].Sensor.To, 85);
  EXPECT_EQ(S->Steps[1].Sensor.Seconds, 50);
  EXPECT_EQ(S->Steps[2].Sensor.Name, "memory-voltage");
}

TEST(ScriptTest, ABadSensorStepIsAnErrorNamingItsLine) {
  // Besides an unknown sensor and a missing value, a ramp must have both "over" and its seconds.
  // Negative values and a string of extra numbers are refused as well.
  for (const char *Line : {"sensor fan-speed 100", "sensor cpu-temperature", "sensor 3v3 1 to 2",
                           "sensor 5v 1 to 2 over", "sensor 12v -5", "sensor vcore 1 2 3 4 5"}) {
    std::string Error;
    EXPECT_FALSE(Script::Parse(std::string("wait 1\n") + Line + "\n", &Error).has_value()) << Line;
    EXPECT_EQ(Error.rfind("line 2: ", 0), 0u) << Error;
  }
}

}  // namespace
}  // namespace sim::testing
