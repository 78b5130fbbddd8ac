// The horizontal list as a tab strip, and the setup frame around it.
#include <string>
#include <vector>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/HorizontalListContainer.h"
#include "toolkit/controls/KovaSetupPageContainer.h"
#include "toolkit/controls/MenuItem.h"
#include "toolkit/controls/ScrollBar.h"

namespace toolkit::testing {
namespace {

// Checks a strip of eight items, alone or inside a setup frame with a page of two rows: where the
// focus goes, how far the strip slides and what is reported outwards. Control callbacks are
// collected in Calls, while events that climb out of the strip or frame arrive at a recorder on
// the outer view. Slides advance only when a test moves the simulated clock and runs passes, so a
// position is read after Settle.
struct CALL {
  int Context;
  UINT32 Event;
  UINTN Argument;
};
std::vector<CALL> Calls;
// Each control gets the address of one entry as its context, and the entry's value tells who
// called: 0 to 7 are the strip's items, 10 and 11 the page's rows, 15 the frame.
int Contexts[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
VOID Record(VOID *Context, UINT32 Event, UINTN Argument) {
  Calls.push_back({*static_cast<int *>(Context), Event, Argument});
}

class RecordingContainer : public CComponent {
 public:
  // The view holds the recorder after the local reference is dropped, so the returned pointer is
  // good for as long as the view keeps it.
  static RecordingContainer *Attach(CView *View) {
    auto *Recorder = new RecordingContainer();
    View->SetController(Recorder);
    Recorder->DropReference();
    return Recorder;
  }
  // Records the code and does not pass the event on, so it goes no further up.
  VOID HandleEvent(UINT32 Code) override { Events.push_back(Code); }
  std::vector<UINT32> Events;
};

class TabStripTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    Focus = GetPointerDispatcher()->FocusManager();
    // The focus manager may already be a key listener. A slot is taken only if it is not, since a
    // second entry would register it twice.
    bool Listening = false;
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
    Outer = MakeView(Content(), 0, 0, 1024, 768);
    Above = RecordingContainer::Attach(Outer);
    Calls.clear();
  }
  void TearDown() override {
    // Gives back only a slot that SetUp took itself; -1 means it took none.
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  // Eight items 150 px wide, spacing 10, in a 600-px window.
  CHorizontalListContainer *MakeStrip(CView *Parent, std::initializer_list<std::pair<UINT32, UINT8>> Bytes = {}) {
    CHorizontalListContainer *List = CHorizontalListContainer::Create(Parent);
    List->DropReference();
    List->GetView()->SetX(10);
    List->GetView()->SetWidth(600);
    List->GetView()->SetHeight(40);
    for (int I = 0; I < 8; I++) {
      CMenuItem *Item = CMenuItem::Create(List->GetExtraView());
      Item->DropReference();
      Item->GetView()->SetWidth(150);
      Item->GetView()->SetHeight(40);
      Item->SetFocusable(TRUE);
      Item->SetState(CONTROL_STATE_NORMAL);
      Item->SetCallback(Record, &Contexts[I]);
      Item->RegisterFocusable();
      Items.push_back(Item);
    }
    struct RECORD4 {
      PROPERTY_RECORD Header;
      INT32 Value;
    };
    // The records form a chain: start offset, then spacing, then one record for each flag in
    // Bytes. They are static, so the chain outlives this call.
    static RECORD4 Spacing, Offset;
    Spacing = {{PROPERTY_STRIP_SPACING, 4, NULL}, 10};
    Offset = {{PROPERTY_STRIP_START_OFFSET, 4, &Spacing.Header}, 0};
    static std::vector<std::pair<PROPERTY_RECORD, UINT8>> Flags;
    Flags.clear();
    // The chain holds pointers into this vector. Without the reserve a later push could move the
    // elements and leave the Next pointers dangling.
    Flags.reserve(Bytes.size());
    PROPERTY_RECORD *Last = &Spacing.Header;
    for (const auto &B : Bytes) {
      Flags.push_back({{B.first, 1, NULL}, B.second});
      Last->Next = &Flags.back().first;
      Last = &Flags.back().first;
    }
    List->ApplyProperties(&Offset.Header);
    return List;
  }
  CView *Focused() {
    CView *View = NULL;
    Focus->Query(FOCUS_QUERY_FOCUSED, &View);
    return View;
  }
  // Runs 150 ms of simulated time in steps of 10 ms with a pass after each, because a slide needs
  // both the time and the passes to reach its end.
  void Settle() {
    for (int I = 0; I < 15; I++) {
      M.AdvanceBy(10 * sim::kTicksPerMillisecond);
      RunPasses(1);
    }
  }

  CFocusManager *Focus = nullptr;
  INTN OwnSlot = -1;
  CView *Outer = nullptr;
  RecordingContainer *Above = nullptr;
  std::vector<CMenuItem *> Items;
};

TEST_F(TabStripTest, ItemsStandSideBySideAndTheFocusedOneSlidesIntoView) {
  CHorizontalListContainer *List = MakeStrip(Outer);
  for (int I = 0; I < 8; I++) {
    EXPECT_EQ(Items[I]->GetView()->GetX(), 160 * I) << I;
  }
  CView *Strip = List->GetExtraView();
  GetApplication()->BroadcastSetFocus(Items[1]->GetView());
  // Item 2 ends at 320 + 150 = 470, inside the 600-px window, so the strip stays where it is.
  EXPECT_TRUE(List->HandleAction(ACTION_RIGHT));
  EXPECT_EQ(Focused(), Items[2]->GetView());
  EXPECT_FALSE(List->Animation().IsActive()) << "a fully visible item needs no slide";
  EXPECT_TRUE(List->HandleAction(ACTION_RIGHT));
  EXPECT_EQ(Focused(), Items[3]->GetView());
  M.AdvanceBy(10 * sim::kTicksPerMillisecond);
  RunPasses(1);
  Settle();
  // Item 3 ends at 480 + 150 = 630. Moved by -40 it ends at 590, which leaves the 10-px margin
  // before the window's edge at 600.
  EXPECT_EQ(Strip->GetX(), -40);
  GetApplication()->BroadcastSetFocus(Items[7]->GetView());
  EXPECT_TRUE(List->HandleAction(ACTION_RIGHT));
  EXPECT_EQ(Focused(), Items[0]->GetView()) << "wraps";
  Settle();
  EXPECT_EQ(Strip->GetX(), 10) << "the first item at the margin";
}

TEST_F(TabStripTest, WithoutWrapOnlyLeftIsHandedOn) {
  CHorizontalListContainer *List = MakeStrip(Outer, {{PROPERTY_NO_WRAP, 1}});
  GetApplication()->BroadcastSetFocus(Items[0]->GetView());
  // Drops what the focus change itself sent up, so only the effect of the key is left.
  Above->Events.clear();
  EXPECT_FALSE(List->HandleAction(ACTION_LEFT));
  // At the first item the strip refuses the key and sends the event to its parent. At the last
  // item it refuses the key too but sends nothing.
  EXPECT_EQ(Above->Events, std::vector<UINT32>{EVENT_MOVE_LEFT});
  GetApplication()->BroadcastSetFocus(Items[7]->GetView());
  Above->Events.clear();
  EXPECT_FALSE(List->HandleAction(ACTION_RIGHT));
  EXPECT_TRUE(Above->Events.empty());
}

TEST_F(TabStripTest, ActivateOnFocusActivatesOnMovesButNotOnHomeOrEnd) {
  CHorizontalListContainer *List = MakeStrip(Outer, {{PROPERTY_ACTIVATE_ON_FOCUS, 1}});
  GetApplication()->BroadcastSetFocus(Items[2]->GetView());
  struct Case {
    UINT32 Action;
    int Focused;
    bool Activated;
  } Cases[] = {{ACTION_RIGHT, 3, true}, {ACTION_LEFT, 2, true}, {ACTION_END, 7, false}, {ACTION_HOME, 0, false}};
  for (const Case &C : Cases) {
    Calls.clear();
    EXPECT_TRUE(List->HandleAction(C.Action));
    EXPECT_EQ(Focused(), Items[C.Focused]->GetView()) << C.Action;
    bool Activated = false;
    for (const CALL &Call : Calls) {
      // The context is compared too, so only an activation of the newly focused item counts.
      Activated |= Call.Event == EVENT_ACTIVATE && Call.Context == C.Focused;
    }
    EXPECT_EQ(Activated, C.Activated) << C.Action;
  }
}

TEST_F(TabStripTest, NavigationEventsOfTheItemsActLikeTheKeys) {
  MakeStrip(Outer);
  GetApplication()->BroadcastSetFocus(Items[4]->GetView());
  // Posted at the item's view, the event has to climb to the strip, which then moves the focus.
  // The key below takes the other way in, through the focus manager.
  Items[4]->GetView()->PostEvent(EVENT_MOVE_RIGHT);
  EXPECT_EQ(Focused(), Items[5]->GetView());
  Focus->OnKey(ACTION_LEFT);
  EXPECT_EQ(Focused(), Items[4]->GetView());
}

TEST_F(TabStripTest, DraggingTheStripStaysWithinTheAttachBounds) {
  CHorizontalListContainer *List = MakeStrip(Outer);
  CView *Strip = List->GetExtraView();
  QueuedPointer Pointer;
  Pointer.Register();
  // Press on an item, drag left far past the end, release.
  Pointer.States = {{300, 20, 1, 0, 0, 0, 0}, {200, 20, 1, 0, 0, 0, 0}, {-900, 20, 1, 0, 0, 0, 0}, {-900, 20, 0, 0, 0, 0, 0}};
  // Six passes for four queued states, 50 ms apart, so each state is read and some passes follow
  // the release.
  RunPasses(6, [&](int) { M.AdvanceBy(50 * sim::kTicksPerMillisecond); });
  Settle();
  // The pointer travels 1200 px to the left, but the strip stops once its right edge meets the
  // right edge of the window.
  EXPECT_EQ(Strip->GetX(), 600 - Strip->GetWidth()) << "stopped at the bound";
  // The queued pointer is a local, so the application must let go of it before the test returns.
  GetApplication()->SetPointerSource(NULL, NULL, NULL);
}

TEST_F(TabStripTest, SpacingFollowsTheScreenWidthTruncated) {
  // The design factors of a 1280 x 1024 screen: 1.25 and 1.333.
  GetScreen()->SetGraphicsOutput(Display.Gop(), 1280, 1024);
  CHorizontalListContainer *List = MakeStrip(Outer);
  // 12.5 is cut to 12 and not rounded to 13, and the same whole number is then used as the gap
  // between items.
  EXPECT_EQ(List->Margin(), 12) << "10 x 1.25";
  EXPECT_EQ(Items[1]->GetView()->GetX(), 150 + 12);
  GetScreen()->SetGraphicsOutput(Display.Gop(), kScreenWidth, kScreenHeight);
}

//
// The setup frame.
//

class SetupFrameTest : public TabStripTest {
 protected:
  // Puts the strip and the page side by side under the frame's inner view. The strip's flags are
  // passed through, and the rows use other contexts than the items so that a report can be told
  // apart.
  void Build(std::initializer_list<std::pair<UINT32, UINT8>> StripFlags = {}) {
    Frame = CKovaSetupPageContainer::Create(Outer);
    Frame->DropReference();
    Frame->GetView()->SetWidth(1000);
    Frame->GetView()->SetHeight(700);
    Frame->SetCallback(Record, &Contexts[15]);
    Strip = MakeStrip(Frame->GetExtraView(), StripFlags);
    Page = CPageContainer::Create(Frame->GetExtraView());
    Page->DropReference();
    Page->GetView()->SetY(100);
    Page->GetView()->SetWidth(800);
    Page->GetView()->SetHeight(500);
    for (int I = 0; I < 2; I++) {
      CControl *Row = CControl::Create(Page->GetExtraView());
      Row->DropReference();
      Row->GetView()->SetY(40 * I);
      Row->GetView()->SetWidth(300);
      Row->GetView()->SetHeight(30);
      Row->SetFocusable(TRUE);
      Row->SetState(CONTROL_STATE_NORMAL);
      Row->SetCallback(Record, &Contexts[10 + I]);
      Row->RegisterFocusable();
      Rows.push_back(Row);
    }
  }
  CKovaSetupPageContainer *Frame = nullptr;
  CHorizontalListContainer *Strip = nullptr;
  CPageContainer *Page = nullptr;
  std::vector<CControl *> Rows;
};

TEST_F(SetupFrameTest, TheFrameSwallowsUpAndDownAndPassesTabUp) {
  Build();
  Frame->GetView()->GetFirstChild()->PostEvent(EVENT_MOVE_UP);
  // Cleared after the event posted by the child, so the checks below see only what the direct
  // calls send up.
  Above->Events.clear();
  Frame->HandleEvent(EVENT_MOVE_UP);
  Frame->HandleEvent(EVENT_MOVE_DOWN);
  EXPECT_TRUE(Above->Events.empty());
  Frame->HandleEvent(EVENT_ENTER);
  EXPECT_EQ(Above->Events, std::vector<UINT32>{EVENT_ENTER});
  // The frame takes no key itself and only reacts to events, so it returns false for each action
  // from 1 to 24.
  for (UINT32 Action = 1; Action <= 24; Action++) {
    EXPECT_FALSE(Frame->HandleAction(Action)) << Action;
  }
}

TEST_F(SetupFrameTest, LeftAndRightMoveTheTabsEvenFromAPageRow) {
  Build();
  GetApplication()->BroadcastSetFocus(Items[2]->GetView());
  GetApplication()->BroadcastSetFocus(Rows[0]->GetView());
  Frame->HandleEvent(EVENT_MOVE_RIGHT);
  // The move counts from tab 2, the last one focused, although a page row holds the focus when the
  // event arrives.
  EXPECT_EQ(Focused(), Items[3]->GetView());
}

TEST_F(SetupFrameTest, ARowOfAPlainPageReportsItsContextAsEvent30) {
  Build();
  Calls.clear();
  GetApplication()->BroadcastSetFocus(Rows[1]->GetView());
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls.back().Context, 15);
  EXPECT_EQ(Calls.back().Event, EVENT_FRAME_ROW_FOCUSED);
  // The argument is the row's context pointer itself, so the receiver can tell which row it was
  // without knowing the control.
  EXPECT_EQ(Calls.back().Argument, (UINTN)&Contexts[11]);
  Calls.clear();
  GetApplication()->BroadcastSetFocus(Items[1]->GetView());
  for (const CALL &Call : Calls) {
    EXPECT_NE(Call.Event, EVENT_FRAME_ROW_FOCUSED) << "not for a tab";
  }
}

TEST_F(SetupFrameTest, ANoWrapStripAtItsFirstTabDoesNotBounceLeftForEver) {
  Build({{PROPERTY_NO_WRAP, 1}});
  GetApplication()->BroadcastSetFocus(Items[0]->GetView());
  // A strip without wrap hands a left move at its first tab up to its parent, and here the parent
  // is the frame, which turns left moves back to the strip. The call must return with the focus
  // unmoved.
  Frame->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focused(), Items[0]->GetView());
}

TEST_F(SetupFrameTest, TheStripKeepsTheLastTabMarkedWhenTheFocusGoesIntoAPage) {
  Build();
  Strip->GetView()->SetLinkMarking(TRUE);
  GetApplication()->BroadcastSetFocus(Items[3]->GetView());
  GetApplication()->BroadcastSetFocus(Rows[0]->GetView());
  // The mark stays on tab 3 although the focused view is now a row, so the tab that was used last
  // can still be told.
  EXPECT_TRUE(Items[3]->GetView()->HasLinkEndMark());
  EXPECT_TRUE(Items[3]->QueryViewFlag());
}

}  // namespace
}  // namespace toolkit::testing
