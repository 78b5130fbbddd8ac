// The application loop: one key and one pointer state per pass, interval
// timers, the handler table, the ten steps of a pass, the modal loop and
// the deferred-update list.
#include <string>

#include "engine/core/popups/KeyMap.h"
#include "platform/Library/CpuLib.h"
#include "sim/services/EventSystem.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/CounterFrequency.h"
#include "toolkit/UpdateList.h"

namespace toolkit::testing {
namespace {

// Google Test builds a new fixture object for each test, so Keys starts out empty. The application
// keeps a pointer to Keys in a listener slot; as a member, the recorder lives as long as the test
// body that polls.
class LoopTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    App = GetApplication();
    ASSERT_GE(App->TakeKeyListenerSlot(&Keys), 0);
  }
  CApplication *App = nullptr;
  ActionRecorder Keys;
};

TEST_F(LoopTest, ThreeKeysQueuedForOnePassGiveOneKeyAndTheOthersAreDropped) {
  PushKey("Right");
  PushKey("Left");
  PushKey("Down");
  App->PollKeyboard();
  EXPECT_EQ(Keys.Actions, std::vector<UINT32>{ACTION_RIGHT});
  EXPECT_EQ(Con.InputCounters().KeysRead, 3u) << "the two behind it are read and dropped";
  App->PollKeyboard();
  EXPECT_EQ(Keys.Actions.size(), 1u) << "nothing is left for the next pass";
}

TEST_F(LoopTest, AShiftPressAloneDispatchesNothing) {
  sim::KeyPress Shift;
  Shift.Time = M.Now();
  Shift.Shift = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;
  Con.PushKeyNow(Shift);
  App->PollKeyboard();
  EXPECT_TRUE(Keys.Actions.empty());
  EXPECT_EQ(Con.InputCounters().PartialKeyCodes, 1u);
}

TEST_F(LoopTest, AWheelTurnWhileLeftIsHeldGivesAKeyAndNoMoveOrRelease) {
  PointerRecorder Pointer;
  // Key and pointer listeners share one slot numbering, since ClearListenerSlot takes a bare
  // number: the first key listener sits at 0, the first pointer listener at 5.
  ASSERT_EQ(App->TakePointerListenerSlot(&Pointer), 5);
  QueuedPointer Source;
  // The fields run x, y, left, right, middle, wheel up, wheel down. Position and left button stay
  // the same in all three states, so after the first only the wheel changes.
  POINTER_STATE Down = {50, 60, 1, 0, 0, 0, 0};
  POINTER_STATE WheelDown = {50, 60, 1, 0, 0, 0, 1};
  POINTER_STATE BothWheels = {50, 60, 1, 0, 0, 1, 1};
  Source.States = {Down, WheelDown, BothWheels};
  Source.Register();
  App->PollPointer();
  EXPECT_EQ(Pointer.Calls, std::vector<std::string>{"left down"});
  App->PollPointer();
  App->PollPointer();
  EXPECT_EQ(Pointer.Calls, std::vector<std::string>{"left down"}) << "no move and no release";
  EXPECT_EQ(Keys.Actions, (std::vector<UINT32>{ACTION_DOWN, ACTION_UP})) << "wheel up wins";
}

TEST_F(LoopTest, AfterShiftTabTheWheelStillMovesUpAndDown) {
  PushKey("Shift+Tab");
  App->PollKeyboard();
  QueuedPointer Source;
  Source.States = {{0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1}};
  Source.Register();
  App->PollPointer();
  App->PollPointer();
  EXPECT_EQ(Keys.Actions, (std::vector<UINT32>{ACTION_PREVIOUS, ACTION_UP, ACTION_DOWN}))
      << "the wheel's key carries no shift state of the key before it";
  EXPECT_EQ(App->CurrentKey().ShiftState, 0u);
}

// Five states give seven calls, because swapping one button for another reports two changes. The
// new button's press comes before the old one's release: "right down" precedes "left up". With no
// button held, the last state ends in a plain move.
TEST_F(LoopTest, PointerTransitionsFollowTheButtons) {
  PointerRecorder Pointer;
  App->TakePointerListenerSlot(&Pointer);
  QueuedPointer Source;
  Source.States = {
      {1, 1, 1, 0, 0, 0, 0},  // left down
      {2, 2, 1, 0, 0, 0, 0},  // dragging
      {3, 3, 0, 1, 0, 0, 0},  // right takes over
      {4, 4, 0, 0, 1, 0, 0},  // middle
      {5, 5, 0, 0, 0, 0, 0},  // nothing held
  };
  Source.Register();
  for (size_t Poll = 0; Poll < Source.States.size(); Poll++) {
    App->PollPointer();
  }
  EXPECT_EQ(Pointer.Calls, (std::vector<std::string>{"left down", "move", "right down", "left up", "other",
                                                     "right up", "move"}));
  EXPECT_EQ(App->PointerX(), 5);
  EXPECT_EQ(App->PointerY(), 5);
}

class TextInputExLoopTest : public ToolkitTest {
 protected:
  TextInputExLoopTest() : ToolkitTest(/*KeyCodeInput=*/false) {}
};

TEST_F(TextInputExLoopTest, WithoutTheKeyCodeInputKeysComeFromTextInputExOneAPassUndrained) {
  ActionRecorder Keys;
  CApplication *App = GetApplication();
  App->TakeKeyListenerSlot(&Keys);
  PushKey("Shift+Tab");
  PushKey("Right");
  App->PollKeyboard();
  EXPECT_EQ(Keys.Actions, std::vector<UINT32>{ACTION_PREVIOUS});
  EXPECT_EQ(App->CurrentKey().ShiftState, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED) << "the key state copied";
  // Right is still queued here: this input path takes one key a pass, where the key-code path
  // would have read and dropped it in the first poll.
  App->PollKeyboard();
  EXPECT_EQ(Keys.Actions, (std::vector<UINT32>{ACTION_PREVIOUS, ACTION_RIGHT})) << "nothing was drained";
  EXPECT_EQ(Con.InputCounters().ReadKeyCode, 0u);
}

struct TickCounter : CIntervalTimerTarget {
  VOID Tick() override { Ticks++; }
  int Ticks = 0;
};

TEST_F(LoopTest, ALateTimerCatchesUpOneCallPerMissedPeriod) {
  TickCounter Timer;
  // With a period of 100 ms and 350 ms gone by, calls are due at 100, 200 and 300, so LastRun
  // moves by 300 and not to the current time. The 50 ms left over count towards the next call, so
  // a second run at the same moment calls nothing.
  INTN Slot = App->TakeIntervalTimerSlot(&Timer, 100);
  ASSERT_GE(Slot, 0);
  UINT64 LastRun = App->IntervalTimer(Slot)->LastRun;
  M.AdvanceBy(350 * sim::kTicksPerMillisecond);
  App->RunIntervalTimers();
  EXPECT_EQ(Timer.Ticks, 3);
  EXPECT_EQ(App->IntervalTimer(Slot)->LastRun, LastRun + 300) << "the timer keeps its phase";
  App->RunIntervalTimers();
  EXPECT_EQ(Timer.Ticks, 3);
}

struct HandlerSpy : CEventHandler {
  VOID HandleEvent(UINT32 Kind, UINT32 Parameter) override { Calls.push_back(Kind * 100 + Parameter); }
  std::vector<UINT32> Calls;
};

TEST_F(LoopTest, TheHandlerTableHoldsTenAndARepeatedRegistrationKeepsItsSlot) {
  // Ten handlers fill the table and the eleventh meets it full. Handler 3 then registers again
  // with the same kind and parameter: its entry has to be found before the table is judged full,
  // or the result would be -1 instead of 3.
  HandlerSpy Handlers[11];
  for (int Index = 0; Index < 10; Index++) {
    EXPECT_EQ(App->RegisterEventHandler(&Handlers[Index], 1, Index), Index);
  }
  EXPECT_EQ(App->RegisterEventHandler(&Handlers[10], 1, 0), -1);
  EXPECT_EQ(App->RegisterEventHandler(&Handlers[3], 1, 3), 3) << "setup entered again registers again";
  App->FireEvent(1);
  EXPECT_EQ(Handlers[3].Calls, std::vector<UINT32>{103}) << "fired once";
  EXPECT_TRUE(Handlers[10].Calls.empty());
}

TEST_F(LoopTest, SettingUpTheScreenTwiceRegistersTheWindowManagerOnce) {
  SetUpToolkitScreen();
  TearDownScreen();
  SetUpToolkitScreen();
  int Used = 0;
  for (UINTN Slot = 0; Slot < CApplication::kEventHandlerSlots; Slot++) {
    Used += App->EventHandler(Slot)->Object != NULL;
  }
  EXPECT_EQ(Used, 2);
}

TEST_F(LoopTest, RunModalWithTheOnePassFlagMakesOnePass) {
  int Passes = 0;
  App->SetEndOfPassObserver([](VOID *Count) { ++*static_cast<int *>(Count); }, &Passes);
  gRunModalOnePass = 1;
  App->RunModal();
  gRunModalOnePass = 0;
  EXPECT_EQ(Passes, 1);
}

// Each step of a pass records its number.
struct StepSpy : CEventHandler, CKeyListener, CIntervalTimerTarget, CViewListener {
  static StepSpy *Create() { return new StepSpy(); }
  VOID HandleEvent(UINT32 Kind, UINT32) override { Steps.push_back((int)Kind); }
  VOID OnKey(UINT32) override { Steps.push_back(4); }
  VOID Tick() override { Steps.push_back(6); }
  VOID OnUpdate() override { Steps.push_back(9); }
  // EFI_NOT_READY is the UEFI answer for "no new pointer state", so the read is recorded without a
  // state to act on.
  static EFI_STATUS ReadPointer(VOID *Self, POINTER_STATE *State) {
    static_cast<StepSpy *>(Self)->Steps.push_back(5);
    return EFI_NOT_READY;
  }
  static VOID UpdatePointer(VOID *Self) { static_cast<StepSpy *>(Self)->Steps.push_back(10); }
  // PageChanges takes no argument and ShowPage is handed the page, not the spy, so both reach the
  // spy through this pointer. It must be set before the pass runs.
  static StepSpy *Current;
  static VOID ShowPage(VOID *) { Current->Steps.push_back(7); }
  static VOID PageChanges() { Current->Steps.push_back(8); }
  std::vector<int> Steps;
};
StepSpy *StepSpy::Current;

TEST_F(LoopTest, APassRunsItsTenStepsInOrderEvenWhenEnteredWithQuitSet) {
  StepSpy *Spy = StepSpy::Create();
  StepSpy::Current = Spy;
  App->ClearListenerSlot(0);
  App->TakeKeyListenerSlot(Spy);
  for (UINT32 Kind = 1; Kind <= 3; Kind++) {
    App->RegisterEventHandler(Spy, Kind, 0);
  }
  App->RequestRepaint();
  App->RequestComposite();
  App->RequestAnimation();
  PushKey("Enter");
  App->SetPointerSource(Spy, StepSpy::ReadPointer, StepSpy::UpdatePointer);
  App->TakeIntervalTimerSlot(Spy, 1);
  M.AdvanceBy(5 * sim::kTicksPerMillisecond);
  BOOLEAN PageRequested = TRUE;
  VOID *Page = NULL;
  App->RegisterDeferredPage(&PageRequested, &Page, StepSpy::ShowPage);
  App->RegisterPageChangeFunction(StepSpy::PageChanges);
  Spy->SetPending();
  // Quit before Run must not suppress the pass. The observer asks again at the end of that pass,
  // so the loop stops after one.
  App->Quit();
  App->SetEndOfPassObserver([](VOID *) { GetApplication()->Quit(); }, NULL);
  App->Run();
  // The timer catches up more than once; the order is what counts.
  std::vector<int> Order;
  for (int Step : Spy->Steps) {
    // Only neighbours are merged: 6, 6, 6 from the late timer becomes one 6, while a step that
    // came back later in the pass would still be listed and fail the comparison.
    if (Order.empty() || Order.back() != Step) {
      Order.push_back(Step);
    }
  }
  EXPECT_EQ(Order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_FALSE(PageRequested) << "the request is cleared";
  App->ClearListenerSlot(0);
  App->SetPointerSource(NULL, NULL, NULL);
  // The slot number was not kept when the timer was taken, so the spy is found again by its
  // pointer. The entry has to be emptied before the Release below gives the spy up.
  for (UINTN Slot = 0; Slot < CApplication::kIntervalTimerSlots; Slot++) {
    if (App->IntervalTimer(Slot)->Object == Spy) {
      App->IntervalTimer(Slot)->Object = NULL;
    }
  }
  Spy->Release();
}

struct CountingListener : CViewListener {
  static CountingListener *Create() { return new CountingListener(); }
  VOID OnUpdate() override {
    Updates++;
    // Marks the other listener once: the pointer is cleared after use, so later updates do not
    // mark it again.
    if (MarkOnUpdate != nullptr) {
      MarkOnUpdate->SetPending();
      MarkOnUpdate = nullptr;
    }
  }
  int Updates = 0;
  CViewListener *MarkOnUpdate = nullptr;
};

TEST_F(LoopTest, AListenerMarkedTwiceInAPassIsUpdatedOnce) {
  CountingListener *Listener = CountingListener::Create();
  Listener->SetPending();
  Listener->SetPending();
  GetUpdateList()->Process();
  EXPECT_EQ(Listener->Updates, 1);
  GetUpdateList()->Process();
  EXPECT_EQ(Listener->Updates, 1);
  Listener->Release();
}

TEST_F(LoopTest, AnUpdateThatMarksAnotherListenerCausesASecondWalk) {
  // Listeners are linked at the head: the later one is walked first.
  CountingListener *Walked = CountingListener::Create();
  CountingListener *First = CountingListener::Create();
  Walked->MarkOnUpdate = First;
  Walked->SetPending();
  // One Process call does both walks. The first passes First, which is not pending yet, then
  // updates Walked, which marks First. The second walk updates First and leaves nothing pending.
  GetUpdateList()->Process();
  EXPECT_EQ(Walked->Updates, 1);
  EXPECT_EQ(First->Updates, 1) << "marked behind the walk, updated by a second one";
  EXPECT_FALSE(GetUpdateList()->IsPending());
  First->Release();
  Walked->Release();
}

TEST_F(LoopTest, AReleasedListenerIsUnlinkedBeforeItIsFreed) {
  CountingListener *Listener = CountingListener::Create();
  CView *View = CView::Create(NULL);
  // The view takes its own reference, so the Release below gives up only the creator's, and the
  // listener lives until the view goes. SetX leaves it pending, so it dies with an update still
  // outstanding.
  View->AddListener(Listener, VIEW_EVENT_X_CHANGED);
  Listener->Release();
  View->SetX(5);
  EXPECT_TRUE(Listener->IsPending());
  View->Release();  // the view held the last reference
  GetUpdateList()->Process();  // walks a list without it (the sanitizers see a stale link)
  SUCCEED();
}

TEST_F(LoopTest, TheCounterFrequencyIsMeasuredExactlyAndOnce) {
  M.MutableConfig().TscHz = 2'000'000'000;
  EXPECT_EQ(GetCounterFrequency(), 2'000'000'000u);
  // Measuring takes simulated time, so a clock that stands still across the second call shows that
  // the stored value was returned.
  sim::Ticks After = M.Now();
  EXPECT_EQ(GetCounterFrequency(), 2'000'000'000u);
  EXPECT_EQ(M.Now(), After) << "remembered, not measured again";
}

TEST_F(LoopTest, ACounterThatDoesNotMoveCountsAsOneTickPerSecond) {
  M.MutableConfig().TscHz = 0;
  EXPECT_EQ(GetCounterFrequency(), 1u);
  EXPECT_EQ(TicksToMilliseconds(7), 7000u) << "no division by zero";
}

// The conversion written out once more: the quotient in milliseconds plus
// the remainder scaled, both shifted so that remainder * 1000 fits.
UINT64 ExpectedMilliseconds(UINT64 Ticks, UINT64 Frequency) {
  UINT64 Quotient = Ticks / Frequency, Remainder = Ticks % Frequency;
  // 63 minus the leading zeros is the position of the highest set bit; taking off 33 leaves a
  // remainder below 2^34. For 39,999,999,999 the highest bit is 35, so the shift is 2. Zero is
  // handled apart because __builtin_clzll(0) is undefined, and a small remainder gives a negative
  // shift, which the next line raises to 0.
  int Shift = Remainder == 0 ? 0 : 63 - __builtin_clzll(Remainder) - 33;
  Shift = Shift < 0 ? 0 : Shift;
  // Both sides lose the same low bits, so the ratio nearly holds: 9,999,999,999 * 1000 /
  // 10,000,000,000 gives 999. The divisor cannot reach zero, as the frequency is larger than the
  // remainder.
  return Quotient * 1000 + ((Remainder >> Shift) * 1000) / (Frequency >> Shift);
}

TEST_F(LoopTest, TicksBecomeMillisecondsAlsoWithACounterAbove2To34Hertz) {
  constexpr UINT64 kFast = 40'000'000'000ull;  // above 2^34
  M.MutableConfig().TscHz = kFast;
  ASSERT_EQ(GetCounterFrequency(), kFast);
  const UINT64 Cases[] = {0, 1, kFast - 1, kFast, kFast + 1, 39'999'999'999ull * 3 + 12345,
                          (1ull << 40) + 77, 0xFFFFFFFFFFFFFFFFull};
  for (UINT64 Ticks : Cases) {
    SCOPED_TRACE(Ticks);
    UINT64 Ms = TicksToMilliseconds(Ticks);
    EXPECT_EQ(Ms, ExpectedMilliseconds(Ticks, kFast));
    unsigned __int128 Exact = (unsigned __int128)Ticks * 1000 / kFast;
    // The subtraction is unsigned, so a result above the exact value would wrap to a huge number
    // and fail too. Only equal or one too low passes.
    EXPECT_LE((UINT64)Exact - Ms, 1u) << "the shift costs at most a millisecond";
  }
}

}  // namespace
}  // namespace toolkit::testing
