// Animations against the machine's virtual time: progress from the elapsed
// time, reversed, ping-pong and repeated runs, pauses, delays, the 400
// slots and listeners that end their animation from a callback.
#include <memory>
#include <string>

#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/Animation.h"
#include "toolkit/CounterFrequency.h"

namespace toolkit::testing {
namespace {

// Logs "started", "step P" (three decimals) and "finished".
struct StepLog : CAnimationListener {
  VOID AnimationStarted(UINT32) override { Lines.push_back("started"); }
  VOID AnimationFinished(UINT32) override { Lines.push_back("finished"); }
  // Three decimals make the steps comparable as text, so one list checks both the values and the
  // order of the callbacks.
  VOID AnimationStep(UINT32, double Eased) override {
    char Text[32];
    snprintf(Text, sizeof(Text), "step %.3f", Eased);
    Lines.push_back(Text);
  }
  std::vector<std::string> Lines;
};

// Slide runs for 400 ms with linear easing, so an expected step is simply the elapsed time divided
// by 400.
class AnimationTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    GetCounterFrequency();  // measured before any time is taken
    Manager = GetAnimationManager();
    Slide.SetDuration(400);
    Slide.SetEasing(EaseLinear);
    Slide.SetListener(&Log, 0);
  }
  // Virtual time on by Milliseconds, then one tick of the manager.
  void TickAfter(int Milliseconds) {
    // The clock has to move before the event fires, since the tick works out progress from the
    // time it finds.
    M.AdvanceBy((sim::Ticks)Milliseconds * sim::kTicksPerMillisecond);
    GetApplication()->FireEvent(EVENT_KIND_ANIMATION);
  }
  CAnimationManager *Manager = nullptr;
  StepLog Log;
  // Declared after Log and so destroyed before it: the listener outlives the animation that points
  // to it.
  CAnimation Slide;
};

// The ticks fall at 0, 150 and 450 ms. 150 / 400 gives 0.375, and the last one, 50 ms late, is
// held at 1.0 instead of 1.125.
TEST_F(AnimationTest, A400MsAnimationTickedAt0And150And450ReportsItsProgressAndFinishes) {
  Slide.Start();
  TickAfter(0);
  TickAfter(150);
  EXPECT_TRUE(Slide.IsActive());
  TickAfter(300);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"started", "step 0.000", "step 0.375", "step 1.000", "finished"}));
  EXPECT_FALSE(Slide.IsActive());
  EXPECT_FALSE(Manager->IsActive()) << "nothing is active any more";
}

TEST_F(AnimationTest, StartingSetsTheApplicationsAnimatingFlagAndTheLoopTicksUntilTheEnd) {
  Slide.Start();
  EXPECT_TRUE(Manager->IsActive());
  int Passes = 0;
  RunPasses(100, [&](int) {
    M.AdvanceBy(50 * sim::kTicksPerMillisecond);
    Passes++;
  });
  // Besides "started" and "finished" there are nine steps, for the elapsed times 0, 50 and so on
  // up to 400 ms.
  EXPECT_EQ(Log.Lines.back(), "finished");
  EXPECT_EQ(Log.Lines.size(), 2u + 9u) << "a step per 50-ms pass, the last at 1.0";
}

// At 100 ms the step is 1 - 0.25 = 0.750. The tick at 500 ms is past the end, so the progress
// stops at 1 and the step at 0.
TEST_F(AnimationTest, AReversedAnimationReportsOneMinusTAndEndsAtZero) {
  Slide.SetReversed(TRUE);
  Slide.Start();
  TickAfter(100);
  TickAfter(400);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"started", "step 0.750", "step 0.000", "finished"}));
}

// Each leg takes the full 400 ms. The first tick ends the way out, 100 ms later the value is 1 -
// 0.25 = 0.750, and 300 ms more completes the way back and turns it again.
TEST_F(AnimationTest, APingPongAnimationTurnsAtEachEndAndStaysActive) {
  struct TurnLog : CAnimation {
    int Turns = 0;
    VOID OnRestarted(ANIMATION_STATE *) override { Turns++; }
  } Bounce;
  Bounce.SetDuration(400);
  Bounce.SetEasing(EaseLinear);
  Bounce.SetListener(&Log, 0);
  Bounce.SetPingPong(TRUE);
  Bounce.Start();
  TickAfter(400);
  EXPECT_EQ(Bounce.Turns, 1);
  EXPECT_TRUE(Bounce.IsReversed());
  TickAfter(100);
  EXPECT_EQ(Log.Lines.back(), "step 0.750") << "on the way back";
  TickAfter(300);
  EXPECT_EQ(Bounce.Turns, 2);
  EXPECT_FALSE(Bounce.IsReversed());
  EXPECT_TRUE(Bounce.IsActive());
  EXPECT_TRUE(Manager->IsActive());
}

// The end is told as "finished", but the new run gives no second "started". Its time counts from
// the restart, so 100 ms later the step is 0.250.
TEST_F(AnimationTest, ARepeatingAnimationStartsOverAtTheEnd) {
  Slide.SetRepeat(TRUE);
  Slide.Start();
  TickAfter(400);
  TickAfter(100);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"started", "step 1.000", "finished", "step 0.250"}));
  EXPECT_TRUE(Slide.IsActive());
}

// The tick during the pause logs nothing. The first 0.250 comes before the pause and the second
// from the 0 ms tick after Resume, which shows that the 2000 ms were not counted. Another 100 ms
// makes 200 / 400 = 0.500.
TEST_F(AnimationTest, AnAnimationInactiveFor2SecondsGoesOnFromWhereItWas) {
  Slide.Start();
  TickAfter(100);
  Slide.Pause();
  TickAfter(2000);
  Slide.Resume();
  TickAfter(0);
  TickAfter(100);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"started", "step 0.250", "step 0.250", "step 0.500"}));
}

// Ticks at 100 and 199 ms lie within the delay. The one at 400 ms is 200 ms into the run, hence
// 0.500, and the run ends at 200 + 400 = 600 ms.
TEST_F(AnimationTest, WithADelayTheProgressIsZeroAndNothingIsToldUntilTheDelayHasPassed) {
  Slide.SetDelay(200);
  Slide.Start();
  TickAfter(100);
  EXPECT_EQ(Slide.Progress(), 0.0);
  TickAfter(99);
  EXPECT_EQ(Slide.Progress(), 0.0);
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"started"});
  TickAfter(201);
  EXPECT_EQ(Log.Lines.back(), "step 0.500");
  TickAfter(200);
  EXPECT_EQ(Log.Lines.back(), "finished");
}

TEST_F(AnimationTest, The401stStartGetsNoSlotAndWritesNone) {
  std::vector<std::unique_ptr<CAnimation>> Running;
  for (UINTN Index = 0; Index < CAnimationManager::kSlots; Index++) {
    Running.push_back(std::make_unique<CAnimation>());
    Running.back()->SetDuration(1000);
    Running.back()->Start();
    // Slots are handed out from 0 upwards, so the index doubles as the expected slot number in the
    // checks below.
    ASSERT_EQ(Running.back()->Slot(), (INT32)Index);
  }
  Slide.Start();
  EXPECT_EQ(Slide.Slot(), ANIMATION_NO_SLOT);
  // The refused start must not have pushed out or overwritten a record that was already
  // registered.
  for (UINTN Index = 0; Index < CAnimationManager::kSlots; Index++) {
    EXPECT_EQ(Manager->Slot((INT32)Index), &Running[Index]->State());
  }
  EXPECT_EQ(Manager->Slot(-1), nullptr);
  EXPECT_EQ(Manager->Slot(400), nullptr);
  TickAfter(2000);
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"started"}) << "unregistered: it never steps";
  Slide.Unregister();  // an index of -1 frees no slot
  // This animation ran out during the 2000 ms tick, yet it still holds slot 0: reaching the end
  // does not free a slot.
  EXPECT_EQ(Manager->Slot(0), &Running[0]->State());
}

// A second Start that took a new slot would put Slide in slot 2, behind Other.
TEST_F(AnimationTest, StartingARunningAnimationAgainKeepsItsSlot) {
  CAnimation Other;
  Other.SetDuration(100);
  Slide.Start();
  Other.Start();
  Slide.Start();
  EXPECT_EQ(Slide.Slot(), 0);
  EXPECT_EQ(Other.Slot(), 1);
}

TEST_F(AnimationTest, AListenerThatFreesItsAnimationInACallbackIsSafe) {
  // Each owner deletes itself in the callback it names; the manager must
  // not touch the freed record afterwards (the sanitizers check).
  struct SelfFreeing final : CAnimationListener {
    // The listener owns its animation, so deleting the listener destroys the animation, and with
    // it the state the manager is working on.
    std::unique_ptr<CAnimation> Animation = std::make_unique<CAnimation>();
    bool InStep;
    explicit SelfFreeing(bool Step) : InStep(Step) {
      Animation->SetDuration(100);
      Animation->SetPingPong(TRUE);  // more work after the callbacks
      Animation->SetListener(this, 0);
    }
    VOID AnimationFinished(UINT32) override {
      if (!InStep) {
        delete this;
      }
    }
    VOID AnimationStep(UINT32, double Eased) override {
      if (InStep && Eased > 0.4) {
        delete this;
      }
    }
  };
  // Nothing here deletes these two: they free themselves during the ticks, so neither pointer may
  // be used after that.
  auto *InFinished = new SelfFreeing(false);
  auto *InStep = new SelfFreeing(true);
  InFinished->Animation->Start();
  InStep->Animation->Start();
  // The ticks fall at 50 and 150 ms, so the second is past the 100 ms duration and both owners
  // have met their condition by then.
  TickAfter(50);
  TickAfter(100);
  EXPECT_EQ(Manager->Slot(0), nullptr);
  EXPECT_EQ(Manager->Slot(1), nullptr);
  // One more tick would step a freed record if its slot had not been emptied.
  TickAfter(100);
  EXPECT_FALSE(Manager->IsActive());
}

TEST_F(AnimationTest, StoppingAnAnimationFromItsFinishedCallbackEndsIt) {
  struct Stopper : CAnimationListener {
    CAnimation *Animation = nullptr;
    VOID AnimationFinished(UINT32) override { Animation->Stop(); }
  } Listener;
  Slide.SetListener(&Listener, 0);
  Listener.Animation = &Slide;
  // Ping-pong gives the manager a turn to make after the callback, so it has to notice the stop
  // once the callback returns.
  Slide.SetPingPong(TRUE);
  Slide.Start();
  TickAfter(400);
  EXPECT_FALSE(Slide.IsActive());
  EXPECT_FALSE(Slide.IsReversed()) << "no turn after the stop";
}

// The curves are called directly on a bare state, with no manager or slot. At 0.5 the quadratic
// gives 0.5 * (2 - 0.5) = 0.75 and the cubic 0.5 * 0.5 * 0.5 = 0.125.
TEST_F(AnimationTest, TheEasingCurves) {
  ANIMATION_STATE State = {};
  State.Progress = 0.5;
  EXPECT_DOUBLE_EQ(EaseLinear(&State), 0.5);
  EXPECT_DOUBLE_EQ(EaseOutQuad(&State), 0.75);
  EXPECT_DOUBLE_EQ(EaseInCubic(&State), 0.125);
  State.Progress = 1.0;
  EXPECT_DOUBLE_EQ(EaseOutQuad(&State), 1.0);
  EXPECT_DOUBLE_EQ(EaseInCubic(&State), 1.0);
}

TEST_F(AnimationTest, AnAnimationLeavesItsSlotWhenItIsDestroyed) {
  {
    CAnimation Short;
    Short.SetDuration(100);
    Short.Start();
    EXPECT_EQ(Manager->Slot(0), &Short.State());
  }
  EXPECT_EQ(Manager->Slot(0), nullptr);
  // The record would be halfway through its 100 ms now, so a slot still pointing at it would make
  // this tick read a dead stack object.
  TickAfter(50);
}

}  // namespace
}  // namespace toolkit::testing
