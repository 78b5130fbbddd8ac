// Message boxes on the simulated console: their answers to the keys, their
// size from the message, their colours and buttons, the percentage bar,
// the footer, and the screen under them.
#include "engine/core/popups/MessageBox.h"

#include <string>

#include "engine/core/post/DriverEntry.h"
#include "engine/core/popups/KeyMap.h"
#include "engine/core/util/EngineUtil.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/engine/PopupTestSupport.h"

namespace engine::testing {
namespace {

// The full block character. The percentage tests count these cells to measure the bar.
constexpr CHAR16 kBlock = 0x2588;

// Turns a key name into the record an input action carries. The lookup result is dereferenced at
// once, so pass only names that KeyFromName knows.
KEY_RECORD RecordOf(const char *Name) {
  sim::KeyPress Key = *sim::KeyFromName(Name);
  KEY_RECORD Record = {};
  Record.ScanCode = Key.Scan;
  Record.UnicodeChar = Key.Char;
  Record.ShiftState = Key.Shift;
  return Record;
}

// Boxes are tested in two ways. MakeBox, Draw and Press drive one box object step by step, so its
// fields and cells can be checked in between. ShowAndWait runs the complete service on keys typed
// in advance and returns the answer.
class MessageBoxTest : public PopupTest {
 protected:
  // Destroys the boxes that MakeBox recorded, so a test must not destroy those itself. The post
  // state is a global and is set back here, or a test that changes it would affect the next one.
  void TearDown() override {
    for (MESSAGE_BOX_OBJECT *Box : m_boxes) {
      Object(Box)->Methods->Destroy(Object(Box), 1);
    }
    gPostState = POST_STATE_STARTING;
  }

  // The methods take a pointer to the base object, which is embedded in the box through its window
  // and control.
  static ENGINE_OBJECT *Object(MESSAGE_BOX_OBJECT *Box) { return &Box->Window.Control.Object; }

  // A box of the message, initialised and given its button kind as the
  // services do; the colour type and footer are filled before initialise.
  MESSAGE_BOX_OBJECT *MakeBox(EFI_STRING_ID Message, UINT8 Kind, UINT32 ColorType = 0, const CHAR16 *Footer = nullptr,
                              EFI_STRING_ID Title = kTitle) {
    MESSAGE_BOX_OBJECT *Box = nullptr;
    EXPECT_EQ(gMessageBoxMethods.Base.Create(reinterpret_cast<VOID **>(&Box)), EFI_SUCCESS);
    if (Box == nullptr) {
      return nullptr;
    }
    // The box is recorded before anything else is done with it, so TearDown destroys it even if a
    // later step fails.
    m_boxes.push_back(Box);
    Box->ColorType = ColorType;
    if (Footer != nullptr) {
      Box->Footer = DuplicateWideString(Footer);
    }
    // The statement is a member and outlives this call, but boxes share it: a second MakeBox in
    // the same test overwrites the statement of the first.
    BuildMessageBoxStatement(&m_statement, Title, Message, NULL);
    CONTROL_RECORD Record;
    BuildControlRecord(&Record, NULL, CONTROL_TYPE_NONE, &m_statement);
    EXPECT_EQ(Object(Box)->Methods->Initialize(Object(Box), &Record), EFI_SUCCESS);
    gMessageBoxMethods.SetButtonKind(Object(Box), Kind);
    return Box;
  }
  // Drawing goes to the screen buffer. Without the flush the simulated console would still show
  // the old cells to the checks that follow.
  VOID Draw(MESSAGE_BOX_OBJECT *Box) {
    EXPECT_EQ(Object(Box)->Methods->Draw(Object(Box)), EFI_SUCCESS);
    FlushScreenBuffer();
  }
  // The key handed to the box as the run loop hands it.
  EFI_STATUS Press(MESSAGE_BOX_OBJECT *Box, const char *Name) {
    INPUT_ACTION_OBJECT Input = {};
    Input.Methods = &gInputActionMethods;
    Input.Action.Kind = ACTION_KIND_KEY;
    Input.Action.Data.Key = RecordOf(Name);
    EFI_STATUS Status = Object(Box)->Methods->HandleAction(Object(Box), &Input);
    FlushScreenBuffer();
    return Status;
  }
  const CONTROL_OBJECT &Control(MESSAGE_BOX_OBJECT *Box) const { return Box->Window.Control; }
  int CellAttribute(UINT32 Column, UINT32 RowIndex) const { return Con->Cell(Column, RowIndex).Attribute; }

  // ShowMessageAndWait as the message box service runs it.
  UINT8 ShowAndWait(EFI_STRING_ID Message, UINT8 Kind) {
    MESSAGE_BOX_STATEMENT Statement;
    BuildMessageBoxStatement(&Statement, kTitle, Message, NULL);
    // ShowMessageAndWait needs the shared input object, and without it returns NO_ANSWER and draws
    // nothing. It is created for this one box and destroyed afterwards.
    EXPECT_EQ(CreateSharedInputObject(), EFI_SUCCESS);
    // 0xAA is not the index of a button, so an answer that was never written makes the test fail.
    UINT8 Answer = 0xAA;
    EXPECT_EQ(Run([&] { Answer = ShowMessageAndWait(&Statement, Kind); }), sim::HaltReason::None);
    DestroySharedInputObject();
    return Answer;
  }

 private:
  std::vector<MESSAGE_BOX_OBJECT *> m_boxes;
  MESSAGE_BOX_STATEMENT m_statement;
};

// An answer is the index of the selected button: 0 for the first and 1 for the second. Esc answers
// 1 in each kind tried here, even in the Ok box that has just one button, so there 1 can mean Esc
// alone.
TEST_F(MessageBoxTest, EveryButtonKindAnswersAsItsKeysSay) {
  struct Case {
    const char *What;
    UINT8 Kind;
    std::initializer_list<const char *> Keys;
    UINT8 Answer;
  } Cases[] = {
      {"Ok/Cancel: Enter", BUTTON_KIND_OK_CANCEL, {"Enter"}, 0},
      {"Ok/Cancel: Right, Enter", BUTTON_KIND_OK_CANCEL, {"Right", "Enter"}, 1},
      {"Ok/Cancel: Right, Left, Enter", BUTTON_KIND_OK_CANCEL, {"Right", "Left", "Enter"}, 0},
      {"Yes/No: Right, Enter", BUTTON_KIND_YES_NO, {"Right", "Enter"}, 1},
      {"Ok: Right, Enter", BUTTON_KIND_OK, {"Right", "Enter"}, 0},
      {"Ok: Esc", BUTTON_KIND_OK, {"Esc"}, 1},
      {"Yes/No: Esc", BUTTON_KIND_YES_NO, {"Esc"}, 1},
      {"Ok/Cancel, message left-aligned: Enter", 0x10 | BUTTON_KIND_OK_CANCEL, {"Enter"}, 0},
      {"Ok: letters change nothing", BUTTON_KIND_OK, {"a", "Enter"}, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // The keys are queued before the box runs, since ShowAndWait does not return until the box has
    // its answer.
    Type(C.Keys);
    EXPECT_EQ(ShowAndWait(kOneLine, C.Kind), C.Answer);
    EXPECT_EQ(M.Events().CurrentTpl(), TPL_APPLICATION);
    EXPECT_TRUE(Con->Keys().Empty()) << "the answer came with the last key";
  }
}

// The answer alone would not tell which key ended the box, so the simulated clock is checked as
// well. The Esc comes two seconds after the start; a box ended by one of the earlier Enter keys
// would return before EscAt.
TEST_F(MessageBoxTest, EnterInABoxWithoutButtonsAnswersNothingButEscDoes) {
  Type({"Enter", "Enter"}, 0.3);
  sim::Ticks EscAt = M.Now() + sim::Seconds(2);
  TypeKey(*sim::KeyFromName("Esc"), 2);
  EXPECT_EQ(ShowAndWait(kOneLine, BUTTON_KIND_NONE), 1);
  EXPECT_GE(M.Now(), EscAt) << "only the Esc ended the box";
}

// A box run to its answer from a notify function at TPL_CALLBACK.
struct NotifiedBox {
  UINT8 Answer = 0xAA;
  // 0 is not a level the notify function can run at, so it shows that the function did not get to
  // its end.
  EFI_TPL Exit = 0;
};
VOID EFIAPI BoxFromNotify(EFI_EVENT, VOID *Context) {
  auto *Result = static_cast<NotifiedBox *>(Context);
  MESSAGE_BOX_STATEMENT Statement;
  BuildMessageBoxStatement(&Statement, kTitle, kOneLine, NULL);
  // If the input object cannot be created, Answer keeps 0xAA and the test fails on that value.
  if (!EFI_ERROR(CreateSharedInputObject())) {
    Result->Answer = ShowMessageAndWait(&Statement, BUTTON_KIND_YES_NO);
    DestroySharedInputObject();
  }
  // RaiseTPL returns the level in force before the call, so raising and restoring at once is the
  // way to read the current level.
  Result->Exit = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Result->Exit);
}

// The box must get its keys at TPL_CALLBACK, where gBS->WaitForEvent is not allowed because it
// requires TPL_APPLICATION. Right and Enter choose "No", which is answer 1.
TEST_F(MessageBoxTest, ABoxRunFromACallbackLevelNotifyReadsKeysAndReturnsAtThatLevel) {
  NotifiedBox Result;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BoxFromNotify, &Result, &Event), EFI_SUCCESS);
  Type({"Right", "Enter"});
  EXPECT_EQ(Run([&] { gBS->SignalEvent(Event); }), sim::HaltReason::None);
  EXPECT_EQ(Result.Answer, 1);
  EXPECT_EQ(Result.Exit, TPL_CALLBACK);
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
  gBS->CloseEvent(Event);
}

// The screen is compared as well as the answer: a box drawn and then given up would also return
// NO_ANSWER, but would leave its traces.
TEST_F(MessageBoxTest, WithoutTheSharedInputObjectNoBoxIsShown) {
  MESSAGE_BOX_STATEMENT Statement;
  BuildMessageBoxStatement(&Statement, kTitle, kOneLine, NULL);
  std::string Before = Screen();
  EXPECT_EQ(ShowMessageAndWait(&Statement, BUTTON_KIND_OK), NO_ANSWER);
  EXPECT_EQ(Screen(), Before);
}

// Three lines, two frame rows and two blank rows make 7; buttons add a separator and their own
// row, which makes 9. On 25 rows the higher box starts at (25 - 9) / 2 = 8. Its text is on rows 10
// to 12, the separator on 14, the buttons on 15 and the bottom frame on 16.
TEST_F(MessageBoxTest, TheBoxIsAsHighAsTheMessageAndTheButtonsNeed) {
  MESSAGE_BOX_OBJECT *Plain = MakeBox(kThreeLines, BUTTON_KIND_NONE);
  EXPECT_EQ(Control(Plain).Height, 7);
  EXPECT_EQ(Control(Plain).Width, 11 + 4) << "the widest line, \"Second line\", and the frame";
  MESSAGE_BOX_OBJECT *WithButtons = MakeBox(kThreeLines, BUTTON_KIND_OK_CANCEL);
  EXPECT_EQ(Control(WithButtons).Height, 9);

  Draw(WithButtons);
  UINT32 Top = Control(WithButtons).Row;
  UINT32 Left = Control(WithButtons).Column;
  EXPECT_EQ(Top, (25u - 9) / 2);
  EXPECT_EQ(Con->Cell(Left, Top).Char, 0x250C);
  EXPECT_EQ(Con->Cell(Left, Top + 8).Char, 0x2514);
  EXPECT_EQ(FindRow("First line"), static_cast<int>(Top + 2));
  EXPECT_EQ(FindRow("Third line"), static_cast<int>(Top + 4));
  EXPECT_EQ(Con->Cell(Left, Top + 6).Char, 0x251C) << "the separator above the buttons";
  EXPECT_NE(Row(Top + 7).find("Ok"), std::string::npos);
  EXPECT_NE(Row(Top + 7).find("Cancel"), std::string::npos);
  EXPECT_NE(Row(Top).find(" Question "), std::string::npos) << "the title on the top frame";
}

// Sixty cells do not fit, so the width stops at the maximum and the text goes on in the next row.
// The two halves are looked for separately, and the whole text must not be found on any one row.
TEST_F(MessageBoxTest, ALongLineMakesABoxFortyFiveWideThatWrapsIt) {
  MESSAGE_BOX_OBJECT *Box = MakeBox(kSixtyCells, BUTTON_KIND_OK);
  EXPECT_EQ(Control(Box).Width, MESSAGE_BOX_MAX_WIDTH);
  EXPECT_EQ(Control(Box).Height, 2 + 4 + 2) << "two wrapped lines, frame and blank rows, buttons";
  Draw(Box);
  int First = FindRow("Sixty cells");
  int Last = FindRow("one row");
  ASSERT_GE(First, 0);
  EXPECT_EQ(Last, First + 1);
  EXPECT_EQ(FindRow(std::string(kSixtyCellText.begin(), kSixtyCellText.end())), -1);
}

// The low four bits of an attribute are the text colour and the high ones the background: 0x2F is
// white on green. Types 8 and 9 give the same 0x1F as type 0.
TEST_F(MessageBoxTest, TheColourTypeGivesTheWholeBoxItsAttribute) {
  struct Case {
    UINT32 ColorType;
    UINT8 Attribute;
  } Cases[] = {{0, 0x1F}, {1, 0x71}, {2, 0x1F}, {3, 0x2F}, {4, 0x4F}, {5, 0x4F},
               {6, 0x7F}, {7, 0x7F}, {8, 0x1F}, {9, 0x1F}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.ColorType);
    EXPECT_EQ(MessageBoxColorAttribute(C.ColorType), C.Attribute);
  }
  MESSAGE_BOX_OBJECT *Box = MakeBox(kOneLine, BUTTON_KIND_NONE, 3);
  Draw(Box);
  // This cell lies just inside the frame, in the blank row above the text, so it shows that the
  // background is filled and not just the text coloured.
  EXPECT_EQ(CellAttribute(Control(Box).Column + 1, Control(Box).Row + 1), 0x2F);
  EXPECT_EQ(AttributeOf("Proceed?"), 0x2F) << "the message in the box's colours";
}

// The first button is selected from the start. Right on the last button is still answered with
// EFI_SUCCESS, but the selection stays where it is and does not wrap around.
TEST_F(MessageBoxTest, TheSelectedButtonIsHighlighted) {
  MESSAGE_BOX_OBJECT *Box = MakeBox(kOneLine, BUTTON_KIND_YES_NO);
  Draw(Box);
  EXPECT_EQ(AttributeOf("Yes"), ATTRIBUTE_HIGHLIGHT);
  EXPECT_EQ(AttributeOf("No"), 0x1F);
  EXPECT_EQ(Press(Box, "Right"), EFI_SUCCESS);
  EXPECT_EQ(Box->SelectedButton, 1);
  EXPECT_EQ(AttributeOf("Yes"), 0x1F);
  EXPECT_EQ(AttributeOf("No"), ATTRIBUTE_HIGHLIGHT);
  EXPECT_EQ(Press(Box, "Right"), EFI_SUCCESS);
  EXPECT_EQ(Box->SelectedButton, 1) << "there is no third";
}

// The box is built by hand because MakeBox has no way to pass custom buttons. Their ids and count
// are filled in before Initialize, and the button kind is set after it, in the same order as
// MakeBox does.
TEST_F(MessageBoxTest, CustomButtonsShareTheWidthAndTheArrowsStopAtTheEnds) {
  MESSAGE_BOX_OBJECT *Box = nullptr;
  ASSERT_EQ(gMessageBoxMethods.Base.Create(reinterpret_cast<VOID **>(&Box)), EFI_SUCCESS);
  const UINT16 Ids[] = {kCustomFirst, kCustomFirst + 1, kCustomFirst + 2};
  Box->CustomButtonIds = static_cast<UINT16 *>(AllocateCopyPool(sizeof(Ids), Ids));
  Box->CustomButtonCount = 3;
  MESSAGE_BOX_STATEMENT Statement;
  BuildMessageBoxStatement(&Statement, kTitle, kSixtyCells, NULL);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_NONE, &Statement);
  ASSERT_EQ(Object(Box)->Methods->Initialize(Object(Box), &Record), EFI_SUCCESS);
  gMessageBoxMethods.SetButtonKind(Object(Box), BUTTON_KIND_CUSTOM);
  // The callback gets two targets and the test checks both: the byte in Holder and the Answer
  // field of the record. Each starts as NO_ANSWER, so it is clear that the arrow keys report
  // nothing and Enter does.
  ANSWER_RECORD Answer = {ANSWER_RECORD_KIND, static_cast<UINT32>(sizeof(ANSWER_RECORD)), NO_ANSWER, {}};
  UINT8 Holder = NO_ANSWER;
  Object(Box)->Methods->SetCallback(Object(Box), &Holder, StoreAnswerCallback, &Answer);
  Draw(Box);
  EXPECT_EQ(AttributeOf("Retry"), ATTRIBUTE_HIGHLIGHT);
  EXPECT_EQ(AttributeOf("Stop"), 0x1F);
  // Each text is centred in its third of the width.
  int ButtonRow = FindRow("Retry");
  EXPECT_EQ(FindRow("Skip"), ButtonRow);
  EXPECT_EQ(FindRow("Stop"), ButtonRow);

  Press(Box, "Left");
  EXPECT_EQ(Box->SelectedButton, 0);
  // Four presses are more than three buttons need: the selection goes 1, 2 and then stays at 2.
  for (int K = 0; K < 4; K++) {
    Press(Box, "Right");
  }
  EXPECT_EQ(Box->SelectedButton, 2);
  EXPECT_EQ(AttributeOf("Stop"), ATTRIBUTE_HIGHLIGHT);
  EXPECT_EQ(Holder, NO_ANSWER);
  Press(Box, "Enter");
  EXPECT_EQ(Holder, 2);
  EXPECT_EQ(Answer.Answer, 2);
  // This box is not in the fixture's list, so TearDown would not destroy it.
  Object(Box)->Methods->Destroy(Object(Box), 1);
}

// The count is the percentage divided by three and rounded up: 1 gives 1, 50 gives 17 and 99 gives
// 33. At 100 the rule would give 34, but the bar fills all 43 columns between the frames. Values
// above 100 are shown as 100, as the 250 case checks.
TEST_F(MessageBoxTest, ThePercentageBarFillsOneBlockForEveryThreePercentOnAFortyFiveColumnBox) {
  struct Case {
    UINT64 Percentage;
    int Blocks;
    const char *Text;
  } Cases[] = {{0, 0, "0%"}, {1, 1, "1%"}, {50, 17, "50%"}, {99, 33, "99%"}, {100, 43, "100%"}, {250, 43, "100%"}};
  MESSAGE_BOX_OBJECT *Box = MakeBox(kSixtyCells, BUTTON_KIND_PERCENTAGE, 0, u"Please wait");
  ASSERT_EQ(Control(Box).Width, 45);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Percentage);
    // One box is drawn again for each value, as a caller showing progress would do. The text
    // stands two rows above the bottom frame and the bar one row above it.
    Box->Percentage = C.Percentage;
    Draw(Box);
    UINT32 Bottom = Control(Box).Row + Control(Box).Height - 1;
    EXPECT_EQ(CountChar(Bottom - 1, kBlock), C.Blocks);
    EXPECT_NE(Row(Bottom - 2).find(C.Text), std::string::npos);
    EXPECT_NE(Row(Bottom).find("Please wait"), std::string::npos) << "the footer on the bottom frame";
    // At 0 the first column holds no block, so there is no block colour to check.
    if (C.Blocks != 0) {
      EXPECT_EQ(CellAttribute(Control(Box).Column + 1, Bottom - 1), 0x13) << "blocks in the box background";
    }
  }
  // Column 0 and column 44 of the box are the frame, so 43 is the last column the bar can reach.
  EXPECT_EQ(Con->Cell(Control(Box).Column + 43, Control(Box).Row + Control(Box).Height - 2).Char, kBlock)
      << "at 100 the row is full up to the frame";
}

// The footer is 13 characters long and wider than the message, so it sets the width: 13 + 8 = 21.
TEST_F(MessageBoxTest, ABoxWithoutButtonsShowsItsFooterOnTheBottomFrame) {
  MESSAGE_BOX_OBJECT *Box = MakeBox(kOneLine, BUTTON_KIND_NONE, 0, u"Press any key");
  EXPECT_EQ(Control(Box).Width, std::u16string(u"Press any key").size() + 8);
  Draw(Box);
  EXPECT_NE(Row(Control(Box).Row + Control(Box).Height - 1).find(" Press any key "), std::string::npos);

  // Too wide a footer for the box is cut with "...".
  MESSAGE_BOX_OBJECT *Narrow = MakeBox(kOneLine, BUTTON_KIND_NONE, 0, nullptr);
  // The footer is set after MakeBox has initialised the box. The width was then worked out without
  // it, which is how the footer comes to be too wide.
  Narrow->Footer = DuplicateWideString(u"A footer far wider than the box");
  Draw(Narrow);
  UINT32 Bottom = Control(Narrow).Row + Control(Narrow).Height - 1;
  EXPECT_NE(Row(Bottom).find("..."), std::string::npos);
  EXPECT_EQ(Row(Bottom).find("wider than the box"), std::string::npos);
}

// String id 999 has no text here. The title must be an empty string and not a null pointer, and
// the box must still draw its message.
TEST_F(MessageBoxTest, AMissingTitleGivesAnEmptyTitleNotAFailure) {
  MESSAGE_BOX_OBJECT *Box = MakeBox(kOneLine, BUTTON_KIND_OK, 0, nullptr, 999);
  ASSERT_NE(Box->Window.Title, nullptr);
  EXPECT_EQ(Box->Window.Title[0], 0);
  Draw(Box);
  EXPECT_GE(FindRow("Proceed?"), 0);
}

// High nibble 0 centres the message, 1 puts it at the left and 2 at the right. "Proceed?" has 8
// cells in a box of 45: centred it starts at (45 - 2 - 8) / 2 + 1 = 18, at the left at 1 behind
// the frame, and at the right at 36, so that it ends at 43 before the frame.
TEST_F(MessageBoxTest, TheHighNibbleOfTheKindAlignsTheMessage) {
  struct Case {
    UINT8 Kind;
    int Offset;  // of the message from the box's left column
  } Cases[] = {{0x00 | BUTTON_KIND_OK, (45 - 2 - 8) / 2 + 1}, {0x10 | BUTTON_KIND_OK, 1}, {0x20 | BUTTON_KIND_OK, 45 - 1 - 8}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Kind);
    // The boxes of earlier cases are not destroyed until TearDown and their text stays on the
    // screen. Without clearing, ColumnOf could find the old message.
    ClearScreen();
    // A wide box for a short message: the sixty-cell title sets the width.
    MESSAGE_BOX_OBJECT *Box = MakeBox(kOneLine, C.Kind, 0, nullptr, kSixtyCells);
    ASSERT_EQ(Control(Box).Width, 45);
    Draw(Box);
    EXPECT_EQ(ColumnOf("Proceed?"), Control(Box).Column + C.Offset);
  }
}

TEST_F(MessageBoxTest, InThePostStateOfTheGraphicalSetupTheScreenUnderTheBoxComesBack) {
  // The screen needs some content before the box comes; on an empty one, restoring it and merely
  // clearing it would look the same.
  DrawScreenText(0, 12, u"What was on the screen before the box came", 0x07);
  MarkAllRowsDirty();
  FlushScreenBuffer();
  std::string Before = Screen();

  // The post state decides whether the screen is put back, so it is set before the box runs. Esc
  // ends both boxes with answer 1, which leaves the state as the difference between the two runs.
  gPostState = POST_STATE_GRAPHICAL;
  Type({"Esc"}, 0.5);
  EXPECT_EQ(ShowAndWait(kThreeLines, BUTTON_KIND_OK_CANCEL), 1);
  EXPECT_EQ(Screen(), Before);

  // In other states the box is left for whoever draws next.
  gPostState = POST_STATE_BOOT_FLOW;
  Type({"Esc"}, 0.5);
  EXPECT_EQ(ShowAndWait(kThreeLines, BUTTON_KIND_OK_CANCEL), 1);
  EXPECT_GE(FindRow("Second line"), 0);
}

// Uses a plain popup window, without the message box on top. The size set is that of the body: six
// rows starting at (25 - 6) / 2 = 9. The bands lie outside it, with the title on row 8 under the
// frame on row 7, and the help on rows 15 and 16 above the frame on row 17.
TEST_F(MessageBoxTest, ABandedWindowPutsItsTitleAboveAndItsHelpBelowTheBody) {
  POPUP_WINDOW_OBJECT *Window = nullptr;
  ASSERT_EQ(gPopupWindowMethods.Create(reinterpret_cast<VOID **>(&Window)), EFI_SUCCESS);
  ENGINE_OBJECT *Object = &Window->Control.Object;
  IFR_SUBTITLE_STATEMENT Statement;
  BuildSubtitleStatement(&Statement, kTitle);
  CONTROL_RECORD Record;
  BuildControlRecord(&Record, NULL, CONTROL_TYPE_NONE, &Statement);
  ASSERT_EQ(Object->Methods->Initialize(Object, &Record), EFI_SUCCESS);
  EXPECT_TRUE(Window->Initialized);
  Window->Title = DuplicateWideString(u"Boot Device");
  // The line break splits the help into two rows. The second is longer than the 30 columns set
  // below, so it has to be cut.
  Window->Help = DuplicateWideString(u"Choose one\r\nThis help line is much too wide for the window");
  Window->Banded = TRUE;
  Window->Frame = TRUE;
  Object->Methods->SetSize(Object, 30, 6);
  Object->Methods->SetColors(Object, 0x0F, 0x10);
  ASSERT_EQ(Object->Methods->Draw(Object), EFI_SUCCESS);
  FlushScreenBuffer();

  UINT32 Top = Window->Control.Row;
  UINT32 Left = Window->Control.Column;
  EXPECT_EQ(Top, (25u - 6) / 2);
  EXPECT_EQ(FindRow(" Boot Device "), static_cast<int>(Top - 1));
  EXPECT_EQ(Con->Cell(Left, Top - 2).Char, 0x250C) << "the outer frame starts above the title";
  EXPECT_EQ(FindRow("Choose one"), static_cast<int>(Top + 6));
  EXPECT_EQ(FindRow("..."), static_cast<int>(Top + 7)) << "a help line too wide is cut";
  EXPECT_EQ(Con->Cell(Left, Top + 8).Char, 0x2514) << "the outer frame ends under the help";
  // The two colours passed to SetColors are combined: text 0x0F and background 0x10 give 0x1F.
  EXPECT_EQ(CellAttribute(Left + 1, Top + 1), 0x1F);
  // The window was created here and not by MakeBox, so the test has to destroy it itself.
  Object->Methods->Destroy(Object, 1);
}

}  // namespace
}  // namespace engine::testing
