// The view tree: geometry, alignment, auto-size, listeners, the setters'
// effects, destruction, and what rendering and compositing put on the
// screen.
#include <cstring>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/BoxBlur.h"
#include "toolkit/Layout.h"

namespace toolkit::testing {
namespace {

// Each test starts from a drawn screen with one coloured content view, hangs its own views under
// it with MakeView and changes them through setters. What a setter does is seen in two stages:
// first in the manager's dirty rectangles, the repaint request and the listeners' pending marks,
// then, after Draw, in pixels, surfaces and display counters. Drawing settles the first stage, so
// dirty state has to be read before the next Draw. Table-driven tests remove their views at the
// end of a round, because the screen is shared by the whole loop.
constexpr UINT32 kBackground = 0xFF202830;

class ViewTest : public ToolkitTest {
 protected:
  // The order matters: the screen must exist before the content view can be coloured, and the
  // counters are reset after the first draw so that the full initial paint does not count towards
  // a test's totals.
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    Content()->SetBackgroundColor(kBackground);
    Draw();
    Display.ResetCounters();
  }

  // A slot of the manager's list can hold an empty rectangle, so DirtyCount may exceed the number
  // of areas to repaint. Dropping those slots lets a test compare the size with the number of real
  // areas.
  std::vector<gfx::Rect> DirtyList() {
    std::vector<gfx::Rect> List;
    for (UINT32 Index = 0; Index < Manager()->DirtyCount(); Index++) {
      if (!Manager()->DirtyRect(Index).IsEmpty()) {
        List.push_back(Manager()->DirtyRect(Index));
      }
    }
    return List;
  }

  // Clears the dirty list and the changed flags without drawing.
  void Settle() { Draw(); }
};

// Create hands over the first reference, which the test has to give back with Release. A view
// holds one more for each registration, so releasing while still registered does not free the
// listener.
struct CountingListener : CViewListener {
  static CountingListener *Create() { return new CountingListener(); }
};

//
// Geometry.
//

struct AlignCase {
  const char *Name;
  INT32 ParentWidth;
  INT32 Width;
  // Distance kept from the edge the view is aligned to; centring does not use it.
  INT32 Margin;
  INT32 Mode;
  INT32 ExpectedX;
};

TEST_F(ViewTest, AlignmentPlacesAViewInItsParent) {
  // The values follow from the widths: centring gives (1024 - 301) / 2 = 361 with the half pixel
  // dropped, and aligning to the end gives 800 - 100 - 20 = 680.
  const AlignCase Cases[] = {
      {"centre in 1024", 1024, 301, 0, VIEW_ALIGN_CENTER, 361},
      {"centre ignores the margin", 1024, 301, 40, VIEW_ALIGN_CENTER, 361},
      {"right in 800 with margin 20", 800, 100, 20, VIEW_ALIGN_END, 680},
      {"left at the margin", 800, 100, 20, VIEW_ALIGN_START, 20},
      {"none keeps x", 800, 100, 20, VIEW_ALIGN_NONE, 7},
  };
  for (const AlignCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CView *Parent = MakeView(Content(), 0, 0, Case.ParentWidth, 100);
    // The child starts at x = 7, a value no alignment in the table produces, so the last case can
    // tell a kept position from a computed one.
    CView *Child = MakeView(Parent, 7, 0, Case.Width, 10);
    Child->SetHorizontalMargin(Case.Margin);
    Child->SetHorizontalAlignment(Case.Mode);
    EXPECT_EQ(Child->GetX(), Case.ExpectedX);
    Content()->RemoveChild(Parent);
  }
}

TEST_F(ViewTest, VerticalAlignmentAndARealignAfterTheParentGrows) {
  CView *Parent = MakeView(Content(), 0, 0, 200, 100);
  CView *Child = MakeView(Parent, 0, 0, 10, 20);
  Child->SetVerticalMargin(5);
  // The end position is parent height less own height less margin: 100 - 20 - 5 = 75, and 300 - 20
  // - 5 = 275 once the parent has grown.
  Child->SetVerticalAlignment(VIEW_ALIGN_END);
  EXPECT_EQ(Child->GetY(), 75);
  Parent->SetHeight(300);
  EXPECT_EQ(Child->GetY(), 275) << "a size change realigns the children";
  EXPECT_EQ(Child->GetAbsoluteY(), 275);
}

TEST_F(ViewTest, AutoSizeTakesTheChildrenAndPadsOnlyTheWidth) {
  CView *Parent = MakeView(Content(), 0, 0, 1, 1);
  Parent->SetAutoSizePadding1(4);
  Parent->SetAutoSizePadding2(6);
  // Auto-size is on before there are children, and nothing is called between adding them and
  // reading the size. The width is the furthest right edge plus both paddings, 100 + 20 + 4 + 6 =
  // 130. The height is the lowest bottom edge, the larger of 0 + 30 and 5 + 10, with no padding.
  Parent->SetAutoSize(TRUE);
  MakeView(Parent, 10, 0, 50, 30);
  MakeView(Parent, 100, 5, 20, 10);
  EXPECT_EQ(Parent->GetWidth(), 130);
  EXPECT_EQ(Parent->GetHeight(), 30);
}

TEST_F(ViewTest, FitIntoClipAncestorMovesAViewBackInside) {
  CView *Clip = MakeView(Content(), 200, 100, 300, 200);
  Clip->SetClipsChildren(TRUE);
  CView *Child = MakeView(Clip, -50, 10, 40, 40);
  Child->FitIntoClipAncestor();
  EXPECT_EQ(Child->GetX(), 0) << "moved right by 50";
  EXPECT_EQ(Child->GetY(), 10);
  // This view overshoots in both directions. It is 400 wide in a 300 wide area, so no x can fit
  // it, while its bottom at 190 + 30 = 220 is pulled up to 200, which gives y = 170.
  CView *Wide = MakeView(Clip, -10, 190, 400, 30);
  Wide->FitIntoClipAncestor();
  EXPECT_EQ(Wide->GetX(), 0) << "wider than the clip area: at its left edge";
  EXPECT_EQ(Wide->GetY(), 170);
}

TEST_F(ViewTest, PositionsFollowTheAnchorThroughTheSubtree) {
  CView *Parent = MakeView(Content(), 100, 50, 300, 300);
  CView *Child = MakeView(Parent, 10, 20, 50, 50);
  CView *Grandchild = MakeView(Child, 1, 2, 5, 5);
  // Absolute positions add up along the anchors: 100 + 10 + 1 = 111 across and 50 + 20 + 2 = 72
  // down.
  EXPECT_EQ(Grandchild->GetAbsoluteX(), 111);
  EXPECT_EQ(Grandchild->GetAbsoluteY(), 72);
  Parent->SetX(200);
  EXPECT_EQ(Grandchild->GetAbsoluteX(), 211);
  // The child now stands at 210 and the grandchild at 211, so the result is positive when the
  // argument lies further right.
  EXPECT_EQ(Child->CompareX(Grandchild), 1);
}

TEST_F(ViewTest, AParentsChildAnchorPlacesItsNewChildren) {
  CView *Parent = MakeView(Content(), 100, 100, 300, 300);
  CView *Holder = MakeView(Parent, 40, 50, 100, 100);
  // The anchor is set before the next child is made, since it is applied to new children. Anchored
  // is still created under Parent, but its position counts from Holder: 100 + 40 + 1 = 141 and 100
  // + 50 + 2 = 152.
  Parent->SetChildAnchor(Holder);
  CView *Anchored = MakeView(Parent, 1, 2, 5, 5);
  EXPECT_EQ(Anchored->GetAnchor(), Holder);
  EXPECT_EQ(Anchored->GetAbsoluteX(), 141);
  EXPECT_EQ(Anchored->GetAbsoluteY(), 152);
  Parent->SetX(0);
  EXPECT_EQ(Anchored->GetAbsoluteX(), 41) << "the parent's move goes through the holder";
}

TEST_F(ViewTest, EffectiveAlphaMultipliesTheAncestors) {
  CView *Glass = MakeView(Content(), 400, 100, 200, 100);
  Glass->SetAlpha(128);
  CView *Child = MakeView(Glass, 0, 0, 200, 100, 0xFFFF0000);
  Child->SetAlpha(128);
  // Two alphas of 128 multiply as fractions of full opacity: 128 * 128 / 255 is about 64.
  EXPECT_EQ(Child->GetEffectiveAlpha(), 64);
}

//
// Listeners and the changes they hear of.
//

struct NotifyCase {
  UINT32 Code;
  bool Pending;
};

// The codes are bit patterns rather than plain numbers. A children-changed code overlaps the Y
// mask and marks the listener although the codes differ, while the general changed code shares no
// bit with it.
TEST_F(ViewTest, AListenerIsMarkedByTheCodesThatShareABitWithItsMask) {
  const NotifyCase Cases[] = {{VIEW_EVENT_Y_CHANGED, true},
                              {VIEW_EVENT_CHILDREN_CHANGED, true},
                              {VIEW_EVENT_CHANGED, false},
                              {VIEW_EVENT_X_CHANGED, false},
                              {VIEW_EVENT_BROUGHT_TO_FRONT, false}};
  CView *View = MakeView(Content(), 0, 0, 10, 10);
  for (const NotifyCase &Case : Cases) {
    SCOPED_TRACE(Case.Code);
    // A fresh listener is needed per case, because a pending mark left by one code would make the
    // next case pass or fail wrongly.
    CountingListener *Listener = CountingListener::Create();
    View->AddListener(Listener, VIEW_EVENT_Y_CHANGED);
    View->NotifyListeners(Case.Code);
    EXPECT_EQ(Listener->IsPending() != 0, Case.Pending);
    View->RemoveListener(Listener);
    Listener->Release();
  }
}

TEST_F(ViewTest, SettingXToItsOwnValueDirtiesAndNotifiesButLeavesTheParentAlone) {
  CView *Parent = MakeView(Content(), 0, 0, 500, 500);
  CView *View = MakeView(Parent, 40, 40, 20, 20);
  CountingListener *Own = CountingListener::Create();
  CountingListener *OfParent = CountingListener::Create();
  View->AddListener(Own, VIEW_EVENT_X_CHANGED);
  Parent->AddListener(OfParent, VIEW_EVENT_CHILDREN_CHANGED);
  // Drawing empties the dirty list and processing the update list deals with notifications from
  // the setup, so what is seen below comes from SetX alone.
  Settle();
  GetUpdateList()->Process();
  View->SetX(40);
  EXPECT_EQ(DirtyList().size(), 1u);
  EXPECT_TRUE(Own->IsPending());
  EXPECT_FALSE(OfParent->IsPending()) << "the parent hears only of a real move";
  // One pixel is enough to count as a real move, and it is this call that reaches the parent's
  // listener.
  View->SetX(41);
  EXPECT_TRUE(OfParent->IsPending());
  Own->Release();
  OfParent->Release();
}

TEST_F(ViewTest, BringingTheLastChildToFrontStillNotifies) {
  MakeView(Content(), 0, 0, 10, 10);
  CView *Last = MakeView(Content(), 0, 0, 10, 10);
  CountingListener *Listener = CountingListener::Create();
  Last->AddListener(Listener, VIEW_EVENT_BROUGHT_TO_FRONT);
  // The view is already last, so the order cannot change; the notification must not depend on the
  // list having been altered.
  Last->BringToFront();
  EXPECT_EQ(Content()->GetLastChild(), Last);
  EXPECT_TRUE(Listener->IsPending());
  Listener->Release();
}

TEST_F(ViewTest, ChildListOperationsKeepTheLinksSound) {
  CView *A = MakeView(Content(), 0, 0, 1, 1);
  CView *B = MakeView(Content(), 0, 0, 1, 1);
  CView *C = MakeView(Content(), 0, 0, 1, 1);
  // The list goes from A B C to B C A and, after SendToBack, to A B C again. Links are checked in
  // both directions because a relink that misses one pointer would show only when walking that
  // way.
  A->BringToFront();
  EXPECT_EQ(Content()->GetFirstChild(), B);
  EXPECT_EQ(Content()->GetLastChild(), A);
  EXPECT_EQ(C->GetNextSibling(), A);
  EXPECT_EQ(A->GetPreviousSibling(), C);
  A->SendToBack();
  EXPECT_EQ(Content()->GetFirstChild(), A);
  EXPECT_EQ(A->GetNextSibling(), B);
  EXPECT_EQ(B->GetPreviousSibling(), A);
  EXPECT_EQ(Content()->GetLastChild(), C);
  C->SetId(77);
  // The search starts at the root and must descend through the content view to reach C.
  EXPECT_EQ(Manager()->RootView()->FindById(77), C);
  EXPECT_EQ(Manager()->RootView()->FindById(78), nullptr);
}

//
// The setters' effects, walked over the property table.
//

struct EffectSeen {
  // Whether the manager has been asked for a repaint; separate from having a dirty area, since a
  // setter may cause either, both or neither.
  bool Repaint;
  bool Dirty;
  // Whether the view now counts as having something to draw itself.
  bool Content;
};

TEST_F(ViewTest, EachKindOfSetterEffectHolds) {
  struct Case {
    UINT32 Id;
    INT64 Value;
    EffectSeen Seen;
  };
  // Alpha, rotation, pivot and position change how a finished picture is placed, so they dirty an
  // area without a repaint request. Colours ask for a repaint and give content, even colour 0.
  // Width and alignment do both a repaint and a dirty area. A new property belongs here with the
  // effect its setter has.
  const Case Cases[] = {
      {kViewId, 5, {false, false, false}},
      {kViewFocusable, 1, {false, false, false}},
      {kViewAlpha, 100, {false, true, false}},
      {kViewRotation, 30, {false, true, false}},
      {kViewPivotX, 3, {false, true, false}},
      {kViewShadowMargin, 4, {false, true, false}},
      {kViewSubtreeCacheOn, 1, {false, true, false}},
      {kViewClipsChildren, 1, {true, false, false}},
      {kViewBackgroundColor, 0, {true, false, true}},
      {kViewForegroundColor, 0xFF00FF00, {true, false, true}},
      {kViewDrawFill, 0, {true, false, false}},
      {kViewDrawShadow, 1, {true, false, true}},
      {kViewShowBackgroundImage, 1, {true, false, true}},
      {kViewHorizontalAlignment, VIEW_ALIGN_CENTER, {true, true, false}},
      {kViewWidth, 33, {true, true, false}},
      {kViewX, 12, {false, true, false}},
  };
  for (const Case &C : Cases) {
    const VIEW_PROPERTY *Row = GetViewProperty(C.Id);
    SCOPED_TRACE(Row->Name);
    CView *View = MakeView(Content(), 100, 100, 50, 50);
    // Creating the view leaves work pending of its own; without this draw it would be mistaken for
    // the setter's effect.
    Settle();
    ASSERT_FALSE(Manager()->IsRepaintRequested());
    // The value goes in and comes back through the property table by id, so a row wired to the
    // wrong setter or getter fails here too.
    View->SetProperty(C.Id, VIEW_PROPERTY_VALUE::OfNumber(C.Value));
    EXPECT_EQ(View->GetProperty(C.Id).Number, C.Value);
    EXPECT_EQ(Manager()->IsRepaintRequested() != 0, C.Seen.Repaint);
    EXPECT_EQ(!DirtyList().empty(), C.Seen.Dirty);
    EXPECT_EQ(View->HasContent() != 0, C.Seen.Content);
    Content()->RemoveChild(View);
    Settle();
  }
}

TEST_F(ViewTest, AlphaRecompositesWithoutReRendering) {
  CView *View = MakeView(Content(), 100, 100, 50, 50, 0xFF00FF00);
  Settle();
  ASSERT_FALSE(View->IsChanged());
  View->SetAlpha(10);
  // The unchanged flag means the view's surface is reused; the single dirty rectangle is what
  // makes the new alpha reach the screen.
  EXPECT_FALSE(View->IsChanged());
  EXPECT_EQ(DirtyList().size(), 1u);
}

TEST_F(ViewTest, DrawFillZeroLeavesAViewWithoutContent) {
  CView *View = MakeView(Content(), 100, 100, 50, 50);
  View->SetProperty(kViewDrawFill, VIEW_PROPERTY_VALUE::OfNumber(0));
  EXPECT_FALSE(View->HasContent());
  View->SetBackgroundColor(0);
  EXPECT_TRUE(View->HasContent()) << "colour 0 still gives content";
}

TEST_F(ViewTest, ANewViewHasTheTablesDefaults) {
  CView *View = CView::Create(Content());
  // The table is indexed by id, so each row must stand at the position its Id names. The
  // foreground colour and the anchor are tested ahead of the type branches because they come from
  // the parent and not from the Default column.
  for (UINT32 Id = 0; Id < kViewPropertyCount; Id++) {
    const VIEW_PROPERTY *Row = GetViewProperty(Id);
    SCOPED_TRACE(Row->Name);
    EXPECT_EQ(Row->Id, Id);
    VIEW_PROPERTY_VALUE Value = View->GetProperty(Id);
    if (Row->Type == kPropertyReal) {
      EXPECT_EQ(Value.Real, (float)Row->Default);
    } else if (Id == kViewForegroundColor) {
      EXPECT_EQ(Value.Number, Content()->GetForegroundColor()) << "the parent's";
    } else if (Id == kViewAnchor) {
      EXPECT_EQ(Value.Pointer, Content()) << "anchored to the parent";
    } else if (Row->Type == kPropertyView || Row->Type == kPropertyPath) {
      EXPECT_EQ(Value.Pointer, nullptr);
    } else {
      EXPECT_EQ(Value.Number, (INT64)Row->Default);
    }
  }
  // The creator gets a plain pointer without a reference of its own, so it must not release the
  // view; removing it from the parent is what frees it.
  EXPECT_EQ(View->RefCount(), 1u) << "owned by the parent alone";
}

TEST_F(ViewTest, TheBackgroundImageFilesGetterGivesNull) {
  CView *View = MakeView(Content(), 0, 0, 10, 10);
  // The property value carries an untyped, non-const pointer, hence the cast of the literal.
  View->SetProperty(kViewBackgroundImageFile, VIEW_PROPERTY_VALUE::OfPointer((VOID *)u"\\logo.png"));
  EXPECT_EQ(View->GetProperty(kViewBackgroundImageFile).Pointer, nullptr);
  EXPECT_TRUE(View->IsChanged());
}

TEST_F(ViewTest, AListenerThatFindsNoMemoryIsDroppedWithoutAReference) {
  CView *View = MakeView(Content(), 0, 0, 10, 10);
  CountingListener *Listener = CountingListener::Create();
  // One makes the next allocation fail, which is the growth of the listener array; zero turns
  // failing off again before the registrations below.
  M.Memory().FailAllocation(1);
  View->AddListener(Listener, VIEW_EVENT_X_CHANGED);
  M.Memory().FailAllocation(0);
  EXPECT_EQ(View->ListenerCount(), 0);
  EXPECT_EQ(Listener->RefCount(), 1u);
  // The same listener may be registered repeatedly, and each registration counts and holds its own
  // reference. Going one past the growth step forces the array to grow again while it has entries
  // to keep.
  for (int Index = 0; Index < VIEW_LISTENER_GROWTH + 1; Index++) {
    View->AddListener(Listener, VIEW_EVENT_X_CHANGED);
  }
  EXPECT_EQ(View->ListenerCount(), VIEW_LISTENER_GROWTH + 1) << "the array grew by another hundred";
  View->SetX(3);
  EXPECT_TRUE(Listener->IsPending());
  Content()->RemoveChild(View);
  EXPECT_EQ(Listener->RefCount(), 1u) << "every registration's reference went back";
  Listener->Release();
}

// Records the calls in one list, so their order can be checked as well as their number. It does
// not call the base class, so the children stay where they were put.
struct LayoutSpy : CLayout {
  static LayoutSpy *Create() { return new LayoutSpy(); }
  VOID Arrange(CView *) override { Calls.push_back("arrange"); }
  VOID ChildAdded(CView *) override { Calls.push_back("added"); }
  VOID ChildRemoved(CView *, CView *) override { Calls.push_back("removed"); }
  std::vector<std::string> Calls;
};

TEST_F(ViewTest, AViewTellsItsLayoutAndHoldsAReferenceToIt) {
  CView *Box = MakeView(Content(), 0, 0, 100, 100);
  LayoutSpy *Layout = LayoutSpy::Create();
  EXPECT_EQ(Box->SetLayout(Layout), Layout);
  // One reference belongs to the test and one to the view.
  EXPECT_EQ(Layout->RefCount(), 2u);
  EXPECT_EQ(Layout->Calls, std::vector<std::string>{"arrange"}) << "setting it arranges";
  CView *Child = MakeView(Box, 0, 0, 10, 10);
  // Clearing here discards anything recorded while the child was being made, leaving the three
  // calls that follow.
  Layout->Calls.clear();
  Box->NotifyChildAdded(Child);
  Child->SetVisible(FALSE);
  Box->RemoveChild(Child);
  EXPECT_EQ(Layout->Calls, (std::vector<std::string>{"added", "arrange", "removed"}))
      << "a child hiding makes its parent arrange";
  Content()->RemoveChild(Box);
  EXPECT_EQ(Layout->RefCount(), 1u);
  Layout->Release();
}

//
// Destruction.
//

TEST_F(ViewTest, RemovingAParentFreesItsSubtreeComponentsAndListeners) {
  // The count is taken after the fixture's setup, so it must return to exactly this value once the
  // subtree is gone; one leaked reference to a view, component, listener or surface would keep it
  // higher.
  size_t Before = M.Memory().LiveCount();
  CView *Parent = MakeView(Content(), 0, 0, 100, 100, 0xFF101010);
  CView *Child = MakeView(Parent, 0, 0, 10, 10);
  CountingComponent *Component = CountingComponent::Create();
  Child->SetController(Component);
  // The view has taken its own reference, so dropping the test's makes the view the sole owner and
  // its destruction the thing that frees the component.
  Component->DropReference();
  CountingListener *Listener = CountingListener::Create();
  Child->AddListener(Listener, VIEW_EVENT_X_CHANGED);
  Listener->Release();
  Draw();  // with surfaces
  Content()->RemoveChild(Parent);
  EXPECT_EQ(M.Memory().LiveCount(), Before) << M.Memory().Report();
}

TEST_F(ViewTest, ADestroyedViewIsForgottenByTheWindowManagerAndItsAncestorsLinks) {
  CView *Page = MakeView(Content(), 0, 0, 100, 100);
  CView *Target = MakeView(Page, 0, 0, 10, 10);
  // The link points at a grandchild, so it must be cleared although Target is not the view being
  // removed but dies along with Page.
  Content()->SetLink(Target);
  Content()->SetLinkMarking(TRUE);
  Content()->UpdateLinkEnd();
  ASSERT_EQ(Content()->GetLinkEnd(), Target);
  Manager()->SetDefaultKeyTarget(Page);
  Content()->RemoveChild(Page);
  EXPECT_EQ(Manager()->DefaultKeyTarget(), nullptr);
  EXPECT_EQ(Content()->GetLink(), nullptr);
  EXPECT_EQ(Content()->GetLinkEnd(), nullptr);
  Content()->UpdateLinkEnd();  // reaches nothing freed
}

//
// Focus search and hit tests.
//

TEST_F(ViewTest, FocusSearchFindsVisibleEnabledFocusableViewsWithAController) {
  // Each candidate fails a different condition: Plain is disabled, Hidden is invisible, and Holder
  // has no controller. Inner lies one level below its siblings, so the search has to descend to
  // find it.
  CView *Row = MakeView(Content(), 0, 0, 100, 100);
  CView *Plain = MakeView(Row, 0, 0, 10, 10);
  CView *Hidden = MakeView(Row, 0, 0, 10, 10);
  CView *Holder = MakeView(Row, 0, 0, 10, 10);
  CView *Inner = MakeView(Holder, 0, 0, 5, 5);
  for (CView *View : {Plain, Hidden, Inner}) {
    CComponent *Component = CComponent::Create();
    View->SetController(Component);
    Component->DropReference();
    View->SetFocusable(TRUE);
    View->SetEnabled(TRUE);
  }
  Plain->SetEnabled(FALSE);
  Hidden->SetVisible(FALSE);
  EXPECT_EQ(CView::NextFocusable(Row->GetFirstChild()), Inner);
  EXPECT_EQ(CView::PreviousFocusable(Row->GetLastChild()), Inner);
  Plain->SetEnabled(TRUE);
  // The view passed in is itself a candidate, otherwise Plain could not be the answer when the
  // search starts there.
  EXPECT_EQ(CView::NextFocusable(Row->GetFirstChild()), Plain);
  EXPECT_EQ(CView::PreviousFocusable(Row->GetLastChild()), Inner);
}

TEST_F(ViewTest, AHitTestFindsTheTopmostViewThatAcceptsThePointer) {
  // The two squares overlap from 50 to 100. At (60, 60) both accept and the later sibling wins, as
  // it is drawn on top; (10, 10) lies in Back alone.
  CView *Back = MakeView(Content(), 0, 0, 100, 100);
  CView *Front = MakeView(Content(), 50, 50, 100, 100);
  Back->SetAcceptsPointer(TRUE);
  Front->SetAcceptsPointer(TRUE);
  CView *Root = Manager()->RootView();
  EXPECT_EQ(Root->HitTest(60, 60, VIEW_HIT_ACCEPTING), Front);
  EXPECT_EQ(Root->HitTest(10, 10, VIEW_HIT_ACCEPTING), Back);
  EXPECT_EQ(Root->HitTest(500, 500, VIEW_HIT_ACCEPTING), Root) << "none accepts: the root";
}

//
// Rendering and compositing.
//

TEST_F(ViewTest, AnUnchangedViewIsNotRedrawnAndAMovedOneIsNotReRendered) {
  CView *View = MakeView(Content(), 100, 100, 50, 50);
  CountingComponent *Component = CountingComponent::Create();
  View->SetController(Component);
  Component->DropReference();
  Draw();
  EXPECT_EQ(Component->Draws, 1);
  // Dirtying the area makes the view be composited again from its surface. Neither this nor the
  // move below may call the component; Invalidate is what asks for a new drawing.
  Manager()->AddDirtyRect(View);
  Draw();
  View->SetX(120);
  Draw();
  EXPECT_EQ(Component->Draws, 1);
  View->Invalidate();
  Draw();
  EXPECT_EQ(Component->Draws, 2);
}

TEST_F(ViewTest, AMovedTileIsPresentedAsOneBltOfItsOldAndNewPlace) {
  CView *Tile = MakeView(Content(), 100, 100, 200, 50, 0xFF3366CC);
  CountingComponent *Component = CountingComponent::Create();
  Tile->SetController(Component);
  Component->DropReference();
  Draw();
  Display.ResetCounters();
  Tile->SetX(110);
  Draw();
  EXPECT_EQ(Display.Counters().Blt, 1u);
  // The old place spans x 100 to 300 and the new one 110 to 310. Sent as one joined rectangle that
  // is 210 * 50 = 10500 pixels, against 20000 for two separate ones.
  EXPECT_EQ(Display.Counters().PixelsWritten, 210u * 50);
  EXPECT_EQ(Component->Draws, 1) << "moved, not drawn again";
  // x = 105 lies in the strip the tile has left, x = 305 in the strip it has newly covered.
  EXPECT_EQ(ScreenColor(Display, 105, 120), kBackground & 0xFFFFFF);
  EXPECT_EQ(ScreenColor(Display, 305, 120), 0x3366CCu);
}

TEST_F(ViewTest, ADrawingControllerGivesContentAndAPlainOneGetsNoSurface) {
  CView *Drawn = MakeView(Content(), 0, 0, 20, 20);
  CView *Plain = MakeView(Content(), 30, 0, 20, 20);
  // Drawing once without controllers first means the content seen later must come from attaching
  // one to a view that has already been through a pass.
  Draw();
  CountingComponent *Drawing = CountingComponent::Create();
  Drawn->SetController(Drawing);
  Drawing->DropReference();
  CComponent *Base = CComponent::Create();
  Plain->SetController(Base);
  Base->DropReference();
  Draw();
  EXPECT_EQ(Drawing->Draws, 1) << "drawn although no setter gave it content";
  EXPECT_NE(Drawn->GetSurface(), nullptr);
  EXPECT_EQ(Plain->GetSurface(), nullptr);
  EXPECT_FALSE(Plain->HasContent());
}

TEST_F(ViewTest, AViewThatCannotHaveASurfaceIsSkipped) {
  CView *Empty = MakeView(Content(), 0, 0, 0, 10, 0xFFFF0000);
  // Both sides are the largest INT32, so the pixel count overflows 32 bits. Drawing must give up
  // on this view alone and still finish the frame.
  CView *Huge = MakeView(Content(), 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF0000);
  Draw();
  EXPECT_EQ(Empty->GetSurface(), nullptr);
  EXPECT_EQ(Huge->GetSurface(), nullptr);
  EXPECT_EQ(ScreenColor(Display, 5, 5), kBackground & 0xFFFFFF);
}

TEST_F(ViewTest, AViewMovedOffTheLeftEdgeLosesItsSurfaceAndComesBackDrawn) {
  CView *View = MakeView(Content(), 100, 100, 50, 50, 0xFF00FF00);
  Draw();
  ASSERT_NE(View->GetSurface(), nullptr);
  // At -60 a view 50 wide ends at x = -10, wholly off the screen, so its surface is given up.
  // Coming back needs no Invalidate: the missing surface alone must lead to a new rendering.
  View->SetX(-60);
  Draw();
  EXPECT_EQ(View->GetSurface(), nullptr);
  View->SetX(200);
  Draw();
  EXPECT_NE(View->GetSurface(), nullptr);
  EXPECT_EQ(ScreenColor(Display, 210, 110), 0x00FF00u);
  EXPECT_EQ(ScreenColor(Display, 110, 110), kBackground & 0xFFFFFF) << "the old place shows the background";
}

TEST_F(ViewTest, AViewAtTheRightEdgeIsOnScreenAndOneBeyondIsNot) {
  CView *AtEdge = MakeView(Content(), 1024, 0, 10, 10, 0xFF00FF00);
  CView *Beyond = MakeView(Content(), 1025, 0, 10, 10, 0xFF00FF00);
  Draw();
  // The limit is inclusive: a left edge at 1024 still counts as on screen, and 1025 is the first
  // that does not.
  EXPECT_FALSE(AtEdge->CheckOffScreen());
  EXPECT_TRUE(Beyond->CheckOffScreen());
}

struct UncoverCase {
  const char *Name;
  bool Remove;
};

TEST_F(ViewTest, HidingOrRemovingAVisibleViewRecompositesWhatItUncovered) {
  for (const UncoverCase &Case : {UncoverCase{"hide", false}, UncoverCase{"remove", true}}) {
    SCOPED_TRACE(Case.Name);
    CView *View = MakeView(Content(), 400, 100, 200, 100, 0xFFFF0000);
    Draw();
    ASSERT_EQ(ScreenColor(Display, 450, 150), 0xFF0000u);
    Display.ResetCounters();
    if (Case.Remove) {
      Content()->RemoveChild(View);
    } else {
      View->SetVisible(FALSE);
    }
    Draw();
    EXPECT_EQ(ScreenColor(Display, 450, 150), kBackground & 0xFFFFFF);
    // One transfer of 200 * 100 = 20000 pixels shows that just the uncovered area was composited
    // and presented, not the whole screen.
    EXPECT_EQ(Display.Counters().BltByOperation[EfiBltBufferToVideo], 1u);
    EXPECT_EQ(Display.Counters().PixelsWritten, 200u * 100);
    // The hidden view is still a child; it is removed and the screen settled so that the next
    // round starts from the bare background.
    if (!Case.Remove) {
      Content()->RemoveChild(View);
      Draw();
    }
  }
}

TEST_F(ViewTest, TranslucentViewsBlendWithTheirEffectiveAlpha) {
  CView *Glass = MakeView(Content(), 400, 100, 200, 100);
  Glass->SetAlpha(128);
  CView *Child = MakeView(Glass, 0, 0, 200, 100, 0xFFFF0000);
  Child->SetAlpha(128);
  // The effective alpha is 64 of 255, about a quarter. Red becomes 32 + 223 * 0.251 = 88, green 40
  // * 0.749 = 30 and blue 48 * 0.749 = 36, which is 0x581E24; the tolerance of 1 allows for
  // rounding.
  Draw();
  // Red at 64 over (32, 40, 48).
  EXPECT_TRUE(Near(ScreenColor(Display, 450, 150), 0x581E24, 1)) << std::hex << ScreenColor(Display, 450, 150);
}

TEST_F(ViewTest, ASubtreeCacheBlendsItsChildrenOnceWithTheCachedViewsAlpha) {
  CView *Glass = MakeView(Content(), 400, 100, 200, 100);
  Glass->SetAlpha(128);
  CView *Child = MakeView(Glass, 0, 0, 200, 100, 0xFFFF0000);
  Child->SetAlpha(128);
  Draw();
  UINT32 Plain = ScreenColor(Display, 450, 150);
  // With the cache on, the child must go into it with its own alpha of 128, and Glass's 128 is
  // applied once when the cache is blended. Using the child's effective 64 inside the cache as
  // well would leave about 32 and a visibly fainter red.
  Glass->SetSubtreeCacheOn(TRUE);
  Draw();
  // Without this the comparison below would also hold if the cache had never been built.
  ASSERT_NE(Glass->GetSubtreeCache(), nullptr);
  EXPECT_TRUE(Near(ScreenColor(Display, 450, 150), Plain, 1))
      << std::hex << ScreenColor(Display, 450, 150) << " vs " << Plain;
}

TEST_F(ViewTest, AClippingParentHidesWhatLiesOutsideIt) {
  CView *Clip = MakeView(Content(), 100, 300, 150, 100, 0xFF404040);
  Clip->SetClipsChildren(TRUE);
  MakeView(Clip, 100, 50, 150, 100, 0xFF00C000);
  Draw();
  // The clip area spans x 100 to 250 and y 300 to 400, and the green child starts at (200, 350).
  // The first point lies in both, the second in the child but right of the clip, the third in the
  // clip alone.
  EXPECT_EQ(ScreenColor(Display, 240, 390), 0x00C000u);
  EXPECT_EQ(ScreenColor(Display, 260, 390), kBackground & 0xFFFFFF);
  EXPECT_EQ(ScreenColor(Display, 150, 320), 0x404040u);
}

TEST_F(ViewTest, AColourMatrixTurnsRedGrey) {
  CView *Grey = MakeView(Content(), 100, 500, 200, 100, 0xFFFF0000);
  // Rows of five give one output channel each. The three colour rows share the same weights, so
  // pure red yields 0.299 * 255 = 76, or 0x4C, in all of them; the last row passes alpha through.
  const float Matrix[VIEW_COLOR_MATRIX_ENTRIES] = {0.299f, 0.587f, 0.114f, 0, 0, 0.299f, 0.587f, 0.114f, 0, 0,
                                                   0.299f, 0.587f, 0.114f, 0, 0, 0,      0,      0,      1, 0};
  Grey->SetColorMatrix(Matrix);
  Grey->SetColorMatrixOn(TRUE);
  Draw();
  EXPECT_TRUE(Near(ScreenColor(Display, 150, 550), 0x4C4C4C, 1)) << std::hex << ScreenColor(Display, 150, 550);
}

TEST_F(ViewTest, ARotatedViewTurnsWithItsChildren) {
  CView *Turn = MakeView(Content(), 600, 300, 200, 40, 0xFFFFFF00);
  Turn->SetPivotX(100);
  Turn->SetPivotY(20);
  Turn->SetRotation(90);
  MakeView(Turn, 0, 15, 10, 10, 0xFF000000);
  Draw();
  // The pivot is at (700, 320) on the screen. The mark's centre lies 95 pixels left of it and a
  // quarter turn clockwise carries it 95 above, to (700, 225). The bar now stands upright from x
  // 680 to 720, so (620, 320), formerly inside it, shows the background.
  EXPECT_EQ(ScreenColor(Display, 700, 225), 0x000000u) << "the mark turned with its parent";
  EXPECT_EQ(ScreenColor(Display, 700, 320), 0xFFFF00u);
  EXPECT_EQ(ScreenColor(Display, 620, 320), kBackground & 0xFFFFFF);
}

// Returns a copy, since the next Draw overwrites the display's own buffer.
std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Frame(const sim::Display &Display) {
  return {Display.FrameBuffer(), Display.FrameBuffer() + Display.Width() * Display.Height()};
}

TEST_F(ViewTest, ARotatedViewRecompositedThroughAPartOfItLeavesNoSeamAndNoDoubleBlend) {
  // Both colours are translucent on purpose: with opaque ones, a pixel blended twice would look
  // the same as one blended once.
  CView *Turn = MakeView(Content(), 600, 300, 200, 40, 0x80FFFF00);
  Turn->SetPivotX(100);
  Turn->SetPivotY(20);
  Turn->SetRotation(105);
  MakeView(Turn, 0, 15, 10, 10, 0xC0000000);
  Draw();
  auto Full = Frame(Display);
  // Small dirty rectangles across the footprint, composited over what is there.
  for (float Y = 200; Y < 440; Y += 17) {
    for (float X = 660; X < 760; X += 23) {
      Manager()->AddDirtyArea(gfx::Rect::MakeXYWH(X, Y, 9, 7));
    }
    Draw();
  }
  auto Partial = Frame(Display);
  size_t Differing = 0;
  for (size_t Index = 0; Index < Full.size(); Index++) {
    // Pixels are compared byte for byte over the whole screen; even a rounding difference at a
    // clip edge counts as a seam.
    Differing += std::memcmp(&Full[Index], &Partial[Index], sizeof(Full[0])) != 0;
  }
  EXPECT_EQ(Differing, 0u);
}

TEST_F(ViewTest, BlurBehindDoesNotBlurMoreWithEveryPass) {
  MakeView(Content(), 100, 100, 20, 20, 0xFFFFFFFF);
  CView *Frost = MakeView(Content(), 0, 0, 4, 4);
  Frost->SetBlurBehind(TRUE);
  Draw();
  auto Once = Frame(Display);
  // If a pass read pixels that an earlier pass had already blurred, the blur would widen each time
  // and the frames would drift apart.
  for (int Pass = 0; Pass < 3; Pass++) {
    Manager()->AddDirtyArea(gfx::Rect::MakeXYWH(0, 0, 4, 4));
    Draw();
  }
  auto Later = Frame(Display);
  EXPECT_EQ(std::memcmp(Once.data(), Later.data(), Once.size() * sizeof(Once[0])), 0);
  Display.ResetCounters();
  Manager()->AddDirtyArea(gfx::Rect::MakeXYWH(0, 0, 4, 4));
  Draw();
  // A 4 by 4 dirty area ends in a full-screen transfer here, because a view with blur behind it
  // affects pixels beyond its own rectangle.
  EXPECT_EQ(Display.Counters().PixelsWritten, (uint64_t)kScreenWidth * kScreenHeight)
      << "the whole screen is presented";
  // The point lies outside Frost's own area and 5 pixels left of the white square, so its colour
  // can only have changed by the blur spreading the white.
  EXPECT_NE(ScreenColor(Display, 95, 110), kBackground & 0xFFFFFF) << "what lies behind is blurred";
}

TEST_F(ViewTest, TheBoxBlurTakesBuffersSmallerThanItsReach) {
  struct Size {
    INT32 W, H;
  };
  // The long, narrow shapes make one direction shorter than the other, so the horizontal and
  // vertical passes each meet a run smaller than their reach.
  for (Size S : {Size{1, 1}, Size{3, 2}, Size{30, 5}, Size{5, 30}}) {
    std::vector<gfx::Pixel> Pixels((size_t)S.W * S.H, 0xFF102030);
    ASSERT_TRUE(BoxBlur(Pixels.data(), S.W, S.H));
    // The corner pixel's window hangs over two edges. Its average keeps the colour only if the
    // samples taken there match the number they are divided by.
    EXPECT_EQ(Pixels[0], 0xFF102030u) << "a flat colour stays";
  }
}

}  // namespace
}  // namespace toolkit::testing
