// Icon buttons: the two click zones, the keys, the looks by state and the
// label's text from the value.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/SimpleTextIn.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/IconButton.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/ValueText.h"

namespace toolkit::testing {
namespace {

// Drives icon buttons by calling their handlers directly and by key presses that travel through
// the application, then checks the events, colours and sizes that come out. The five backgrounds
// differ from each other, and so do the five text colours, so a mixed-up look cannot pass. Record
// collects the events in the global gCalls, which SetUp empties and the table tests empty again
// before each step. MakeButton gives its buttons property lists that the fixture owns, because
// they must stay alive after the call.
constexpr UINT32 kNormalBackground = 0xFF202020;
constexpr UINT32 kFocusedBackground = 0xFF3A5F8A;
constexpr UINT32 kHoveredBackground = 0xFF505050;
constexpr UINT32 kHoveredFocusedBackground = 0xFF6A8FBA;
constexpr UINT32 kDisabledBackground = 0xFF101010;
constexpr UINT32 kNormalText = 0xFFC0C0C0;
constexpr UINT32 kFocusedText = 0xFFFFFFFF;
constexpr UINT32 kDisabledText = 0xFF606060;
constexpr UINT32 kHoveredText = 0xFFFFFF00;
constexpr UINT32 kHoveredFocusedText = 0xFF00FFFF;

struct Call {
  UINT32 Event;
  UINTN Part;
};
std::vector<Call> gCalls;
VOID Record(VOID *, UINT32 Event, UINTN Argument) { gCalls.push_back({Event, Argument}); }
// Only the address counts: it is a context other than 0 and -1, without which a button sends no
// events.
int gContext = 0;

// A list of 32-bit properties (all the looks' colours are 32-bit).
struct Property32 {
  // The value stands right behind the header, where a record's data is looked for.
  PROPERTY_RECORD Header;
  UINT32 Value;
};

class IconButtonTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    gCalls.clear();
    Focus = GetPointerDispatcher()->FocusManager();
    // The focus manager may be listening already. A second slot would hand it each key twice, so
    // one is taken only if the search finds none.
    bool Listening = false;
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
  }
  void TearDown() override {
    // A negative slot means that this fixture took none, and a listener that was there before must
    // stay.
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  static VOID *Text(const char16_t *Title) {
    // The size counts the terminating zero: u"SATA" needs 5 characters, 10 bytes.
    size_t Size = (std::char_traits<char16_t>::length(Title) + 1) * sizeof(char16_t);
    VOID *Copy = AllocateZeroPool(Size);
    std::memcpy(Copy, Title, Size);
    return Copy;
  }
  // A 400 x 40 button with a fixed label and every look's colours.
  CIconButton *MakeButton(const char16_t *Title, VOID *Context = &gContext) {
    CIconButton *Button = CIconButton::Create(Content());
    Button->DropReference();
    std::vector<Property32> Props = {
        {{PROPERTY_WIDTH, 4, NULL}, 400},
        {{PROPERTY_HEIGHT, 4, NULL}, 40},
        {{PROPERTY_BACKGROUND_COLOR, 4, NULL}, kNormalBackground},
        {{336, 4, NULL}, kFocusedBackground},
        {{337, 4, NULL}, kHoveredBackground},
        {{338, 4, NULL}, kHoveredFocusedBackground},
        {{339, 4, NULL}, kDisabledBackground},
        {{PROPERTY_TEXT_COLOR, 4, NULL}, kNormalText},
        {{314, 4, NULL}, kFocusedText},
        {{315, 4, NULL}, kDisabledText},
        {{316, 4, NULL}, kHoveredText},
        {{317, 4, NULL}, kHoveredFocusedText},
        {{PROPERTY_LABEL_AUTO_SIZE, 1, NULL}, 0},
    };
    // The records are linked only once the vector is complete, since growing it would move them
    // and leave the Next pointers behind.
    for (size_t K = 0; K + 1 < Props.size(); K++) {
      Props[K].Header.Next = &Props[K + 1].Header;
    }
    // Moving a vector keeps its elements where they are, so the links stay valid here and when
    // Lists itself grows. A copy would hold links into the old records.
    Lists.push_back(std::move(Props));
    Button->ApplyProperties(&Lists.back()[0].Header);
    Button->SetValueType(VALUE_TYPE_TEXT);
    Button->SetValue(Text(Title), 0);
    Button->SetCallback(Record, Context);
    Button->SetState(CONTROL_STATE_NORMAL);
    Button->RegisterFocusable();
    return Button;
  }
  void PressKey(UINT16 Scan, CHAR16 Char = 0) {
    sim::KeyPress Key;
    Key.Scan = Scan;
    Key.Char = Char;
    // The press waits in the queue until the passes run, so its events are in gCalls when this
    // returns.
    Con.Keys().Push(Key);
    RunPasses(2);
  }

  // The buttons keep their lists.
  std::vector<std::vector<Property32>> Lists;
  CFocusManager *Focus = nullptr;
  INTN OwnSlot = -1;
};

TEST_F(IconButtonTest, TheRight22PixelsAreTheBadgeZoneAndTheRestIsTheButton) {
  CIconButton *Button = MakeButton(u"SATA");
  const INT32 W = Button->ContentView()->GetWidth();
  const INT32 H = Button->ContentView()->GetHeight();
  ASSERT_EQ(W, 400);
  // At a width of 400 the badge starts at x 378: 377 is still the button. The right and bottom
  // edges, x 400 and y H, belong to the badge, while row 0 and row H + 1 fall to the button.
  struct Case {
    INT32 X, Y;
    UINTN Part;
  } Cases[] = {
      {W - 23, 10, ICON_BUTTON_PART_BUTTON}, {W - 22, 10, ICON_BUTTON_PART_BADGE}, {W, H, ICON_BUTTON_PART_BADGE},
      {W - 10, 0, ICON_BUTTON_PART_BUTTON},  {W - 10, H + 1, ICON_BUTTON_PART_BUTTON}, {5, 20, ICON_BUTTON_PART_BUTTON},
  };
  for (const Case &C : Cases) {
    gCalls.clear();
    Button->OnClick(C.X, C.Y, 0, Button->GetView());
    ASSERT_EQ(gCalls.size(), 1u) << C.X << " " << C.Y;
    EXPECT_EQ(gCalls[0].Event, EVENT_ACTIVATE);
    EXPECT_EQ(gCalls[0].Part, C.Part) << C.X << " " << C.Y;
  }
}

TEST_F(IconButtonTest, ADisabledButtonIgnoresClicksAndHover) {
  CIconButton *Button = MakeButton(u"USB");
  Button->SetState(CONTROL_STATE_DISABLED);
  Button->OnClick(10, 10, 0, Button->GetView());
  // At x 395 this would be the badge, so both zones are tried.
  Button->OnClick(395, 10, 0, Button->GetView());
  Button->OnHoverEnter(10, 10, 0, Button->GetView());
  EXPECT_TRUE(gCalls.empty());
  EXPECT_FALSE(Button->IsHovered());
  EXPECT_EQ(Button->CurrentLook(), LOOK_DISABLED);
}

TEST_F(IconButtonTest, AContextOfZeroOrMinusOneGetsNoEvent) {
  // Both zones and Activate are tried with each context, and the calls of both rounds are counted
  // together after the loop.
  for (VOID *Context : {(VOID *)nullptr, (VOID *)(UINTN)-1}) {
    CIconButton *Button = MakeButton(u"LAN", Context);
    Button->OnClick(10, 10, 0, Button->GetView());
    Button->OnClick(395, 10, 0, Button->GetView());
    Button->Activate();
  }
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(IconButtonTest, EnterDoesNothingDeleteIsTheBadgeAndF4TheButton) {
  CIconButton *Button = MakeButton(u"Item 1");
  // Keys go to the focused view, so the button must have the focus before the first press.
  GetApplication()->BroadcastSetFocus(Button->GetView());
  RunPasses(1);
  ASSERT_TRUE(Button->IsFocused());
  struct Case {
    const char *Key;
    UINT16 Scan;
    CHAR16 Char;
    std::vector<UINTN> Parts;
  } Cases[] = {
      {"Enter", SCAN_NULL, CHAR_CARRIAGE_RETURN, {}},
      {"Delete", SCAN_DELETE, 0, {ICON_BUTTON_PART_BADGE}},
      {"F4", SCAN_F4, 0, {ICON_BUTTON_PART_BUTTON}},
  };
  for (const Case &C : Cases) {
    gCalls.clear();
    PressKey(C.Scan, C.Char);
    // All parts are collected, not just the first, so an event too many fails as well as a missing
    // one.
    std::vector<UINTN> Parts;
    for (const Call &Made : gCalls) {
      EXPECT_EQ(Made.Event, EVENT_ACTIVATE);
      Parts.push_back(Made.Part);
    }
    EXPECT_EQ(Parts, C.Parts) << C.Key;
  }
}

TEST_F(IconButtonTest, EachStateShowsItsLookFromTheTable) {
  CIconButton *Button = MakeButton(u"Item 2");
  CView *View = Button->GetView();
  CView *Label = Button->Label()->GetView();
  struct Case {
    const char *State;
    // The steps build on each other and must run in this order: hover, then focus on top of it,
    // then the pointer leaves while the focus stays, then the focus goes. The leaving point, x
    // 500, lies outside the 400 pixel button.
    std::function<void()> Enter;
    UINTN Look;
    UINT32 Background, Text;
  } Cases[] = {
      {"normal", [] {}, LOOK_NORMAL, kNormalBackground, kNormalText},
      {"hovered", [&] { Button->OnHoverEnter(10, 10, 0, View); }, LOOK_HOVERED, kHoveredBackground, kHoveredText},
      {"hovered and focused", [&] { Button->OnFocusGained(); }, LOOK_HOVERED_FOCUSED, kHoveredFocusedBackground,
       kHoveredFocusedText},
      {"focused", [&] { Button->OnHoverLeave(500, 10, 0, View); }, LOOK_FOCUSED, kFocusedBackground, kFocusedText},
      {"normal again", [&] { Button->OnFocusLost(); }, LOOK_NORMAL, kNormalBackground, kNormalText},
      {"disabled", [&] { Button->SetState(CONTROL_STATE_DISABLED); }, LOOK_DISABLED, kDisabledBackground,
       kDisabledText},
  };
  for (const Case &C : Cases) {
    C.Enter();
    EXPECT_EQ(Button->CurrentLook(), C.Look) << C.State;
    EXPECT_EQ(View->GetBackgroundColor(), C.Background) << C.State;
    EXPECT_EQ(Label->GetForegroundColor(), C.Text) << C.State;
  }
}

TEST_F(IconButtonTest, TheLabelShowsTheValueAndAnUnknownTypeShowsNothing) {
  CIconButton *Button = MakeButton(u"Middle");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Button->Label()->Text())), u"Middle");
  // With type 0 the new value is not shown: the label holds an empty string rather than null,
  // while the button's own text is null.
  Button->SetValueType(0);
  Button->SetValue(Text(u"ignored"), 0);
  ASSERT_NE(Button->Label()->Text(), nullptr);
  EXPECT_EQ(Button->Label()->Text()[0], 0);
  EXPECT_EQ(Button->Text(), nullptr);
}

TEST_F(IconButtonTest, AnAutoSizedLabelWithAnIconSizesTheButton) {
  // Built by hand, since MakeButton turns automatic sizing off and fixes the width at 400.
  CIconButton *Button = CIconButton::Create(Content());
  Button->DropReference();
  struct {
    PROPERTY_RECORD Header;
    UINT8 Value;
  } Layout = {{PROPERTY_ICON_LAYOUT, 1, NULL}, ICON_LAYOUT_ICON_LEFT};
  struct {
    PROPERTY_RECORD Header;
    INT32 Value;
  } IconSize = {{PROPERTY_ICON_SIZE, 4, &Layout.Header}, 16};
  // The list was built from its tail, so this last record is the head: icon, then icon size, then
  // layout.
  struct {
    PROPERTY_RECORD Header;
    UINT16 Value;
  } Icon = {{PROPERTY_FIRST_ICON_ID, 2, &IconSize.Header}, 602};
  Button->ApplyProperties(&Icon.Header);
  Button->SetValueType(VALUE_TYPE_TEXT);
  Button->SetValue(Text(u"Storage"), 0);
  // The label's width depends on the font, so it is measured and the button is checked relative to
  // it.
  const INT32 LabelWidth = Button->Label()->GetView()->GetWidth();
  EXPECT_GT(LabelWidth, 0);
  // Of the 9 extra pixels 2 lie before the icon and 5 between the icon and the extra view, which
  // starts at 2 + 16 + 5 = 23; that leaves 2 over.
  EXPECT_EQ(Button->GetView()->GetWidth(), LabelWidth + 16 + 9);
  EXPECT_EQ(Button->IconView()->GetX(), 2);
  EXPECT_EQ(Button->GetExtraView()->GetX(), 2 + 16 + 5);
}

}  // namespace
}  // namespace toolkit::testing
