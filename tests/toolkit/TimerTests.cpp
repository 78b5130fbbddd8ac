// View and callback timers against the machine's virtual time.
#include <algorithm>

#include "tests/toolkit/InputTestSupport.h"
#include "toolkit/ViewTimerManager.h"

namespace toolkit::testing {
namespace {

// Tests the timer manager by moving a simulated clock and then asking the application to run its
// interval timers, so no real waiting is involved. A timer is registered with a length in ticks of
// 100 ms, and each firing shows up either as a line in the shared event log (view timers) or as a
// call on a functor (callback timers). The handles returned by registration are then used to
// cancel timers and to inspect their slots. Several tests expect the first handle of a kind to be
// index 0, so they need a manager with no timers left in it.
struct CountingFunctor : CTimerFunctor {
  VOID OnTimer() override { Calls++; }
  int Calls = 0;
};

class TimerTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // A negative slot would mean the manager has no place among the application's interval timers.
    // The fatal assertion then keeps the test body from running.
    Timers = GetViewTimerManager();
    ASSERT_GE(Timers->IntervalTimerSlot(), 0);
  }
  // Virtual time goes on in 100-ms steps, the loop's timer step after each.
  void RunFor(int Milliseconds) {
    // The division drops any remainder: RunFor(950) makes 9 steps, or 900 ms, and anything under
    // 100 does nothing.
    for (int Step = 0; Step < Milliseconds / 100; Step++) {
      M.AdvanceBy(100 * sim::kTicksPerMillisecond);
      GetApplication()->RunIntervalTimers();
    }
  }
  // Matches whole lines only. A view timer logs its id and the view's name, so id 7 on "blink"
  // gives "timer 7 blink".
  int Count(const std::string &Line) { return (int)std::count(Log->begin(), Log->end(), Line); }
  CViewTimerManager *Timers = nullptr;
};

TEST_F(TimerTest, ATenTickViewTimerFiresOncePerSecondUntilCancelled) {
  CView *Blink = MakeLoggingView(Content(), "blink", 900, 40, 20, 20);
  UINT32 Handle = Timers->AddViewTimer(Blink, 10, 7);
  ASSERT_EQ(Handle, 0u);
  RunFor(950);
  EXPECT_EQ(Count("timer 7 blink"), 0);
  // This is the tenth step in all, so the ten-tick timer fires here for the first time.
  RunFor(100);
  EXPECT_EQ(Count("timer 7 blink"), 1);
  RunFor(2000);
  EXPECT_EQ(Count("timer 7 blink"), 3);
  Timers->CancelTimer(Handle);
  RunFor(3000);
  EXPECT_EQ(Count("timer 7 blink"), 3);
}

TEST_F(TimerTest, ALateLoopCatchesUpOneTickPerMissedPeriod) {
  CountingFunctor Functor;
  Timers->AddCallbackTimer(&Functor, 5);
  // The clock jumps ten ticks before the loop gets a single turn. A five-tick timer must then fire
  // 10 / 5 = 2 times within that one call.
  M.AdvanceBy(1000 * sim::kTicksPerMillisecond);
  GetApplication()->RunIntervalTimers();
  EXPECT_EQ(Functor.Calls, 2);
}

TEST_F(TimerTest, The65thCallbackTimerGetsNoTimer) {
  CountingFunctor Functor;
  for (UINT32 Index = 0; Index < CViewTimerManager::kCallbackTimers; Index++) {
    // Bit 31 marks a callback handle and the low bits hold its index, so the fourth timer gets
    // 0x80000003.
    EXPECT_EQ(Timers->AddCallbackTimer(&Functor, 5), 0x80000000u | Index);
  }
  EXPECT_EQ(Timers->AddCallbackTimer(&Functor, 5), 0xFFFFFFFFu);
  EXPECT_EQ(CViewTimerManager::kNoTimer, 0xFFFFFFFFu);
}

TEST_F(TimerTest, CancellingNoTimerOrAnIndexOutOfRangeTouchesNoSlot) {
  // The page refresh takes view timer 0 first; an owner without a timer
  // must not stop it.
  CView *Page = MakeLoggingView(Content(), "page", 0, 0, 100, 100);
  CountingFunctor Functor;
  ASSERT_EQ(Timers->AddViewTimer(Page, 10, 0), 0u);
  ASSERT_EQ(Timers->AddCallbackTimer(&Functor, 1), 0x80000000u);
  // These cover the no-timer value, view indexes past the end (64 and 0x7FFFFFFF), and handles
  // with the callback bit set whose index is too large.
  const UINT32 Handles[] = {0xFFFFFFFFu, (UINT32)-1, 64, 0x7FFFFFFF, 0x80000000u | 64, 0xFFFFFFFEu};
  for (UINT32 Handle : Handles) {
    SCOPED_TRACE(Handle);
    Timers->CancelTimer(Handle);
    EXPECT_TRUE(Timers->ViewTimer(0)->Enabled);
    EXPECT_TRUE(Timers->CallbackTimer(0)->Enabled);
  }
  RunFor(1000);
  EXPECT_EQ(Count("timer 0 page"), 1);
  EXPECT_EQ(Functor.Calls, 10);
}

TEST_F(TimerTest, ACallbackHandleCancelsTheCallbackTimerAndAViewHandleTheViewTimer) {
  CView *Page = MakeLoggingView(Content(), "page", 0, 0, 100, 100);
  CountingFunctor Functor;
  UINT32 View = Timers->AddViewTimer(Page, 1, 0);
  UINT32 Callback = Timers->AddCallbackTimer(&Functor, 1);
  Timers->CancelTimer(Callback);
  // A view handle has no marker bit, so it serves directly as the index of its slot.
  EXPECT_TRUE(Timers->ViewTimer(View)->Enabled);
  EXPECT_FALSE(Timers->CallbackTimer(0)->Enabled);
  Timers->CancelTimer(View);
  EXPECT_FALSE(Timers->ViewTimer(0)->Enabled);
}

TEST_F(TimerTest, ATimerOfZeroTicksNeverFires) {
  CView *Page = MakeLoggingView(Content(), "page", 0, 0, 100, 100);
  CountingFunctor Functor;
  Timers->AddViewTimer(Page, 0, 1);
  Timers->AddCallbackTimer(&Functor, 0);
  RunFor(5000);
  EXPECT_EQ(Count("timer 1 page"), 0);
  EXPECT_EQ(Functor.Calls, 0);
}

TEST_F(TimerTest, ATimerWhoseViewIsDestroyedNeverFiresAgain) {
  CView *Page = MakeLoggingView(Content(), "page", 0, 0, 100, 100);
  CView *Blink = MakeLoggingView(Page, "blink", 0, 0, 10, 10);
  UINT32 Handle = Timers->AddViewTimer(Blink, 2, 3);
  // Two ticks pass, which is exactly one firing before the view goes away.
  RunFor(200);
  EXPECT_EQ(Count("timer 3 blink"), 1);
  Content()->RemoveChild(Page);  // the page and its blinking view die
  EXPECT_FALSE(Timers->ViewTimer(Handle)->Enabled);
  EXPECT_EQ(Timers->ViewTimer(Handle)->View, nullptr);
  RunFor(1000);  // the sanitizers see any call into the freed view
  EXPECT_EQ(Count("timer 3 blink"), 1);
}

TEST_F(TimerTest, ViewTimersRunBeforeCallbackTimersInIndexOrder) {
  struct Logger : CTimerFunctor {
    std::shared_ptr<EventLog> Log;
    VOID OnTimer() override { Log->push_back("callback"); }
  } Functor;
  Functor.Log = Log;
  // The callback is registered first and still has to log last, which shows that the kind decides
  // the order and not the time of registration.
  Timers->AddCallbackTimer(&Functor, 1);
  CView *A = MakeLoggingView(Content(), "a", 0, 0, 10, 10);
  CView *B = MakeLoggingView(Content(), "b", 0, 0, 10, 10);
  Timers->AddViewTimer(A, 1, 1);
  Timers->AddViewTimer(B, 1, 2);
  RunFor(100);
  EXPECT_EQ(*Log, (EventLog{"timer 1 a", "timer 2 b", "callback"}));
}

}  // namespace
}  // namespace toolkit::testing
