// The drag trackers and the kinetic scroller, driven through the
// application's pointer polling against the machine's virtual time.
#include "tests/toolkit/InputTestSupport.h"
#include "toolkit/Animation.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/DragTracker.h"
#include "toolkit/KineticScroller.h"

namespace toolkit::testing {
namespace {

// Pushes made-up pointer states into a queued pointer, has the application poll them, and checks
// where the target views end up, at what velocity, and which listener slot each tracker holds. A
// drag runs in a fixed order: a press is polled, the tracker or scroller is started, moves are
// polled, and then it is stopped or flung. Time moves on when a test advances the machine, so
// velocities and glide lengths can be compared exactly. Glides are stepped by firing the animation
// event by hand.
class DragTrackerTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    GetCounterFrequency();
    Pointer.Register();
    // Nothing hovers or clicks: the trackers alone follow the pointer.
    Dispatcher->SetHitTestRoot(NULL);
  }
  // The pointer at (X, Y) with the left button held, read by the loop.
  void PointerAt(INT32 X, INT32 Y, bool Left = true) {
    // The state has to be queued before the poll, which is what hands it to the trackers.
    Pointer.States.push_back({X, Y, (UINT8)(Left ? 1 : 0), 0, 0, 0, 0});
    GetApplication()->PollPointer();
  }
  // Five moves of Step pixels on x, Milliseconds apart.
  void Throw(INT32 FromX, INT32 Y, INT32 Step, int Milliseconds) {
    // The clock advances before each move, the first included, so five equal samples result. FromX
    // itself is not sent: the caller must have polled the press there, and the last move lands on
    // FromX + 5 * Step.
    for (int Move = 1; Move <= 5; Move++) {
      M.AdvanceBy((sim::Ticks)Milliseconds * sim::kTicksPerMillisecond);
      PointerAt(FromX + Move * Step, Y);
    }
  }
  // One animation event is fired after the whole wait, so a glide is evaluated once at the new
  // time and not in small steps.
  void TickAfter(int Milliseconds) {
    M.AdvanceBy((sim::Ticks)Milliseconds * sim::kTicksPerMillisecond);
    GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  }
  QueuedPointer Pointer;
};

TEST_F(DragTrackerTest, ADragMovesTheTargetByThePointersTravelWithinItsBounds) {
  CView *Parent = MakeView(Content(), 100, 100, 600, 400);
  CView *Handle = MakeView(Parent, 50, 40, 60, 30);
  CDragTracker Tracker(DRAG_AXIS_BOTH);
  Tracker.SetTarget(Handle);
  // The order here is minimum x, minimum y, maximum x, maximum y. The maxima are the parent's 600
  // by 400 less the handle's 60 by 30.
  Tracker.SetBounds(0, 0, 540, 370);
  PointerAt(160, 150);
  Tracker.Start();
  EXPECT_TRUE(Tracker.IsDragging());
  PointerAt(260, 200);
  EXPECT_EQ(Handle->GetX(), 150);
  EXPECT_EQ(Handle->GetY(), 90);
  // The travel from the press is 840 and 750, which would put the handle at 890 and 790 without
  // the bounds.
  PointerAt(1000, 900);
  EXPECT_EQ(Handle->GetX(), 540) << "the maximum";
  EXPECT_EQ(Handle->GetY(), 370);
  PointerAt(0, 0);
  EXPECT_EQ(Handle->GetX(), 0) << "the minimum";
  EXPECT_EQ(Handle->GetY(), 0);
  Tracker.Stop();
  PointerAt(300, 300);
  EXPECT_EQ(Handle->GetX(), 0) << "no moves after the stop";
}

TEST_F(DragTrackerTest, ABoundOfMinusOneIsARealBound) {
  // Content one pixel larger than its window: it may move to -1 and no
  // further.
  CView *Window = MakeView(Content(), 100, 100, 200, 200);
  CView *Inner = MakeView(Window, 0, 0, 200, 201);
  CDragTracker Tracker(DRAG_AXIS_Y);
  Tracker.SetTarget(Inner);
  // A minimum y of -1 must not be taken as a marker for "no bound". The pointer then travels 100
  // pixels up, and the view may follow for one of them.
  Tracker.SetBounds(0, 200 - 201, 0, 0);
  PointerAt(150, 150);
  Tracker.Start();
  PointerAt(150, 50);
  EXPECT_EQ(Inner->GetY(), -1);
  EXPECT_EQ(Inner->GetX(), 0) << "a vertical tracker leaves x alone";
  Tracker.Stop();
}

TEST_F(DragTrackerTest, AxisModesMoveOnlyTheirAxis) {
  // The pointer travels from (5, 5) to (35, 45), so a target at the origin should end at 30 and 40
  // on the axes its mode allows and stay at 0 on the other.
  const struct {
    INT32 Mode;
    INT32 X, Y;
  } Cases[] = {{DRAG_AXIS_X, 30, 0}, {DRAG_AXIS_Y, 0, 40}, {DRAG_AXIS_BOTH, 30, 40}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Mode);
    CView *Target = MakeView(Content(), 0, 0, 10, 10);
    CDragTracker Tracker(Case.Mode);
    Tracker.SetTarget(Target);
    PointerAt(5, 5);
    Tracker.Start();
    PointerAt(35, 45);
    EXPECT_EQ(Target->GetX(), Case.X);
    EXPECT_EQ(Target->GetY(), Case.Y);
    Tracker.Stop();
  }
}

struct FlingCase {
  const char *Name;
  INT32 Step;        // pixels per move
  int Milliseconds;  // between moves
  INT32 Glide;       // pixels after the release
  int GlideMs;
};

TEST_F(DragTrackerTest, AThrowGlidesVSquaredOverTwiceTheDecelerationForAtLeastHalfASecond) {
  // The expected glides follow from a deceleration of 1400 px/s². At 1400 px/s that is 1400² /
  // 2800 = 700 px in 1 s. At 280 px/s it is 28 px, and the 0.2 s this would take is raised to half
  // a second.
  const FlingCase Cases[] = {
      {"1400 px/s: 700 px in 1 s", 14, 10, 700, 1000},
      {"280 px/s: 28 px in 0.5 s", 14, 50, 28, 500},
      {"-1400 px/s: back 700 px", -14, 10, -700, 1000},
  };
  for (const FlingCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CView *List = MakeView(Content(), 1000, 0, 10, 10);
    CKineticScroller Scroller(DRAG_AXIS_X);
    Scroller.SetTarget(List);
    PointerAt(200, 300);
    Scroller.Start();
    Throw(200, 300, Case.Step, Case.Milliseconds);
    INT32 Released = List->GetX();
    EXPECT_EQ(Released, 1000 + 5 * Case.Step);
    Scroller.Fling();  // on the release, before the loop's last move
    // The release is polled at the position of the last move, so it adds no travel, and the
    // velocity and end point must still be those of the throw.
    PointerAt(200 + 5 * Case.Step, 300, false);
    EXPECT_DOUBLE_EQ(Scroller.Tracker().VelocityX(), Case.Step * 1000.0 / Case.Milliseconds);
    ASSERT_TRUE(Scroller.FlingAnimation().IsActive());
    EXPECT_EQ(Scroller.EndX(), Released + Case.Glide);
    // One tick a millisecond before the end and one exactly on it pin the duration from both
    // sides.
    TickAfter(Case.GlideMs - 1);
    EXPECT_TRUE(Scroller.FlingAnimation().IsActive()) << "the glide time is not shortened";
    TickAfter(1);
    EXPECT_FALSE(Scroller.FlingAnimation().IsActive());
    EXPECT_EQ(List->GetX(), Released + Case.Glide);
  }
}

TEST_F(DragTrackerTest, TenPixelsOfTravelOrLessOrFewerThanFiveMovesGiveNoFling) {
  // Each case fails one condition while meeting the other: 5 moves of 2 px are fast but travel
  // just 10 px, and 4 moves of 14 px travel 56 px but are one move short.
  const struct {
    const char *Name;
    INT32 Step;
    int Moves;
  } Cases[] = {{"10 px in five fast moves", 2, 5}, {"four moves", 14, 4}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CView *List = MakeView(Content(), 0, 0, 10, 10);
    CKineticScroller Scroller(DRAG_AXIS_X);
    Scroller.SetTarget(List);
    PointerAt(200, 300);
    Scroller.Start();
    for (int Move = 1; Move <= Case.Moves; Move++) {
      M.AdvanceBy(sim::kTicksPerMillisecond);
      PointerAt(200 + Move * Case.Step, 300);
    }
    Scroller.Fling();
    EXPECT_EQ(Scroller.Tracker().VelocityX(), 0.0);
    EXPECT_FALSE(Scroller.FlingAnimation().IsActive());
  }
}

TEST_F(DragTrackerTest, TheFirstVelocitySampleMeasuresFromThePressNotFromTheLastDrag) {
  CView *List = MakeView(Content(), 0, 0, 10, 10);
  CDragTracker Tracker(DRAG_AXIS_X);
  Tracker.SetTarget(List);
  PointerAt(900, 300);
  Tracker.Start();
  PointerAt(950, 300);
  Tracker.Stop();
  // If the first sample reached back to the earlier drag, it would span from x 950 to 214 over
  // more than three seconds and spoil the 1400 px/s of the second throw.
  M.AdvanceBy(3000 * sim::kTicksPerMillisecond);
  PointerAt(200, 300);
  Tracker.Start();
  Throw(200, 300, 14, 10);
  Tracker.Stop();
  EXPECT_DOUBLE_EQ(Tracker.VelocityX(), 1400.0);
}

TEST_F(DragTrackerTest, AVerticalScrollerIgnoresAHorizontalThrow) {
  CView *List = MakeView(Content(), 0, 0, 10, 10);
  CKineticScroller Scroller(DRAG_AXIS_Y);
  Scroller.SetTarget(List);
  PointerAt(200, 300);
  Scroller.Start();
  // The same throw gives 1400 px/s on a horizontal scroller, but y stays at 300, so there is no
  // travel on this scroller's axis.
  Throw(200, 300, 14, 10);
  Scroller.Fling();
  EXPECT_FALSE(Scroller.FlingAnimation().IsActive());
}

TEST_F(DragTrackerTest, AGlideStopsAtTheScrollersBoundsAndANewPressFreezesIt) {
  CView *List = MakeView(Content(), 0, 0, 10, 10);
  CKineticScroller Scroller(DRAG_AXIS_X);
  Scroller.SetTarget(List);
  // Unlike the drag tracker's bounds, these come in pairs: minimum and maximum x, then minimum and
  // maximum y.
  Scroller.SetBounds(-100, 300, 0, 0);
  PointerAt(200, 300);
  Scroller.Start();
  Throw(200, 300, 14, 10);
  Scroller.Fling();
  // Half of the one-second glide covers 1 - 0.5² = 0.75 of its 700 px.
  TickAfter(500);
  INT32 Midway = List->GetX();
  EXPECT_EQ(Midway, 300) << "70 + 700 * 0.75 is past the bound";
  Scroller.Start();
  // 500 + 600 ms lies beyond the full glide time, so a glide still running would have finished by
  // now.
  TickAfter(600);
  EXPECT_EQ(List->GetX(), Midway) << "grabbed: the glide stopped";
  Scroller.Tracker().Stop();
}

TEST_F(DragTrackerTest, TheSimpleTrackerResizesWithinItsLimits) {
  CView *Pane = MakeView(Content(), 100, 100, 200, 100);
  CSimpleDragTracker Resizer(DRAG_AXIS_BOTH);
  Resizer.SetTarget(Pane);
  Resizer.SetMinSize(50, 40);
  Resizer.SetMaxSize(400, 300);
  // The press is on the pane's lower right corner, and the size changes by the pointer's travel:
  // 50 and 30 pixels more give 250 by 130.
  PointerAt(300, 200);
  Resizer.Start();
  PointerAt(350, 230);
  EXPECT_EQ(Pane->GetWidth(), 250);
  EXPECT_EQ(Pane->GetHeight(), 130);
  PointerAt(900, 900);
  EXPECT_EQ(Pane->GetWidth(), 400);
  EXPECT_EQ(Pane->GetHeight(), 300);
  PointerAt(0, 0);
  EXPECT_EQ(Pane->GetWidth(), 50);
  EXPECT_EQ(Pane->GetHeight(), 40);
  Resizer.Stop();
  EXPECT_EQ(GetApplication()->PointerListener(6), nullptr);
}

TEST_F(DragTrackerTest, TrackersTakeTheFirstFreeSlotFrom5To9AndGiveItBack) {
  CView *Target = MakeView(Content(), 0, 0, 10, 10);
  CDragTracker Trackers[5] = {CDragTracker(0), CDragTracker(0), CDragTracker(0), CDragTracker(0), CDragTracker(0)};
  for (int Index = 0; Index < 5; Index++) {
    Trackers[Index].SetTarget(Target);
    Trackers[Index].Start();
  }
  EXPECT_EQ(Trackers[0].ListenerSlot(), 6) << "slot 5 is the dispatcher's";
  EXPECT_EQ(Trackers[3].ListenerSlot(), 9);
  EXPECT_EQ(Trackers[4].ListenerSlot(), -1) << "all taken: no moves arrive";
  // Stopping a tracker that got no slot must not clear a slot held by another one.
  Trackers[4].Stop();
  Trackers[1].Stop();
  EXPECT_EQ(GetApplication()->PointerListener(7), nullptr);
  EXPECT_EQ(GetApplication()->PointerListener(6), &Trackers[0]);
  // Trackers 1 and 4 are stopped a second time here. The application holds the trackers'
  // addresses, so the slots are given back before the array goes out of scope.
  for (CDragTracker &Tracker : Trackers) {
    Tracker.Stop();
  }
}

TEST_F(DragTrackerTest, ATrackerStoppedAfterACancelLeavesTheSlotAnotherTrackerTookSince) {
  CView *Target = MakeView(Content(), 0, 0, 10, 10);
  CDragTracker First(DRAG_AXIS_BOTH);
  CDragTracker Second(DRAG_AXIS_BOTH);
  First.SetTarget(Target);
  Second.SetTarget(Target);
  PointerAt(0, 0);  // the press
  First.Start();
  ASSERT_EQ(First.ListenerSlot(), 6);
  // The cancel empties slot 6 without First being stopped, so First may still remember the slot
  // when Second takes it. Its Stop must clear the slot only if it is still the listener there.
  GetApplication()->CancelPointerPresses();
  Second.Start();
  ASSERT_EQ(Second.ListenerSlot(), 6);
  First.Stop();
  EXPECT_FALSE(First.IsDragging());
  EXPECT_EQ(GetApplication()->PointerListener(6), &Second);
  PointerAt(40, 40);
  EXPECT_EQ(Target->GetX(), 40) << "the second tracker still follows the pointer";
  Second.Stop();
}

}  // namespace
}  // namespace toolkit::testing
