// Page containers: the callback timer, its one cancel, and the sliding
// page's ring of children.
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/ViewTimerManager.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/SlidePageContainer.h"

namespace toolkit::testing {
namespace {

class PageTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    // Gets the frequency measured before the test body starts, so that no timed step has to spend
    // simulated time on it.
    GetCounterFrequency();
    Focus = GetPointerDispatcher()->FocusManager();
    bool Listening = false;
    // The focus manager may already be a key listener. A slot is taken only when it has none, and
    // OwnSlot stays -1 otherwise, so TearDown clears nothing the fixture did not take itself.
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
    Timers = GetViewTimerManager();
  }
  void TearDown() override {
    for (UINT32 Handle : OtherTimers) {
      Timers->CancelTimer(Handle);
    }
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  CSlidePageContainer *MakePage(int *Calls) {
    CSlidePageContainer *Page = CSlidePageContainer::Create(Content());
    // From here the parent's view tree keeps the page alive. The returned pointer is borrowed, and
    // removing the page's view from Content() destroys the page.
    Page->DropReference();
    Page->GetView()->SetWidth(480);
    Page->GetView()->SetHeight(120);
    Page->SetCallback(
        [](VOID *Context, UINT32 Event, UINTN) {
          if (Event == 23) {
            (*static_cast<int *>(Context))++;
          }
        },
        Calls);
    Page->SetState(CONTROL_STATE_NORMAL);
    return Page;
  }
  void ApplyTimer(CControl *Page, UINT8 Ticks) {
    // ApplyProperties gets only the header's address, so the value byte has to lie directly behind
    // the header in the same object.
    struct {
      PROPERTY_RECORD Header;
      UINT8 Value;
    } Record = {{PROPERTY_CALLBACK_TIMER, 1, NULL}, Ticks};
    Page->ApplyProperties(&Record.Header);
  }
  CControl *AddChild(CSlidePageContainer *Page, INT32 X) {
    CControl *Child = CControl::Create(Page->ContentView());
    Child->DropReference();
    Child->GetView()->SetX(X);
    Child->GetView()->SetWidth(100);
    Child->GetView()->SetHeight(40);
    Child->GetView()->SetFocusable(TRUE);
    Child->SetState(CONTROL_STATE_NORMAL);
    Child->RegisterFocusable();
    return Child;
  }
  // Counts over the manager's whole table, including timers of other owners, so tests compare it
  // with a count taken beforehand.
  int EnabledCallbackTimers() {
    int Count = 0;
    for (UINTN I = 0; I < CViewTimerManager::kCallbackTimers; I++) {
      Count += Timers->CallbackTimer(I)->Enabled ? 1 : 0;
    }
    return Count;
  }

  CFocusManager *Focus = nullptr;
  CViewTimerManager *Timers = nullptr;
  std::vector<UINT32> OtherTimers;
  INTN OwnSlot = -1;
};

TEST_F(PageTest, LeftAndRightGoRoundTheRingOfChildren) {
  int Calls = 0;
  CSlidePageContainer *Page = MakePage(&Calls);
  CControl *Left = AddChild(Page, 0);
  CControl *Hidden = AddChild(Page, 120);
  CControl *Middle = AddChild(Page, 180);
  CControl *Right = AddChild(Page, 300);
  Hidden->SetState(CONTROL_STATE_HIDDEN);
  Focus->SetFocus(Left->GetView());
  EXPECT_EQ(Page->GetView()->GetLink(), Left->GetView());
  // Moves start from the child the page's link names. From Left, a left move wraps to Right, a
  // right move wraps back to Left, and the next one passes over Hidden to Middle.
  Page->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focus->FocusedView(), Right->GetView()) << "past the first comes the last";
  Page->HandleEvent(EVENT_MOVE_RIGHT);
  EXPECT_EQ(Focus->FocusedView(), Left->GetView()) << "past the last comes the first";
  Page->HandleEvent(EVENT_MOVE_RIGHT);
  EXPECT_EQ(Focus->FocusedView(), Middle->GetView()) << "the hidden child is skipped";
  Page->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focus->FocusedView(), Left->GetView());
  Page->HandleEvent(EVENT_SCROLL_INTO_VIEW);
  EXPECT_EQ(Focus->FocusedView(), Left->GetView()) << "36876 does nothing";
}

TEST_F(PageTest, NoFocusableChildEndsTheSearchAfterOneTurn) {
  int Calls = 0;
  CSlidePageContainer *Page = MakePage(&Calls);
  CControl *Only = AddChild(Page, 0);
  Only->GetView()->SetFocusable(FALSE);
  // With nothing to land on, a search round the ring has no natural end. Both directions must stop
  // after one turn, or the test would hang.
  Page->HandleEvent(EVENT_MOVE_RIGHT);
  Page->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focus->FocusedView(), nullptr);
}

TEST_F(PageTest, TheTimerCallsBackWithEvent23EverySecond) {
  int Calls = 0;
  CSlidePageContainer *Page = MakePage(&Calls);
  ApplyTimer(Page, 10);
  // Ten ticks make one period, so 25 ticks call back at 10 and 20, and the last five are not
  // enough for a third call.
  for (int Tick = 0; Tick < 25; Tick++) {
    Timers->Tick();
  }
  EXPECT_EQ(Calls, 2);
}

TEST_F(PageTest, ASecondTimerPropertyLeavesOneTimer) {
  int Calls = 0;
  int Before = EnabledCallbackTimers();
  CSlidePageContainer *Page = MakePage(&Calls);
  ApplyTimer(Page, 10);
  ApplyTimer(Page, 10);
  EXPECT_EQ(EnabledCallbackTimers(), Before + 1);
  Content()->RemoveChild(Page->GetView());
  EXPECT_EQ(EnabledCallbackTimers(), Before) << "destroying it cancels its timer";
  // Twenty ticks are two full periods, enough for a surviving timer to show itself in Calls.
  for (int Tick = 0; Tick < 20; Tick++) {
    Timers->Tick();
  }
  EXPECT_EQ(Calls, 0) << "nothing calls into the destroyed container";
}

TEST_F(PageTest, AContainerWithoutATimerLeavesOtherTimersRunning) {
  CView *Refreshed = MakeView(Content(), 0, 0, 10, 10);
  UINT32 Refresh = Timers->AddViewTimer(Refreshed, 10, 0);
  // The test leaves this timer enabled on purpose, so its handle is handed to TearDown for
  // cancelling.
  OtherTimers.push_back(Refresh);
  int Calls = 0;
  CSlidePageContainer *Page = MakePage(&Calls);
  EXPECT_EQ(Page->TimerHandle(), CViewTimerManager::kNoTimer);
  Content()->RemoveChild(Page->GetView());
  EXPECT_TRUE(Timers->ViewTimer(Refresh)->Enabled);
}

TEST_F(PageTest, ASlideEndsAtTheFinalPosition) {
  int Calls = 0;
  CSlidePageContainer *Page = MakePage(&Calls);
  Page->Slide(0, 0, 100, 50, 90, 40);
  EXPECT_TRUE(Page->IsSliding());
  // The limit of 60 passes, 600 ms in all, keeps a slide that does not finish from looping for
  // ever. The page must rest at the last pair of arguments, 90 and 40, not at 100 and 50.
  for (int Pass = 0; Pass < 60 && Page->IsSliding(); Pass++) {
    M.AdvanceBy(10 * sim::kTicksPerMillisecond);
    RunPasses(1);
  }
  EXPECT_FALSE(Page->IsSliding());
  EXPECT_EQ(Page->GetView()->GetX(), 90);
  EXPECT_EQ(Page->GetView()->GetY(), 40);
}

}  // namespace
}  // namespace toolkit::testing
