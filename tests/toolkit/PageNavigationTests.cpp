// Page containers: the slide and the fade, the refresh flag, the actions
// and their callback with the handled byte, and navigation by mode.
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/AnimationManager.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/PageContainer.h"

namespace toolkit::testing {
namespace {

struct PAGE_CALL {
  std::string Page;
  UINT32 Event;
  bool ArgumentIsByte;
};
std::vector<PAGE_CALL> PageCalls;
// Pages whose callback sets the byte.
std::vector<std::string> Handles;

// The context given to RecordPage. It has to outlive the page's use of the callback, because the
// callback reads the name and writes LastByte through the pointer.
struct PAGE_NAME {
  std::string Name;
  UINT8 *LastByte = nullptr;
};

VOID RecordPage(VOID *Context, UINT32 Event, UINTN Argument) {
  auto *Name = static_cast<PAGE_NAME *>(Context);
  // A page may have no context; the call is still recorded, and the early return keeps the code
  // below from dereferencing NULL.
  if (Name == NULL) {
    PageCalls.push_back({"none", Event, Argument != 0});
    return;
  }
  PageCalls.push_back({Name->Name, Event, Argument != 0});
  // The argument is treated as a byte's address only for events below 100. Higher events are
  // recorded but not written through. Setting the byte to 1 tells the page that the action was
  // used, which keeps it from the pages further out.
  if (Argument != 0 && Event < 100) {
    Name->LastByte = reinterpret_cast<UINT8 *>(Argument);
    for (const std::string &H : Handles) {
      if (H == Name->Name) {
        *Name->LastByte = 1;
      }
    }
  }
}

class RecordingContainer : public CComponent {
 public:
  static RecordingContainer *Attach(CView *View) {
    auto *Recorder = new RecordingContainer();
    View->SetController(Recorder);
    // The view holds the controller from here on, so the returned pointer is good only while the
    // view keeps it.
    Recorder->DropReference();
    return Recorder;
  }
  VOID HandleEvent(UINT32 Code) override { Events.push_back(Code); }
  std::vector<UINT32> Events;
};

class PageNavigationTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    Focus = GetPointerDispatcher()->FocusManager();
    bool Listening = false;
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
    PageCalls.clear();
    Handles.clear();
    // The flag is global and slides switch it off, so each test starts from the enabled state
    // whatever the one before it left.
    ControlRefreshEnabled = TRUE;
  }
  void TearDown() override {
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  CPageContainer *MakePage(CView *Parent, INT32 X, INT32 Y, INT32 W, INT32 H, UINT8 Mode = 1) {
    CPageContainer *Page = CPageContainer::Create(Parent);
    Page->DropReference();
    Page->GetView()->SetX(X);
    Page->GetView()->SetY(Y);
    Page->GetView()->SetWidth(W);
    Page->GetView()->SetHeight(H);
    struct {
      PROPERTY_RECORD Header;
      UINT8 Value;
    } Record = {{PROPERTY_NAVIGATION_MODE, 1, NULL}, Mode};
    Page->ApplyProperties(&Record.Header);
    return Page;
  }
  CControl *AddRow(CPageContainer *Page, INT32 Y) {
    CControl *Row = CControl::Create(Page->GetExtraView());
    Row->DropReference();
    Row->GetView()->SetY(Y);
    Row->GetView()->SetWidth(100);
    Row->GetView()->SetHeight(30);
    Row->SetFocusable(TRUE);
    Row->SetState(CONTROL_STATE_NORMAL);
    Row->RegisterFocusable();
    return Row;
  }
  // Moves the clock and fires the animation event by hand instead of running a pass, so a position
  // can be checked at an exact time. Zero milliseconds still fires the event, which puts a started
  // page at its first position.
  void TickAfter(int Milliseconds) {
    M.AdvanceBy((sim::Ticks)Milliseconds * sim::kTicksPerMillisecond);
    GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  }
  CView *Focused() {
    CView *View = NULL;
    Focus->Query(FOCUS_QUERY_FOCUSED, &View);
    return View;
  }

  CFocusManager *Focus = nullptr;
  INTN OwnSlot = -1;
};

// The start is home plus width: 100 + 800 = 900. The expected values fit a cubic curve over 400
// ms: at 200 ms an eighth of the way is done, 900 - 100 = 800; at 300 ms it is 0.421875, 900 -
// 337.5, cut to 562; at 400 ms the page is home. After counts from the previous step, not from the
// start.
TEST_F(PageNavigationTest, APageSlidesInFromOneWidthRightOfItsFirstHome) {
  CPageContainer *Page = MakePage(Content(), 100, 0, 800, 600);
  Page->StartSlideIn();
  EXPECT_FALSE(ControlRefreshEnabled);
  struct Step {
    int After, X;
  } Steps[] = {{0, 900}, {200, 800}, {100, 562}, {100, 100}};
  for (const Step &S : Steps) {
    TickAfter(S.After);
    EXPECT_EQ(Page->GetView()->GetX(), S.X) << S.After;
  }
  EXPECT_TRUE(ControlRefreshEnabled);
  // Slid again half-way: from the start again, to the first home.
  Page->StartSlideIn();
  TickAfter(0);
  TickAfter(200);
  ASSERT_EQ(Page->GetView()->GetX(), 800);
  // The page stands at 800 now. Were that taken as its new home, the slide would start at 1600;
  // the first home of 100 gives 900.
  Page->StartSlideIn();
  TickAfter(0);
  EXPECT_EQ(Page->GetView()->GetX(), 900);
  TickAfter(400);
  EXPECT_EQ(Page->GetView()->GetX(), 100);
}

TEST_F(PageNavigationTest, ASlidingPageDoesNotDrawItsRowsAgain) {
  CPageContainer *Page = MakePage(Content(), 100, 0, 800, 600);
  CControl *Row = AddRow(Page, 0);
  Row->GetView()->SetBackgroundColor(0xFF405060);
  Page->GetView()->SetBackgroundColor(0xFF203040);
  RunPasses(2);
  const UINT32 Rendered = Row->GetView()->RenderCount();
  // Without this check two counts of zero would be equal and the test would prove nothing.
  ASSERT_GT(Rendered, 0u);
  Page->StartSlideIn();
  // Eight passes of 50 ms cover the whole 400 ms slide.
  for (int Pass = 0; Pass < 8; Pass++) {
    M.AdvanceBy(50 * sim::kTicksPerMillisecond);
    RunPasses(1);
  }
  EXPECT_EQ(Page->GetView()->GetX(), 100);
  EXPECT_EQ(Row->GetView()->RenderCount(), Rendered) << "moving the page draws no row";
}

TEST_F(PageNavigationTest, SnappingAPageThatNeverSlidLeavesItWhereItStands) {
  CPageContainer *Page = MakePage(Content(), 100, 40, 800, 600);
  // No slide has recorded a home for this page, so finishing one must not move it to an unset
  // position.
  Page->AnimationFinished(CPageContainer::kSlideAnimationId);
  EXPECT_EQ(Page->GetView()->GetX(), 100);
  EXPECT_EQ(Page->GetView()->GetY(), 40);
}

TEST_F(PageNavigationTest, AFadedPageEndsHiddenAndOpaqueAndSlidesNextTime) {
  CPageContainer *Page = MakePage(Content(), 100, 0, 800, 600);
  Page->SetFade(TRUE);
  Page->StartSlideIn();
  TickAfter(0);
  TickAfter(200);
  // The fade follows the same curve as the slide: 255 * 0.875 is 223 at 200 ms and 255 * 0.578125
  // is 147 at 300 ms. At the end the page is hidden and its alpha put back to 255, so that it is
  // opaque when shown again.
  EXPECT_EQ(Page->GetView()->GetAlpha(), 223);
  TickAfter(100);
  EXPECT_EQ(Page->GetView()->GetAlpha(), 147);
  TickAfter(100);
  EXPECT_FALSE(Page->GetView()->IsVisible());
  EXPECT_EQ(Page->GetView()->GetAlpha(), 255);
  EXPECT_FALSE(Page->IsFading());
  EXPECT_TRUE(ControlRefreshEnabled);
  Page->StartSlideIn();
  TickAfter(0);
  EXPECT_EQ(Page->GetView()->GetX(), 900) << "the next one slides";
}

TEST_F(PageNavigationTest, TheRefreshFlagComesBackWhenThePageDiesOrCannotSlide) {
  CPageContainer *Page = MakePage(Content(), 100, 0, 800, 600);
  Page->StartSlideIn();
  TickAfter(0);
  ASSERT_FALSE(ControlRefreshEnabled);
  Content()->RemoveChild(Page->GetView());
  EXPECT_TRUE(ControlRefreshEnabled) << "destroyed mid-slide";
  // Occupies every animation slot, with durations far longer than the test, so none comes free.
  // The vector owns the animations and keeps them alive while the pages below try to start theirs.
  std::vector<std::unique_ptr<CAnimation>> Running;
  for (UINTN Index = 0; Index < CAnimationManager::kSlots; Index++) {
    Running.push_back(std::make_unique<CAnimation>());
    Running.back()->SetDuration(100000);
    Running.back()->Start();
  }
  CPageContainer *Full = MakePage(Content(), 100, 0, 800, 600);
  Full->StartSlideIn();
  EXPECT_TRUE(ControlRefreshEnabled) << "no slot: snapped at once";
  EXPECT_EQ(Full->GetView()->GetX(), 100);
  CPageContainer *Fading = MakePage(Content(), 100, 0, 800, 600);
  Fading->SetFade(TRUE);
  Fading->StartSlideIn();
  EXPECT_FALSE(Fading->GetView()->IsVisible()) << "a fade that cannot run hides the page now";
}

TEST_F(PageNavigationTest, UnusedActionsReachTheCallbackWithTheHandledByte) {
  PAGE_NAME OuterName{"outer"}, InnerName{"inner"};
  CPageContainer *Outer = MakePage(Content(), 0, 0, 800, 600);
  Outer->SetCallback(RecordPage, &OuterName);
  CPageContainer *Inner = MakePage(Outer->GetExtraView(), 0, 0, 400, 300);
  Inner->SetCallback(RecordPage, &InnerName);
  CControl *Row = AddRow(Inner, 0);
  GetApplication()->BroadcastSetFocus(Row->GetView());
  // The innermost page is asked first. If inner sets the byte, outer hears nothing; if only outer
  // or nobody does, both are called, in that order.
  struct Case {
    std::vector<std::string> Handling;
    std::vector<std::string> Reached;
  } Cases[] = {{{"inner"}, {"inner"}}, {{"outer"}, {"inner", "outer"}}, {{}, {"inner", "outer"}}};
  for (const Case &C : Cases) {
    PageCalls.clear();
    Handles = C.Handling;
    Focus->OnKey(ACTION_ESCAPE);
    std::vector<std::string> Got;
    for (const PAGE_CALL &Call : PageCalls) {
      EXPECT_EQ(Call.Event, ACTION_ESCAPE);
      EXPECT_TRUE(Call.ArgumentIsByte);
      Got.push_back(Call.Page);
    }
    EXPECT_EQ(Got, C.Reached);
  }
  // The callback is called whatever the context.
  Outer->SetCallback(RecordPage, NULL);
  PageCalls.clear();
  // With a NULL context RecordPage returns before it can set the byte, so the action counts as
  // unused and the result is FALSE, although the call was made.
  EXPECT_FALSE(Outer->HandleAction(24));
  EXPECT_EQ(PageCalls.size(), 1u);
}

TEST_F(PageNavigationTest, EndWithRowsDirectlyUnderThePageFocusesTheLastAndReturns) {
  CPageContainer *Page = MakePage(Content(), 0, 0, 800, 600);
  AddRow(Page, 0);
  CControl *Last = AddRow(Page, 40);
  EXPECT_TRUE(Page->HandleAction(ACTION_END));
  EXPECT_EQ(Focused(), Last->GetView());
  EXPECT_TRUE(Page->HandleAction(ACTION_HOME));
  EXPECT_NE(Focused(), Last->GetView());
}

// Each row of the table posts one event at a focused row and checks where the focus lands and
// whether the parent hears of it. In mode 1, right from row 2 wraps to row 0 at top level, but
// nested it stays and is posted up. In mode 2, nested, up and down are swallowed: no move and no
// post, while enter steps from row 2 to 0.
TEST_F(PageNavigationTest, NavigationFollowsTheMode) {
  // (mode, nested, event, the row focused after it or -1 unchanged, posted up)
  struct Case {
    UINT8 Mode;
    bool Nested;
    UINT32 Event;
    int From, To;
    bool Posted;
  } Cases[] = {
      {1, false, EVENT_MOVE_RIGHT, 2, 0, false},
      {1, true, EVENT_MOVE_RIGHT, 2, 2, true},
      {1, true, EVENT_MOVE_DOWN, 0, 1, false},
      {1, true, EVENT_ENTER, 0, 0, true},
      {0, true, EVENT_MOVE_LEFT, 0, 2, false},
      {2, true, EVENT_MOVE_UP, 1, 1, false},
      {2, true, EVENT_MOVE_DOWN, 1, 1, false},
      {2, true, EVENT_ENTER, 2, 0, false},
      {2, true, EVENT_MOVE_RIGHT, 2, 2, true},
      {9, true, EVENT_MOVE_DOWN, 1, 1, false},
      {9, true, EVENT_ENTER, 0, 1, false},
      {3, true, EVENT_MOVE_UP, 1, 1, false},
      {3, true, EVENT_MOVE_DOWN, 1, 1, true},
      {4, true, EVENT_MOVE_UP, 1, 1, true},
      {5, true, EVENT_MOVE_DOWN, 1, 1, true},
      {5, true, EVENT_MOVE_RIGHT, 2, 0, false},
      {6, true, EVENT_MOVE_RIGHT, 2, 2, false},
      {6, false, EVENT_MOVE_RIGHT, 2, 0, false},
      {6, true, EVENT_MOVE_UP, 1, 1, false},
      {7, true, EVENT_MOVE_RIGHT, 0, 0, true},
  };
  for (const Case &C : Cases) {
    CView *Outer = MakeView(Content(), 0, 0, 1024, 768);
    RecordingContainer *Recorder = RecordingContainer::Attach(Outer);
    CPageContainer *Page = MakePage(C.Nested ? Outer : Content(), 0, 0, 800, 600, C.Mode);
    CControl *Rows[3] = {AddRow(Page, 0), AddRow(Page, 40), AddRow(Page, 80)};
    GetApplication()->BroadcastSetFocus(Rows[C.From]->GetView());
    // Setting the focus may send events of its own to the recorder; only those caused by the event
    // below should count.
    Recorder->Events.clear();
    Rows[C.From]->GetView()->PostEvent(C.Event);
    const std::string Name = "mode " + std::to_string(C.Mode) + (C.Nested ? " nested " : " top ") + std::to_string(C.Event);
    EXPECT_EQ(Focused(), Rows[C.To]->GetView()) << Name;
    bool Posted = false;
    // Only the posted code is looked for, so other events that reach the parent do not affect the
    // result.
    for (UINT32 E : Recorder->Events) {
      Posted |= E == C.Event;
    }
    EXPECT_EQ(Posted, C.Posted) << Name;
    if (C.Mode == 7) {
      EXPECT_EQ(Page->GetView()->GetLink(), nullptr) << "mode 7 records no link";
    }
    Content()->RemoveChild(Page->GetView());
    Content()->RemoveChild(Outer);
  }
}

TEST_F(PageNavigationTest, APageWithoutALinkTakesLeftToItsLastRow) {
  CView *Outer = MakeView(Content(), 0, 0, 1024, 768);
  RecordingContainer *Recorder = RecordingContainer::Attach(Outer);
  CPageContainer *Page = MakePage(Outer, 0, 0, 800, 600, 1);
  AddRow(Page, 0);
  CControl *Last = AddRow(Page, 40);
  // Nothing has been focused, so the page has no link to start from, and a left move enters the
  // rows from the end.
  Page->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focused(), Last->GetView());
  for (UINT32 Event : Recorder->Events) {
    EXPECT_NE(Event, EVENT_MOVE_LEFT) << "found inside, not posted up";
  }
}

TEST_F(PageNavigationTest, TheLinkChainReachesTheFocusedRowTwoPagesDeep) {
  CPageContainer *Outer = MakePage(Content(), 0, 0, 800, 600);
  // Marking is switched on before the focus is set, because the links and the end mark are laid
  // while the focus is broadcast. The chain then runs from Outer to Inner to Row.
  Outer->GetView()->SetLinkMarking(TRUE);
  CPageContainer *Inner = MakePage(Outer->GetExtraView(), 0, 0, 400, 300);
  CControl *Row = AddRow(Inner, 0);
  GetApplication()->BroadcastSetFocus(Row->GetView());
  EXPECT_EQ(Outer->GetView()->GetLink(), Inner->GetView());
  EXPECT_EQ(Inner->GetView()->GetLink(), Row->GetView());
  EXPECT_EQ(LastFocusedView, Outer->GetView());
  EXPECT_TRUE(Row->GetView()->HasLinkEndMark());
}

TEST_F(PageNavigationTest, RebuildingTheRowsUnderTheFocusReadsNoFreedView) {
  CPageContainer *Page = MakePage(Content(), 0, 0, 800, 600);
  CControl *Row = AddRow(Page, 0);
  AddRow(Page, 40);
  GetApplication()->BroadcastSetFocus(Row->GetView());
  // Removes children from the end until the content view is last, which destroys the focused row
  // while the page's link still leads to it. The link has to be cleared by then, or the move below
  // would start from a freed view.
  while (Page->GetView()->GetLastChild() != Page->ContentView()) {
    Page->GetView()->RemoveChild(Page->GetView()->GetLastChild());
  }
  EXPECT_EQ(Page->GetView()->GetLink(), nullptr);
  CControl *Fresh = AddRow(Page, 0);
  Page->HandleEvent(EVENT_MOVE_LEFT);
  EXPECT_EQ(Focused(), Fresh->GetView());
}

}  // namespace
}  // namespace toolkit::testing
