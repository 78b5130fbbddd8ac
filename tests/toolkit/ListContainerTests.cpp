// The vertical list: stacking, the scroll bar's thumb and ranges, keyboard
// navigation with its slide, paging, and relinking after a removal.
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/FocusManager.h"
#include "toolkit/PointerDispatcher.h"
#include "toolkit/controls/ControlEvents.h"
#include "toolkit/controls/ScrollBar.h"
#include "toolkit/controls/StackLayout.h"
#include "toolkit/controls/VerticalListContainer.h"

namespace toolkit::testing {
namespace {

// The tests build a list on the simulated screen, fill it with items of known height and drive it
// by actions, pointer calls or events. Items live in the list's extra view, called the holder
// here, and scrolling moves that view: its Y is 0 at the top and negative further down. Most
// expectations are therefore sums of item heights, spacing and the list's height. Slides need
// simulated time, so their end positions are read after Settle. Focus changes go through the
// pointer dispatcher's focus manager, which must be registered with the application as a key
// listener.
class ListTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    GetCounterFrequency();
    Focus = GetPointerDispatcher()->FocusManager();
    // The focus broadcasts must reach it, whatever earlier tests did to
    // the application's slots.
    bool Listening = false;
    for (UINTN Slot = 0; Slot < CApplication::kListenerSlotsPerKind; Slot++) {
      Listening |= GetApplication()->KeyListener(Slot) == Focus;
    }
    if (!Listening) {
      // Taken only when no slot holds the focus manager yet, so that it is not registered twice.
      OwnSlot = GetApplication()->TakeKeyListenerSlot(Focus);
    }
  }
  void TearDown() override {
    // Only a slot this test took is given back; -1 means it was already listening and its
    // registration is left alone.
    if (OwnSlot >= 0) {
      GetApplication()->ClearListenerSlot((UINTN)OwnSlot);
    }
    ToolkitTest::TearDown();
  }
  INTN OwnSlot = -1;
  // A list at (40, 50) of W x H with the given spacing (347).
  CVerticalListContainer *MakeList(INT32 W, INT32 H, INT32 Spacing = 0) {
    CVerticalListContainer *List = CVerticalListContainer::Create(Content());
    // The creation reference is dropped at once; the control stays usable because it remains
    // attached under the content view.
    List->DropReference();
    CView *View = List->GetView();
    View->SetX(40);
    View->SetY(50);
    View->SetWidth(W);
    View->SetHeight(H);
    // The value has to lie directly behind its header, so both sit in one struct and the header's
    // address is passed on; 4 is the size of the INT32.
    struct {
      PROPERTY_RECORD Header;
      INT32 Value;
    } Record = {{PROPERTY_LIST_SPACING, 4, NULL}, Spacing};
    List->ApplyProperties(&Record.Header);
    List->SetState(CONTROL_STATE_NORMAL);
    return List;
  }
  CControl *AddItem(CVerticalListContainer *List, INT32 Height, BOOLEAN Focusable = TRUE) {
    // Items are created under the extra view and not under the list's own view, since that is the
    // part that is stacked and scrolled.
    CControl *Item = CControl::Create(List->GetExtraView());
    Item->DropReference();
    Item->GetView()->SetWidth(400);
    Item->GetView()->SetHeight(Height);
    Item->GetView()->SetFocusable(Focusable);
    Item->SetState(CONTROL_STATE_NORMAL);
    if (Focusable) {
      Item->RegisterFocusable();
    }
    return Item;
  }
  // Runs 30 passes 10 ms apart, 300 ms of simulated time in all, which a slide must fit into. Both
  // steps are needed: the clock moves the slide on and the pass applies it.
  void Settle() {
    for (int Pass = 0; Pass < 30; Pass++) {
      M.AdvanceBy(10 * sim::kTicksPerMillisecond);
      RunPasses(1);
    }
  }
  CFocusManager *Focus = nullptr;
};

TEST_F(ListTest, ItemsStackWithTheSpacing) {
  CVerticalListContainer *List = MakeList(420, 300, 8);
  CControl *A = AddItem(List, 40);
  CControl *B = AddItem(List, 20);
  CControl *C = AddItem(List, 40);
  EXPECT_EQ(A->GetView()->GetY(), 0);
  // Each item starts after the previous one plus 8: 40 + 8 = 48, then 48 + 20 + 8 = 76. The holder
  // ends with the last item at 76 + 40 = 116, with no spacing after it.
  EXPECT_EQ(B->GetView()->GetY(), 48);
  EXPECT_EQ(C->GetView()->GetY(), 76);
  EXPECT_EQ(List->GetExtraView()->GetHeight(), 116);
  EXPECT_TRUE(List->IsKindOf(&CVerticalListContainer::kClass));
}

TEST_F(ListTest, TheThumbIsTheVisibleShareOfTheItems) {
  struct Case {
    INT32 Bar;
    INT32 Items;
    INT32 HolderY;
    INT32 Top;
    INT32 Length;
  } Cases[] = {
      {300, 600, 0, 0, 150},
      {300, 600, -300, 150, 150},
      {300, 600, -150, 75, 150},
      {300, 100000, 0, 0, 10},  // at least 10 px
      {300, 100000, -99700, 290, 10},
  };
  // The length is bar x bar / items: 300 x 300 / 600 = 150. For 100000 that would be under 1, so
  // the minimum of 10 applies. The top is the scrolled share of the space left over, so at full
  // scroll the short thumb starts at 300 - 10 = 290 and still ends at the bar's end.
  for (const Case &C : Cases) {
    CVerticalListContainer *List = MakeList(420, C.Bar);
    AddItem(List, C.Items);
    List->GetExtraView()->SetY(C.HolderY);
    INT32 Top = -1, Length = -1;
    ASSERT_TRUE(List->ScrollBar()->ThumbGeometry(&Top, &Length)) << C.Items;
    EXPECT_EQ(Top, C.Top) << C.Items << " " << C.HolderY;
    EXPECT_EQ(Length, C.Length) << C.Items;
    Content()->RemoveChild(List->GetView());
  }
  CVerticalListContainer *Short = MakeList(420, 300);
  AddItem(Short, 300);
  INT32 Top, Length;
  // Equality is the limit: 300 px of items in a 300 px bar leave nothing to scroll.
  EXPECT_FALSE(Short->ScrollBar()->ThumbGeometry(&Top, &Length)) << "no thumb when all is visible";
}

TEST_F(ListTest, APressSetsTheThumbFlagOnlyOnTheThumb) {
  CVerticalListContainer *List = MakeList(420, 300);
  AddItem(List, 600);
  CView *Bar = List->ScrollBar()->GetView();
  struct Case {
    INT32 X, Y;
    BOOLEAN Thumb;
  } Cases[] = {{420 - 7, 100, TRUE}, {420 - 6, 100, FALSE}, {420 - 10, 100, FALSE},
               {420 - 9, 100, TRUE}, {420 - 8, 151, FALSE}, {420 - 8, 150, TRUE}};
  // The thumb is 150 px long at the top. Presses count in columns 411 to 413 of the 420, and down
  // to row 150 inclusive.
  for (const Case &C : Cases) {
    Bar->PointerDown(C.X, C.Y, 0, Bar);
    EXPECT_EQ(List->ScrollBar()->ThumbPressed(), C.Thumb) << C.X << " " << C.Y;
    // Ends the press, so the next case starts from a released bar.
    Bar->PointerUp(C.X, C.Y, 0, Bar);
  }
}

TEST_F(ListTest, ContentOnePixelTallerThanTheBarStaysBounded) {
  CVerticalListContainer *List = MakeList(420, 300);
  AddItem(List, 301);
  RunPasses(1);  // the ranges follow the holder's size at the next pass
  CKineticScroller &Scroller = List->ScrollBar()->Scroller();
  Scroller.Start();
  // The pointer moves 100 px, but only 301 - 300 = 1 px can be scrolled, so the holder must stop
  // at -1.
  Scroller.Tracker().OnPointerMove(GetApplication()->PointerX(), GetApplication()->PointerY() - 100, 0);
  EXPECT_EQ(List->GetExtraView()->GetY(), -1);
  Scroller.Tracker().Stop();
}

TEST_F(ListTest, TheThumbIsDrawnWhiteAtTheRightEdge) {
  Content()->SetBackgroundColor(0xFF1A1A1A);
  CVerticalListContainer *List = MakeList(420, 300);
  AddItem(List, 600);
  RunPasses(2);
  // The list starts at (40, 50), so this is its column 411, row 10, on the thumb. The next check
  // is column 414, just right of it, and the last one row 170, below it.
  EXPECT_EQ(ScreenColor(Display, 40 + 420 - 9, 60), 0xFFFFFFu);
  EXPECT_EQ(ScreenColor(Display, 40 + 420 - 6, 60), 0x1A1A1Au);
  EXPECT_EQ(ScreenColor(Display, 40 + 420 - 9, 60 + 160), 0x1A1A1Au) << "below the 150-px thumb";
}

TEST_F(ListTest, AHolderNoHigherThanTheListDoesNotPage) {
  CVerticalListContainer *List = MakeList(420, 300);
  CControl *A = AddItem(List, 40);
  CControl *B = AddItem(List, 40);
  Focus->SetFocus(A->GetView());
  // The items fill 80 of 300 px. Paging is still reported as handled, but neither the holder nor
  // the focus moves.
  for (UINT32 Action : {ACTION_PAGE_UP, ACTION_PAGE_DOWN}) {
    EXPECT_TRUE(List->HandleAction(Action));
    EXPECT_EQ(List->GetExtraView()->GetY(), 0);
    EXPECT_EQ(Focus->FocusedView(), A->GetView());
  }
  List->HandleAction(ACTION_END);
  Settle();
  EXPECT_EQ(Focus->FocusedView(), B->GetView());
  EXPECT_EQ(List->GetExtraView()->GetY(), 0) << "home and end only move the focus";
  List->HandleAction(ACTION_HOME);
  Settle();
  EXPECT_EQ(Focus->FocusedView(), A->GetView());
  EXPECT_EQ(List->GetExtraView()->GetY(), 0);
}

TEST_F(ListTest, DownSlidesTheNextItemInAndStopsAtTheLast) {
  CVerticalListContainer *List = MakeList(420, 100, 8);
  // Five items of 40 with spacing 8 start at 0, 48, 96, 144 and 192, so the last one ends at 232.
  std::vector<CControl *> Items;
  for (int I = 0; I < 5; I++) {
    Items.push_back(AddItem(List, 40));
  }
  Focus->SetFocus(Items[0]->GetView());
  EXPECT_EQ(List->GetView()->GetLink(), Items[0]->GetView()) << "the list remembers its focused item";
  List->HandleAction(ACTION_DOWN);
  EXPECT_EQ(Focus->FocusedView(), Items[1]->GetView());
  EXPECT_EQ(List->GetExtraView()->GetY(), 0) << "item 1 ends at 88, inside 100";
  List->HandleAction(ACTION_DOWN);
  EXPECT_EQ(Focus->FocusedView(), Items[2]->GetView());
  // Checked before Settle, since the slide is over afterwards.
  EXPECT_TRUE(List->Animation().IsActive()) << "a keyboard step slides";
  Settle();
  // Item 2 spans 96-136: its bottom 8 px above the list's bottom.
  EXPECT_EQ(List->GetExtraView()->GetY(), 100 - 8 - 136);
  // The second step arrives before the first slide has finished; the focus still moves one item
  // per step and the slide ends at the position for the last item.
  List->HandleAction(ACTION_DOWN);
  List->HandleAction(ACTION_DOWN);
  Settle();
  EXPECT_EQ(Focus->FocusedView(), Items[4]->GetView());
  INT32 AtEnd = List->GetExtraView()->GetY();
  List->HandleAction(ACTION_DOWN);
  Settle();
  EXPECT_EQ(Focus->FocusedView(), Items[4]->GetView());
  EXPECT_EQ(List->GetExtraView()->GetY(), AtEnd) << "not past the end";
  // The last item's bottom also stops 8 px above the list's bottom: 100 - 8 - 232 = -140.
  EXPECT_EQ(AtEnd, 100 - 8 - 232);
}

TEST_F(ListTest, FocusByThePointerScrollsAtOnce) {
  CVerticalListContainer *List = MakeList(420, 100);
  AddItem(List, 60);
  CControl *Far = AddItem(List, 60);
  Focus->SetFocus(Far->GetView());
  // Sent directly to the controller without a key action, so the holder jumps with no slide. The
  // far item ends at 120, giving 100 - 120 = -20.
  List->GetView()->SendToController(EVENT_SCROLL_INTO_VIEW);
  EXPECT_FALSE(List->Animation().IsActive());
  EXPECT_EQ(List->GetExtraView()->GetY(), 100 - 120);
}

TEST_F(ListTest, PageDownMovesByTheVisibleHeightAndFocusesInside) {
  CVerticalListContainer *List = MakeList(420, 100);
  std::vector<CControl *> Items;
  for (int I = 0; I < 10; I++) {
    Items.push_back(AddItem(List, 50));
  }
  Focus->SetFocus(Items[0]->GetView());
  // After moving by 100, item 2 has its top at exactly 0, which does not count as inside; item 3
  // is at 150 - 100 = 50 and takes the focus.
  List->HandleAction(ACTION_PAGE_DOWN);
  EXPECT_EQ(List->GetExtraView()->GetY(), -100);
  EXPECT_EQ(Focus->FocusedView(), Items[3]->GetView()) << "the first whose top lies strictly inside";
  List->HandleAction(ACTION_PAGE_UP);
  EXPECT_EQ(List->GetExtraView()->GetY(), 0);
  List->HandleAction(ACTION_PAGE_UP);
  EXPECT_EQ(List->GetExtraView()->GetY(), 0) << "not scrolled: nothing";
}

TEST_F(ListTest, ARemovedChildIsNotLinkedBackByARelink) {
  CView *Parent = MakeView(Content(), 0, 0, 400, 400);
  CStackLayout *Layout = CStackLayout::Create(TRUE, 0, 0);
  Parent->SetLayout(Layout);
  // The parent holds the layout from here on, so the pointer stays usable below although the
  // test's reference is gone.
  Layout->Release();
  std::vector<CView *> Views;
  for (int I = 0; I < 4; I++) {
    Views.push_back(MakeView(Parent, 0, 0, 100, 10));
    Parent->NotifyChildAdded(Views.back());
  }
  Parent->RemoveChild(Views[1]);  // freed: the parent held the only reference
  EXPECT_EQ(Layout->ItemCount(), 3u);
  // Relinking rebuilds the sibling chain from the layout's own items, so an entry left for the
  // removed view would bring a freed pointer back into the tree. Views[1] must not be touched any
  // more.
  Layout->RelinkChildren(Parent);
  EXPECT_EQ(Parent->GetFirstChild(), Views[0]);
  EXPECT_EQ(Views[0]->GetNextSibling(), Views[2]);
  EXPECT_EQ(Views[2]->GetNextSibling(), Views[3]);
  EXPECT_EQ(Parent->GetLastChild(), Views[3]);
  // The third view has moved up into the gap: one item of 10 px lies above it.
  EXPECT_EQ(Views[2]->GetY(), 10);
}

TEST_F(ListTest, TheLayoutGrowsPastTwoHundredItems) {
  CView *Parent = MakeView(Content(), 0, 0, 400, 400);
  CStackLayout *Layout = CStackLayout::Create(TRUE, 0, 1);
  Parent->SetLayout(Layout);
  Layout->Release();
  for (int I = 0; I < 450; I++) {
    Parent->NotifyChildAdded(MakeView(Parent, 0, 0, 10, 2));
  }
  EXPECT_EQ(Layout->ItemCount(), 450u);
  // Items are 2 px high with 1 px between them, so each starts 3 px after the last: item 449 at
  // 1347. This shows that positions, and not only the count, stay right as the layout grows.
  EXPECT_EQ(Layout->Item(449)->GetY(), 449 * 3);
}

}  // namespace
}  // namespace toolkit::testing
