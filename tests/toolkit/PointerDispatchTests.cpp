// Pointer dispatch: hit testing, hover, capture, clicks and the focus they
// move, the stack of hit-test roots and the cancel of every press.
#include "tests/toolkit/InputTestSupport.h"
#include "toolkit/DragTracker.h"

namespace toolkit::testing {
namespace {

// Feeds presses, moves and releases in screen coordinates straight to the pointer dispatcher and
// reads back the log that the logging views fill. A press captures the view under it. Later moves
// go to that view as drags, the release goes there too and may become a click, and moves without a
// capture hover instead. Log entries carry coordinates relative to the receiving view, so a press
// at (100, 100) on a view at (50, 50) is logged as 50 50. Comparisons of the whole log also check
// order and that nothing extra was sent.
class PointerDispatchTest : public InputTest {};

TEST_F(PointerDispatchTest, TheScreenSetUpMakesTheContentViewTheHitTestRoot) {
  EXPECT_EQ(Dispatcher->HitTestRoot(), Content());
  EXPECT_EQ(GetApplication()->PointerListener(CApplication::kFirstPointerListenerSlot), Dispatcher);
  EXPECT_EQ(GetApplication()->KeyListener(CApplication::kFirstKeyListenerSlot), Focus);
}

// One release tried after a press that is fixed at (100, 100).
struct ClickCase {
  const char *Name;
  INT32 ReleaseX, ReleaseY;
  bool MoveBetween;
  bool Clicks;
};

// The limit is inclusive and counts for each axis alone: (80, 80) is 20 off on both axes and still
// clicks, although the straight distance is about 28, while 21 on one axis is too far.
TEST_F(PointerDispatchTest, AReleaseWithin20PixelsAndNoMoveBetweenIsAClick) {
  const ClickCase Cases[] = {
      {"release at (118, 85)", 118, 85, false, true},
      {"release at (121, 100)", 121, 100, false, false},
      {"release at (100, 121)", 100, 121, false, false},
      {"release at (80, 80)", 80, 80, false, true},
      {"a move between, release in place", 100, 100, true, false},
  };
  MakeLoggingView(Content(), "tile", 50, 50, 200, 200);
  for (const ClickCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // All cases share one view and one log, so without this the check of the first entry would
    // read the press of an earlier case.
    Log->clear();
    Dispatcher->OnLeftDown(100, 100, 0);
    if (Case.MoveBetween) {
      // The move goes to the press point itself, so it is the move event and not a distance that
      // ends the click.
      Dispatcher->OnPointerMove(100, 100, 0);
    }
    Dispatcher->OnLeftUp(Case.ReleaseX, Case.ReleaseY, 0);
    // A search limited to position 0 is a prefix test. The click must be the last entry, after the
    // pointer-up.
    bool Clicked = !Log->empty() && Log->back().rfind("click tile", 0) == 0;
    EXPECT_EQ(Clicked, Case.Clicks);
    EXPECT_EQ(Log->front(), "pointer-down tile 50 50");
    // The capture and the press point end with the release whether or not it clicked.
    EXPECT_EQ(Dispatcher->CapturedView(), nullptr);
    EXPECT_EQ(Dispatcher->PressX(), CPointerDispatcher::kNoPress);
  }
}

TEST_F(PointerDispatchTest, AMoveBetweenAlsoEndsTheClickNearTheScreensCorner) {
  MakeLoggingView(Content(), "corner", 0, 0, 50, 50);
  Dispatcher->OnLeftDown(5, 5, 0);
  Dispatcher->OnPointerMove(6, 5, 0);
  // The release is back on the press point, so distance cannot be what prevents the click here.
  Dispatcher->OnLeftUp(5, 5, 0);
  EXPECT_EQ(*Log, (EventLog{"pointer-down corner 5 5", "drag corner 6 5", "pointer-up corner 5 5"}));
}

TEST_F(PointerDispatchTest, AReleaseWithNothingCapturedSendsNothing) {
  MakeLoggingView(Content(), "tile", 50, 50, 200, 200);
  // A view lies under the point, but a release is delivered by capture and not by a new hit test.
  Dispatcher->OnLeftUp(100, 100, 0);
  EXPECT_TRUE(Log->empty());
}

TEST_F(PointerDispatchTest, ARightPressAndReleaseLeaveNothingCapturedSoTheNextMoveHovers) {
  MakeLoggingView(Content(), "tile", 50, 50, 200, 200);
  Dispatcher->OnRightDown(100, 100, 0);
  EXPECT_NE(Dispatcher->CapturedView(), nullptr);
  Dispatcher->OnRightUp(100, 100, 0);
  EXPECT_EQ(Dispatcher->CapturedView(), nullptr);
  Dispatcher->OnPointerMove(101, 100, 0);
  // The log is compared whole, so this also shows that the right press and release logged nothing
  // on the view.
  EXPECT_EQ(*Log, EventLog{"hover-in tile"}) << "hover, not drag";
}

TEST_F(PointerDispatchTest, AMoveWhilePressedDragsTheCapturedViewAndHoversNothing) {
  MakeLoggingView(Content(), "tile", 50, 50, 200, 200);
  MakeLoggingView(Content(), "other", 400, 50, 100, 100);
  Dispatcher->OnLeftDown(100, 100, 0);
  // (450, 60) lies over "other", yet the captured tile gets it as (400, 10), which is outside its
  // own 200 pixels. A drag is not limited to the bounds of the view.
  Dispatcher->OnPointerMove(450, 60, 0);
  EXPECT_EQ(*Log, (EventLog{"pointer-down tile 50 50", "drag tile 400 10"}));
  EXPECT_EQ(Dispatcher->HoverView(), nullptr);
}

TEST_F(PointerDispatchTest, HoverRepeatsAtEveryMoveOverAViewAndLeavesOnce) {
  MakeLoggingView(Content(), "tile3", 440, 120, 140, 90);
  Dispatcher->OnPointerMove(450, 130, 0);
  Dispatcher->OnPointerMove(460, 140, 0);
  // The first move outside the view, which ends at x 580, sends the single hover-out; the next one
  // finds nothing left to leave.
  Dispatcher->OnPointerMove(700, 140, 0);
  Dispatcher->OnPointerMove(710, 140, 0);
  EXPECT_EQ(*Log, (EventLog{"hover-in tile3", "hover-in tile3", "hover-out tile3"}));
}

struct HitCase {
  const char *Name;
  INT32 X, Y;
  const char *Expected;  // view name, or "content"
};

TEST_F(PointerDispatchTest, HitTestingFindsTheDeepestTopMostViewThatAcceptsThePointer) {
  // "lower" and "upper" overlap; "box" has children that all refuse the
  // pointer; "clip" clips a child that reaches out of it; "hidden" is not
  // visible.
  CView *Lower = MakeView(Content(), 100, 100, 200, 100);
  Lower->SetAcceptsPointer(TRUE);
  Lower->SetId(1);
  // Overlaps "lower" from x 200 to 300. Neither view has a special order, so the one made later is
  // on top.
  CView *Upper = MakeView(Content(), 200, 100, 200, 100);
  Upper->SetAcceptsPointer(TRUE);
  Upper->SetId(2);
  CView *Box = MakeView(Content(), 100, 300, 100, 100);
  Box->SetAcceptsPointer(TRUE);
  Box->SetId(3);
  MakeView(Box, 10, 10, 50, 50)->SetId(4);  // refuses the pointer
  CView *Clip = MakeView(Content(), 500, 300, 100, 100);
  Clip->SetClipsChildren(TRUE);
  Clip->SetId(5);
  // Spans (550, 350) to (750, 550) on the screen. (580, 380) is also inside the clip, while (650,
  // 450) is inside this child alone and so must fall through to the content view.
  CView *Outside = MakeView(Clip, 50, 50, 200, 200);
  Outside->SetAcceptsPointer(TRUE);
  Outside->SetId(6);
  CView *Hidden = MakeView(Content(), 700, 100, 100, 100);
  // The view accepts the pointer, so only its being hidden can keep it from being hit.
  Hidden->SetAcceptsPointer(TRUE);
  Hidden->SetVisible(FALSE);
  Hidden->SetId(7);
  const struct {
    const char *Name;
    INT32 X, Y;
    UINT32 Id;  // 0: the content view
  } Cases[] = {
      {"lower alone", 150, 150, 1},
      {"where both overlap: the upper", 250, 150, 2},
      {"children refuse: the box", 120, 320, 3},
      {"the clipped child inside the clip", 580, 380, 6},
      {"the clipped child outside the clip", 650, 450, 0},
      {"a hidden view", 750, 150, 0},
      {"nothing: the root", 900, 700, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CView *Hit = Content()->HitTest(Case.X, Case.Y, VIEW_HIT_ACCEPTING);
    ASSERT_NE(Hit, nullptr);
    EXPECT_EQ(Hit == Content() ? 0u : Hit->GetId(), Case.Id);
  }
}

TEST_F(PointerDispatchTest, AClickOnAnotherViewReleasesOutsideThenMovesTheFocusThenClicks) {
  CView *Tile1 = MakeLoggingView(Content(), "tile1", 100, 120, 140, 90);
  CView *Tile2 = MakeLoggingView(Content(), "tile2", 270, 120, 140, 90);
  Focus->AddFocusable(Tile1, TRUE);
  Focus->AddFocusable(Tile2, TRUE);
  Focus->FocusFirst();
  // Drops what giving tile1 the focus logged, so the comparison below starts at the press.
  Log->clear();
  Dispatcher->OnLeftDown(340, 165, 0);
  Dispatcher->OnLeftUp(340, 165, 0);
  // The click comes last, so its receiver already has the focus. The view that loses the focus
  // hears of the outside release before the pressed view gets its pointer-up.
  EXPECT_EQ(*Log, (EventLog{"pointer-down tile2 70 45", "released-outside tile1", "pointer-up tile2 70 45",
                            "focus-out tile1", "focus-in tile2", "click tile2 70 45"}));
  EXPECT_EQ(Focus->FocusedView(), Tile2);
}

TEST_F(PointerDispatchTest, EverythingButMovesDoesNothingWithoutARoot) {
  MakeLoggingView(Content(), "tile", 50, 50, 200, 200);
  Dispatcher->SetHitTestRoot(NULL);
  Dispatcher->OnLeftDown(100, 100, 0);
  Dispatcher->OnPointerMove(100, 100, 0);
  Dispatcher->OnLeftUp(100, 100, 0);
  Dispatcher->OnOtherButton(100, 100, 0);
  EXPECT_TRUE(Log->empty());
}

TEST_F(PointerDispatchTest, SettingARootPushesThePreviousAndRestoringPopsIt) {
  CView *Roots[10];
  for (int Index = 0; Index < 10; Index++) {
    Roots[Index] = MakeView(Content(), 0, 0, 10, 10);
  }
  Dispatcher->RestoreHitTestRoot();
  EXPECT_EQ(Dispatcher->HitTestRoot(), nullptr) << "the content view was the only root";
  Dispatcher->RestoreHitTestRoot();
  EXPECT_EQ(Dispatcher->HitTestRoot(), nullptr) << "an empty stack leaves no root";
  for (CView *Root : Roots) {
    Dispatcher->SetHitTestRoot(Root);
  }
  EXPECT_EQ(Dispatcher->HitTestRoot(), Roots[9]);
  EXPECT_EQ(Dispatcher->RootStackCount(), CPointerDispatcher::kRootStackDepth);
  // Roots[9] is current and was never pushed, so eight restores bring back Roots[8] down to
  // Roots[1]. The ten roots and these bounds fit a stack of eight and must change with its depth.
  for (int Index = 8; Index >= 1; Index--) {
    Dispatcher->RestoreHitTestRoot();
    EXPECT_EQ(Dispatcher->HitTestRoot(), Roots[Index]);
  }
  Dispatcher->RestoreHitTestRoot();
  EXPECT_EQ(Dispatcher->HitTestRoot(), nullptr) << "the oldest, Roots[0], was dropped by the ninth push";
}

TEST_F(PointerDispatchTest, CancellingPressesDuringADragGivesAPointerUpNoClickAndEmptiesTheTrackerSlots) {
  CView *Handle = MakeLoggingView(Content(), "handle", 600, 420, 60, 30);
  CDragTracker Tracker(DRAG_AXIS_BOTH);
  Tracker.SetTarget(Handle);
  Dispatcher->OnLeftDown(630, 435, 0);
  Tracker.Start();
  ASSERT_EQ(Tracker.ListenerSlot(), 6);
  CDragTracker Other(DRAG_AXIS_BOTH);
  Other.SetTarget(Handle);
  Other.Start();
  // Gives the press point a known value for the checks after the cancel.
  Dispatcher->SetPressPoint(630, 435);
  GetApplication()->CancelPointerPresses();
  // The coordinates are those of a release at the screen's origin: 0 - 600 and 0 - 420.
  EXPECT_EQ(*Log, (EventLog{"pointer-down handle 30 15", "pointer-up handle -600 -420"})) << "no click";
  // The first tracker took slot 6. The cancel must empty the whole range up to 9 but leave the
  // dispatcher in slot 5, or no further pointer input would reach it.
  for (UINTN Slot = 6; Slot <= 9; Slot++) {
    EXPECT_EQ(GetApplication()->PointerListener(Slot), nullptr) << Slot;
  }
  EXPECT_EQ(GetApplication()->PointerListener(5), Dispatcher) << "slot 5 stays";
  EXPECT_EQ(Dispatcher->PressX(), 630) << "the press point is restored";
  EXPECT_EQ(Dispatcher->PressY(), 435);
  EXPECT_EQ(Dispatcher->CapturedView(), nullptr);
}

}  // namespace
}  // namespace toolkit::testing
