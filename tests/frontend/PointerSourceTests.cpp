// The front end's pointer source over the platform's pointer-source
// interface: what it sets up, how a read turns the state code into button
// bytes, and how the application's loop reads and updates it.
#include "frontend/PointerSource.h"
#include "sim/devices/Pointer.h"
#include "tests/toolkit/ToolkitTestSupport.h"

namespace toolkit::testing {
namespace {

// Fixture with the simulated pointer source installed but no wrapper made yet. Each test calls
// Create itself, so that it can push a report first or do without a wrapper. Source is the wrapper
// under test and Platform the simulated device behind it, where reports go in and calls are
// counted.
class PointerSourceTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    ASSERT_EQ(Platform.Install(), EFI_SUCCESS);
  }
  void TearDown() override {
    // Source may be null here: one test never creates it and the release test clears it, so the
    // release has to accept null.
    ReleasePointerSource(Source);
    ToolkitTest::TearDown();
  }

  void Create() {
    Source = CreatePointerSource(kScreenWidth, kScreenHeight);
    ASSERT_NE(Source, nullptr);
  }
  // Queues one report as given; coordinates off the screen are passed on unchanged, so that any
  // limiting seen later is the wrapper's work.
  void Push(INT32 X, INT32 Y, bool Left = false, bool Right = false, bool Middle = false, int Wheel = 0) {
    sim::PointerReport R;
    R.X = X;
    R.Y = Y;
    R.Left = Left;
    R.Right = Right;
    R.Middle = Middle;
    R.Wheel = Wheel;
    Platform.PushNow(R);
  }

  sim::PointerSource &Platform = M.OwnForBoot<sim::PointerSource>();
  POINTER_SOURCE_WRAPPER *Source = nullptr;
};

TEST_F(PointerSourceTest, CreationSetsTheRangeAndModesAndTakesTheStartPosition) {
  // Pushed before Create, because creation itself takes this report as the start position. That is
  // the one BeginRead counted below, and it leaves nothing new for the first ReadPointerState.
  Push(300, 200);
  Create();
  EXPECT_TRUE(Platform.RangeSet());
  EXPECT_EQ(Platform.Configuration(), 3u);
  EXPECT_EQ(Platform.Mode(), 2u);
  EXPECT_EQ(Source->Interface, Platform.Interface());
  EXPECT_EQ(Source->ScreenWidth, (INT32)kScreenWidth);
  EXPECT_EQ(Source->ScreenHeight, (INT32)kScreenHeight);
  EXPECT_EQ(Source->LastX, 300);
  EXPECT_EQ(Source->LastY, 200);
  EXPECT_EQ(Platform.Counters().BeginRead, 1u);

  POINTER_STATE State = {};
  EXPECT_EQ(ReadPointerState(Source, &State), EFI_NOT_READY) << "the start position is no change";
}

TEST_F(PointerSourceTest, PositionsAreKeptOnTheScreen) {
  Create();
  // Each axis is limited on its own: X 5000 becomes the last column, kScreenWidth - 1, and Y -20
  // becomes row 0.
  Push(5000, -20);
  POINTER_STATE State = {};
  ASSERT_EQ(ReadPointerState(Source, &State), EFI_SUCCESS);
  EXPECT_EQ(State.X, (INT32)kScreenWidth - 1);
  EXPECT_EQ(State.Y, 0);
}

TEST_F(PointerSourceTest, EachStateCodeSetsExactlyItsButtonByte) {
  struct Case {
    const char *Name;
    bool Left, Right, Middle;
    int Wheel;
    // Points to the one member expected to be 1. With null no member compares equal in the check
    // loop, so all five bytes must be 0.
    UINT8 POINTER_STATE::*Byte;  // null: none set
  };
  const Case Cases[] = {
      {"left", true, false, false, 0, &POINTER_STATE::Left},
      {"right", false, true, false, 0, &POINTER_STATE::Right},
      {"middle", false, false, true, 0, &POINTER_STATE::Middle},
      {"wheel up", false, false, false, 1, &POINTER_STATE::WheelUp},
      {"wheel down", false, false, false, -1, &POINTER_STATE::WheelDown},
      {"left and right: the first", true, true, false, 0, &POINTER_STATE::Left},
      {"no button", false, false, false, 0, nullptr},
  };
  Create();
  INT32 X = 10;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // X grows by one for each case, from 11 on, so every read sees a move and succeeds whatever
    // the buttons do. Otherwise a state equal to the previous one would give EFI_NOT_READY.
    Push(++X, 40, C.Left, C.Right, C.Middle, C.Wheel);
    POINTER_STATE State;
    // Filled with a value that is neither 0 nor 1: a button byte the read leaves unwritten stays
    // 0xAA and fails the check, which a zeroed struct would hide.
    memset(&State, 0xAA, sizeof(State));
    ASSERT_EQ(ReadPointerState(Source, &State), EFI_SUCCESS);
    EXPECT_EQ(State.X, X);
    EXPECT_EQ(State.Y, 40);
    for (UINT8 POINTER_STATE::*Byte : {&POINTER_STATE::Left, &POINTER_STATE::Right, &POINTER_STATE::Middle,
                                       &POINTER_STATE::WheelUp, &POINTER_STATE::WheelDown}) {
      EXPECT_EQ(State.*Byte, Byte == C.Byte ? 1 : 0);
    }
  }
}

// A read succeeds only if position or button state differs from what was last taken. Left at (100,
// 100) counts once however often it is reported; the same point without the button is a new state,
// and (101, 100) a new position.
TEST_F(PointerSourceTest, AnUnchangedPositionAndStateIsNotReady) {
  Create();
  Push(100, 100, true);
  POINTER_STATE State = {};
  ASSERT_EQ(ReadPointerState(Source, &State), EFI_SUCCESS);
  EXPECT_EQ(ReadPointerState(Source, &State), EFI_NOT_READY) << "no report came";
  Push(100, 100, true);
  EXPECT_EQ(ReadPointerState(Source, &State), EFI_NOT_READY) << "the same report again";
  Push(100, 100);
  ASSERT_EQ(ReadPointerState(Source, &State), EFI_SUCCESS) << "the release is a change";
  EXPECT_EQ(State.Left, 0);
  Push(101, 100);
  EXPECT_EQ(ReadPointerState(Source, &State), EFI_SUCCESS) << "a move is a change";
}

TEST_F(PointerSourceTest, WithoutAnInterfaceEveryReadFails) {
  POINTER_SOURCE_WRAPPER Empty = {};
  POINTER_STATE State = {};
  EXPECT_TRUE(EFI_ERROR(ReadPointerState(&Empty, &State)));
  EXPECT_TRUE(EFI_ERROR(ReadPointerState(nullptr, &State)));
  UpdatePointerSource(&Empty);  // nothing to call
}

TEST_F(PointerSourceTest, TheLoopReadsItAndUpdatesItOncePerPass) {
  Create();
  // The application's loop polls only a registered source; creating one is not enough.
  RegisterPointerSource(Source);
  SetUpToolkitScreen();
  PointerRecorder Pointer;
  ASSERT_GE(GetApplication()->TakePointerListenerSlot(&Pointer), 0);
  Push(200, 150);
  RunPasses(3, [&](int Pass) {
    if (Pass == 0) {
      Push(220, 160, true);
    }
  });
  // Updates follow the passes and not the reports: two reports over three passes still give three
  // updates.
  EXPECT_EQ(Platform.Counters().Update, 3u);
  // The second report both moves the pointer and presses the button. The listener hears the press
  // once, although the left button stays down to the last pass, and the position ends at that
  // report's.
  EXPECT_EQ(Pointer.Calls, (std::vector<std::string>{"move", "left down"}));
  EXPECT_EQ(GetApplication()->PointerX(), 220);
  EXPECT_EQ(GetApplication()->PointerY(), 160);
}

TEST_F(PointerSourceTest, AWheelNotchReachesTheKeyListenersAsAnUpKey) {
  Create();
  RegisterPointerSource(Source);
  ActionRecorder Keys;
  ASSERT_GE(GetApplication()->TakeKeyListenerSlot(&Keys), 0);
  Push(0, 0, false, false, false, 1);
  // Polled directly instead of through RunPasses, so the single key action comes from this one
  // read. The wheel notch is delivered as a key, not as a pointer event.
  GetApplication()->PollPointer();
  EXPECT_EQ(GetApplication()->CurrentKey().ScanCode, SCAN_UP);
  EXPECT_EQ(Keys.Actions.size(), 1u);
}

TEST_F(PointerSourceTest, ReleaseStopsTheInterfaceAndTheLoopNoLongerReadsIt) {
  Create();
  RegisterPointerSource(Source);
  // Left unread on purpose, so that the release has a pending report to drop.
  Push(50, 60, true);
  ReleasePointerSource(Source);
  // The wrapper is gone; without this TearDown would release it a second time.
  Source = nullptr;
  EXPECT_EQ(Platform.PendingReports(), 0u) << "stopped: what was not taken is dropped";
  // Taken after the release, since creation already made reads of its own. A poll with a fresh
  // report waiting must leave the count as it is, which shows that the loop has let go of the
  // source.
  UINT64 Reads = Platform.Counters().BeginRead;
  Push(70, 80);
  GetApplication()->PollPointer();
  EXPECT_EQ(Platform.Counters().BeginRead, Reads);
}

// A plain test, not the fixture, whose SetUp would install the interface. Failure is reported as a
// null wrapper.
TEST(PointerSourceWithoutPlatform, CreationFailsWithoutTheInterface) {
  sim::Machine M;
  EXPECT_EQ(CreatePointerSource(kScreenWidth, kScreenHeight), nullptr);
}

}  // namespace
}  // namespace toolkit::testing
