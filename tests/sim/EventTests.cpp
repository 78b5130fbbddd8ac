// Events, timers and task priority levels as firmware code relies on them.
#include <chrono>

#include "platform/Guid/EventGroup.h"
#include "sim/services/EventSystem.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

using EventTest = MachineTest;

// SetTimer counts in 100 ns units and Stall in microseconds. 5,000,000 units are 0.5 s and the
// stall is 2 s, so the fourth tick falls exactly on the end of the stall and must still be
// delivered.
TEST_F(EventTest, PeriodicTimerFiresFourTimesInTwoVirtualSecondsWithoutWallTime) {
  NotifyCall Tick;
  std::vector<Ticks> FiredAt;
  Tick.Body = [&](EFI_EVENT) { FiredAt.push_back(M.Now()); };
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Tick, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerPeriodic, 5'000'000), EFI_SUCCESS);

  // Real time is measured next to virtual time: the two-second stall must finish in under one real
  // second, which shows that the clock is advanced and not slept through.
  auto WallStart = std::chrono::steady_clock::now();
  Ticks Start = M.Now();
  ASSERT_EQ(Bs->Stall(2'000'000), EFI_SUCCESS);
  auto Wall = std::chrono::steady_clock::now() - WallStart;

  EXPECT_EQ(Tick.Count, 4);
  EXPECT_EQ(FiredAt, (std::vector<Ticks>{Start + Seconds(0.5), Start + Seconds(1.0), Start + Seconds(1.5),
                                         Start + Seconds(2.0)}));
  EXPECT_LT(std::chrono::duration<double>(Wall).count(), 1.0);
  EXPECT_EQ(Bs->CloseEvent(Timer), EFI_SUCCESS);
}

TEST_F(EventTest, StallRunsTimerNotifiesAtTheirOwnTimes) {
  // A 100 ms key poll keeps running during a one-second wait.
  NotifyCall Poll;
  std::vector<Ticks> At;
  Poll.Body = [&](EFI_EVENT) { At.push_back(M.Now()); };
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Poll, &Timer),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerPeriodic, 1'000'000), EFI_SUCCESS);
  Ticks Start = M.Now();
  Bs->Stall(1'000'000);
  ASSERT_EQ(At.size(), 10u);
  // The period is 1,000,000 units of 100 ns, or 100 ms. K = 0 is therefore due at 100 ms and K = 9
  // at 1000 ms, the very end of the stall. Checking each time shows that the notifies are not all
  // run together when the stall ends.
  for (size_t K = 0; K < At.size(); K++) {
    EXPECT_EQ(At[K], Start + (K + 1) * 100 * kTicksPerMillisecond);
  }
}

TEST_F(EventTest, CallbackNotifySignalledAtHighLevelRunsOnlyBelowCallback) {
  NotifyCall Call;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Call, &Event), EFI_SUCCESS);

  // RaiseTPL returns the level it leaves, so Application and Notify each hold the level that the
  // matching RestoreTPL goes back to. The restores must come in reverse order of the raises.
  EFI_TPL Application = Bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Application, TPL_APPLICATION);
  EFI_TPL Notify = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Notify, TPL_NOTIFY);
  ASSERT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Call.Count, 0);
  Bs->RestoreTPL(Notify);
  EXPECT_EQ(Call.Count, 0) << "still at TPL_NOTIFY";
  Bs->RestoreTPL(Application);
  EXPECT_EQ(Call.Count, 1);
  EXPECT_EQ(M.Events().CurrentTpl(), TPL_APPLICATION);

  // Below the notify level it runs at once, inside SignalEvent.
  ASSERT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Call.Count, 2);
}

TEST_F(EventTest, QueuedNotifiesRunHighestTplFirstAndInSignalOrderWithin) {
  NotifyOrder Order;
  NotifyOrder::Tag Tags[4] = {{&Order, 1}, {&Order, 2}, {&Order, 3}, {&Order, 4}};
  EFI_TPL Levels[4] = {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY};
  EFI_EVENT Events[4];
  for (int K = 0; K < 4; K++) {
    ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Levels[K], NotifyOrder::Notify, &Tags[K], &Events[K]), EFI_SUCCESS);
  }
  // At TPL_HIGH_LEVEL no notify can run, so all four are queued before the first is chosen.
  // Without the raise each would run inside its own SignalEvent, and the order would simply be 1,
  // 2, 3, 4.
  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT E : Events) {
    Bs->SignalEvent(E);
  }
  // Signalling twice before the notify runs queues it once.
  Bs->SignalEvent(Events[0]);
  Bs->RestoreTPL(Old);
  // Tags 2 and 4 are at TPL_NOTIFY and go first, then 1 and 3 at TPL_CALLBACK, each pair in signal
  // order. The repeated signal of the first event adds no second 1.
  EXPECT_EQ(Order.Ran, (std::vector<int>{2, 4, 1, 3}));
}

TEST_F(EventTest, NotifyMayRaiseToHighAndRestoreToApplicationToWaitForKeys) {
  // The boot flow and the post popups begin with this idiom, also when
  // they run inside an arrival notify at TPL_CALLBACK.
  NotifyCall Other;
  EFI_EVENT OtherEvent = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Other, &OtherEvent), EFI_SUCCESS);

  // These starting values are ones a good run cannot leave behind, so a body that never ran shows
  // up as a failure below.
  EFI_STATUS WaitStatus = EFI_NOT_STARTED;
  EFI_TPL LevelInside = 0;
  int OtherRanBeforeWait = -1;
  NotifyCall Outer;
  Outer.Body = [&](EFI_EVENT) {
    LevelInside = M.Events().CurrentTpl();
    Bs->SignalEvent(OtherEvent);  // queued behind us: same level
    // Dropping to TPL_APPLICATION inside a notify lets the queued OtherEvent run before RestoreTPL
    // returns. It is also what makes the wait below legal, since WaitForEvent refuses any higher
    // level.
    Bs->RaiseTPL(TPL_HIGH_LEVEL);
    Bs->RestoreTPL(TPL_APPLICATION);
    OtherRanBeforeWait = Other.Count;  // the nested dispatch ran it
    EFI_EVENT Timer = nullptr;
    Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
    Bs->SetTimer(Timer, TimerRelative, 1'000'000);
    UINTN Index = 99;
    WaitStatus = Bs->WaitForEvent(1, &Timer, &Index);
    Bs->CloseEvent(Timer);
  };
  EFI_EVENT OuterEvent = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Outer, &OuterEvent), EFI_SUCCESS);

  // Raised first so that OuterEvent is queued and its body runs from the dispatcher inside
  // RestoreTPL, as an arrival notify would.
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->SignalEvent(OuterEvent);
  Bs->RestoreTPL(Old);

  EXPECT_EQ(LevelInside, TPL_CALLBACK);
  EXPECT_EQ(OtherRanBeforeWait, 1);
  EXPECT_EQ(WaitStatus, EFI_SUCCESS);
  // The nested dispatch took the notify off the queue, so the outer dispatcher does not run it a
  // second time.
  EXPECT_EQ(Other.Count, 1);
  EXPECT_EQ(M.Events().CurrentTpl(), TPL_APPLICATION) << "the dispatcher restores its own level";
  EXPECT_EQ(M.Trace().FaultCount(), 0u);
}

TEST_F(EventTest, WaitForEventRulesFollowUefi) {
  EFI_EVENT Signal = nullptr, Wait = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr, &Signal), EFI_SUCCESS);
  // A timer event without a notify can be waited on. It is never armed here, so only the explicit
  // SignalEvent below can make it ready.
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Wait), EFI_SUCCESS);
  UINTN Index = 7;
  // A notify-signal event cannot be waited on.
  EXPECT_EQ(Bs->WaitForEvent(1, &Signal, &Index), EFI_INVALID_PARAMETER);
  // Index started at 7, so the 0 shows that the refused call wrote the position of the offending
  // event.
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Bs->WaitForEvent(0, &Wait, &Index), EFI_INVALID_PARAMETER);
  // Waiting above TPL_APPLICATION is refused.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(Bs->WaitForEvent(1, &Wait, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL(Old);
  // A signalled event is reported and its signal consumed.
  Bs->SignalEvent(Wait);
  EXPECT_EQ(Bs->WaitForEvent(1, &Wait, &Index), EFI_SUCCESS);
  // The successful wait already cleared the signal, and nothing has set it again.
  EXPECT_EQ(Bs->CheckEvent(Wait), EFI_NOT_READY);
}

TEST_F(EventTest, WaitForEventSkipsToTheNextTimerAndReportsItsIndex) {
  EFI_EVENT Timers[2] = {};
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timers[0]), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timers[1]), EFI_SUCCESS);
  Bs->SetTimer(Timers[0], TimerRelative, EFI_TIMER_PERIOD_SECONDS(10));
  Bs->SetTimer(Timers[1], TimerRelative, EFI_TIMER_PERIOD_MILLISECONDS(50));
  Ticks Start = M.Now();
  UINTN Index = 9;
  ASSERT_EQ(Bs->WaitForEvent(2, Timers, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  // The 50 ms timer at index 1 ends the first wait, and virtual time stands exactly at its due
  // time.
  EXPECT_EQ(M.Now() - Start, 50 * kTicksPerMillisecond);
  ASSERT_EQ(Bs->WaitForEvent(2, Timers, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  // Both timers were armed at Start, so the second wait ends 10 s after Start, not 10 s after the
  // first wait returned.
  EXPECT_EQ(M.Now() - Start, Seconds(10));
  // Cancelled, the timer never fires: nothing is left to wait for.
  Bs->SetTimer(Timers[0], TimerRelative, 1000);
  Bs->SetTimer(Timers[0], TimerCancel, 0);
  EXPECT_EQ(M.Events().ArmedTimerCount(), 0u);
  // With no timer armed, nothing could ever end this wait. The machine halts as idle instead of
  // hanging, and RunGuarded hands back the reason.
  EXPECT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Timers[0], &Index); }), HaltReason::Idle);
}

TEST_F(EventTest, CheckEventRunsTheWaitNotifyWhichMaySignal) {
  bool Ready = false;
  NotifyCall Check;
  // The notify stands in for a device poll: it signals its own event only once Ready is set, so
  // the outcome of CheckEvent follows that flag.
  Check.Body = [&](EFI_EVENT E) {
    if (Ready) {
      Bs->SignalEvent(E);
    }
  };
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, NotifyCall::Notify, &Check, &Event), EFI_SUCCESS);
  Ticks Before = M.Now();
  EXPECT_EQ(Bs->CheckEvent(Event), EFI_NOT_READY);
  EXPECT_EQ(Check.Count, 1);
  EXPECT_GT(M.Now(), Before) << "a poll costs virtual time";
  Ready = true;
  EXPECT_EQ(Bs->CheckEvent(Event), EFI_SUCCESS);
  // The check before consumed the signal. Ready is still true, so the notify signals the event
  // anew and this check succeeds as well.
  EXPECT_EQ(Bs->CheckEvent(Event), EFI_SUCCESS) << "signalled again by its notify";
}

TEST_F(EventTest, SignallingOneGroupMemberSignalsAll) {
  NotifyCall A, B, Outsider;
  EFI_EVENT EventA = nullptr, EventB = nullptr, EventC = nullptr;
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &A, &gEfiEventReadyToBootGuid,
                              &EventA),
            EFI_SUCCESS);
  // B shares the group GUID but has another notify level, so membership alone decides who is
  // signalled. The third event is made without a group and must stay quiet.
  ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifyCall::Notify, &B, &gEfiEventReadyToBootGuid,
                              &EventB),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Outsider, &EventC), EFI_SUCCESS);
  ASSERT_EQ(Bs->SignalEvent(EventA), EFI_SUCCESS);
  EXPECT_EQ(A.Count, 1);
  EXPECT_EQ(B.Count, 1);
  EXPECT_EQ(Outsider.Count, 0);
}

TEST_F(EventTest, ClosingEventsFromNotifiesAndTwice) {
  // An event may close itself in its own notify, and close another one
  // that is queued, which then never runs.
  NotifyCall Victim;
  EFI_EVENT VictimEvent = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyCall::Notify, &Victim, &VictimEvent), EFI_SUCCESS);
  NotifyCall Closer;
  Closer.Body = [&](EFI_EVENT Self) {
    EXPECT_EQ(Bs->CloseEvent(VictimEvent), EFI_SUCCESS);
    EXPECT_EQ(Bs->CloseEvent(Self), EFI_SUCCESS);
  };
  EFI_EVENT CloserEvent = nullptr;
  // Closer has the higher level, so it runs before Victim although it is signalled after it. With
  // equal levels Victim would run first and the test would prove nothing.
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, NotifyCall::Notify, &Closer, &CloserEvent), EFI_SUCCESS);

  EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->SignalEvent(VictimEvent);
  Bs->SignalEvent(CloserEvent);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Closer.Count, 1);
  EXPECT_EQ(Victim.Count, 0);
  EXPECT_EQ(M.Events().PendingNotifyCount(), 0u);

  size_t FaultsBefore = M.Trace().FaultCount();
  EXPECT_EQ(Bs->CloseEvent(CloserEvent), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->SignalEvent(VictimEvent), EFI_INVALID_PARAMETER);
  // Each use of a closed event is both refused and recorded as a fault, hence two more than
  // before.
  EXPECT_EQ(M.Trace().FaultCount(), FaultsBefore + 2);
}

TEST_F(EventTest, CreateEventAndSetTimerRejectBadArguments) {
  EFI_EVENT Event = nullptr;
  // Each call breaks one rule: a signal event needs a notify function, its level must be above
  // TPL_APPLICATION, signal and wait notifies exclude each other, the type must be a known
  // combination, and the output pointer may not be null.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, EmptyNotify, nullptr, &Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, EmptyNotify, nullptr, &Event),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(0x1234, TPL_CALLBACK, EmptyNotify, nullptr, &Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyNotify, nullptr, &Event), EFI_SUCCESS);
  EXPECT_EQ(Bs->SetTimer(Event, TimerRelative, 10), EFI_INVALID_PARAMETER) << "not a timer event";
}

TEST_F(EventTest, RaisingBelowTheCurrentLevelIsAFault) {
  EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  // The refused raise still returns the current level and leaves it unchanged, so only the trace
  // tells that something went wrong.
  EXPECT_EQ(Bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(M.Events().CurrentTpl(), TPL_NOTIFY);
  EXPECT_TRUE(M.Trace().Contains("fault", "below the current TPL"));
  Bs->RestoreTPL(Old);
}

}  // namespace
}  // namespace sim::testing
