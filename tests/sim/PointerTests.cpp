// The simulated mouse and touch screen as firmware sees them: states that
// change at virtual times, read through Simple Pointer, Absolute Pointer
// and the platform's pointer source.
#include <memory>
#include <vector>

#include "platform/Protocol/DevicePath.h"
#include "sim/devices/Pointer.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

// Drives three simulated pointing devices through their firmware interfaces and checks what a
// caller reads after reports are pushed. Reports enter with a due time, at once with PushNow, or
// through a PointerFeed that passes them to the devices listening. The two UEFI pointers answer
// EFI_NOT_READY until their state changes and fold waiting movement into one state, while the
// pointer source hands out queued reports one read at a time. The fixtures install their device in
// SetUp, after the member initialisers have already fetched its interface. Time is the machine's
// virtual clock, so waits can be checked to the tick.
class SimplePointerTest : public MachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(Mouse.Install(), EFI_SUCCESS); }

  SimplePointer &Mouse = M.OwnForBoot<SimplePointer>();
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = Mouse.Protocol();
};

TEST_F(SimplePointerTest, SitsOnAUsbHandleWithItsMode) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Mouse.Handle(), &gEfiSimplePointerProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Pointer);
  ASSERT_EQ(Bs->HandleProtocol(Mouse.Handle(), &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  auto *Bytes = static_cast<const UINT8 *>(Interface);
  // The path is an ACPI node, then a PCI node, then the USB node, so the USB node is reached by
  // stepping over the sizes of the first two.
  auto *Usb = reinterpret_cast<const USB_DEVICE_PATH *>(Bytes + sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH));
  EXPECT_EQ(Usb->Header.Type, MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Usb->Header.SubType, MSG_USB_DP);
  EXPECT_EQ(Usb->ParentPortNumber, 1);

  EXPECT_EQ(Pointer->Mode->ResolutionX, 1u);
  EXPECT_EQ(Pointer->Mode->ResolutionZ, 1u);
  EXPECT_TRUE(Pointer->Mode->LeftButton);
  EXPECT_TRUE(Pointer->Mode->RightButton);
}

TEST_F(SimplePointerTest, GetStateIsNotReadyUntilSomethingChangesAndEachReadCostsAPoll) {
  EFI_SIMPLE_POINTER_STATE State = {};
  Ticks Before = M.Now();
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  // The clock moves even though the read had nothing to return; firmware that spins on GetState
  // therefore makes virtual time pass.
  EXPECT_EQ(M.Now(), Before + M.Config().PollQuantum);

  Mouse.PushNow({0, 5, -3, 1, true, false});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 5);
  EXPECT_EQ(State.RelativeMovementY, -3);
  EXPECT_EQ(State.RelativeMovementZ, 1);
  EXPECT_TRUE(State.LeftButton);
  EXPECT_FALSE(State.RightButton);
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  // The read before the report and the read after it was consumed both count; the successful one
  // between them does not.
  EXPECT_EQ(Mouse.Counters().NotReady, 2u);
}

// Two reports before one read give X 2 + 3 = 5 and Y 1 + 1 = 2, while the buttons come from the
// second report alone.
TEST_F(SimplePointerTest, MovementsSumUntilReadAndButtonsKeepTheirLastState) {
  Mouse.PushNow({0, 2, 1, 0, true, false});
  Mouse.PushNow({0, 3, 1, 0, true, true});
  EFI_SIMPLE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 5);
  EXPECT_EQ(State.RelativeMovementY, 2);
  EXPECT_TRUE(State.RightButton);

  // A report that changes nothing is no change.
  Mouse.PushNow({0, 0, 0, 0, true, true});
  // Both buttons were already down from the read above, so neither movement nor buttons differ and
  // there is nothing to deliver.
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  Mouse.PushNow({0, 0, 0, 0, false, true});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 0);
  EXPECT_FALSE(State.LeftButton);
  EXPECT_TRUE(State.RightButton);
}

TEST_F(SimplePointerTest, WaitForInputReturnsWhenAReportDueLaterArrives) {
  Ticks Due = M.Now() + Seconds(2);
  Mouse.Push({Due, 1, 0, 0, false, false});
  // Starts at a value the wait cannot give for a single event, so the 0 checked below must have
  // been written by WaitForEvent.
  UINTN Index = 9;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Pointer->WaitForInput, &Index); }), HaltReason::None);
  EXPECT_EQ(Index, 0u);
  // The wait ends on the tick the report is due, neither at the start nor a poll later.
  EXPECT_EQ(M.Now(), Due);
  EFI_SIMPLE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 1);
}

TEST_F(SimplePointerTest, ResetForgetsMovementNotYetRead) {
  Mouse.PushNow({0, 7, 7, 0, false, false});
  // The poll between push and reset gives the report time to arrive, so Reset has to clear
  // movement the device already holds.
  M.Poll();
  ASSERT_EQ(Pointer->Reset(Pointer, FALSE), EFI_SUCCESS);
  EFI_SIMPLE_POINTER_STATE State = {};
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  EXPECT_TRUE(M.Trace().Contains("pointer", "SimplePointer.Reset"));
}

// Wheel movement of 4 and a pressed right button reach a device that has neither. Both are dropped
// before the change check, so the read stays EFI_NOT_READY instead of succeeding with an empty
// state.
TEST(SimplePointerAxes, AxesAndButtonsTheDeviceLacksReportNothing) {
  Machine M;
  SimplePointerConfig Config;
  Config.ResolutionZ = 0;
  Config.HasRightButton = false;
  SimplePointer &Mouse = M.OwnForBoot<SimplePointer>(Config);
  EFI_SIMPLE_POINTER_PROTOCOL *Pointer = Mouse.Protocol();
  EXPECT_EQ(Pointer->Mode->ResolutionZ, 0u);
  EXPECT_FALSE(Pointer->Mode->RightButton);
  Mouse.PushNow({0, 0, 0, 4, false, true});
  EFI_SIMPLE_POINTER_STATE State = {};
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
}

class AbsolutePointerTest : public MachineTest {
 protected:
  // Config is static because it runs in the initialiser list, before this object's own members
  // exist. Touch must stay declared ahead of Pointer, whose initialiser uses it.
  AbsolutePointerTest() : Touch(M.OwnForBoot<AbsolutePointer>(Config())) {}
  static AbsolutePointerConfig Config() {
    AbsolutePointerConfig C;
    C.MaxX = 1023;
    C.MaxY = 767;
    return C;
  }
  void SetUp() override { ASSERT_EQ(Touch.Install(), EFI_SUCCESS); }

  AbsolutePointer &Touch;
  EFI_ABSOLUTE_POINTER_PROTOCOL *Pointer = Touch.Protocol();
};

TEST_F(AbsolutePointerTest, ReportsThePositionClampedIntoTheDevicesRange) {
  EXPECT_EQ(Pointer->Mode->AbsoluteMaxX, 1023u);
  EXPECT_EQ(Pointer->Mode->AbsoluteMaxY, 767u);
  EFI_ABSOLUTE_POINTER_STATE State = {};
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);

  // Y 5000 lies past MaxY and is read back as 767; X 512 is in range and passes unchanged.
  Touch.PushNow({0, 512, 5000, 0, EFI_ABSP_TouchActive});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentX, 512u);
  EXPECT_EQ(State.CurrentY, 767u);
  EXPECT_EQ(State.ActiveButtons, EFI_ABSP_TouchActive);
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);

  // The earlier 5000 was stored as 767, so this report equals the clamped state. Comparing raw
  // values instead would make it look like a movement.
  Touch.PushNow({0, 512, 767, 0, EFI_ABSP_TouchActive});
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY) << "the same place";
  // Lifting the finger without moving is still a change, because the buttons are compared along
  // with the position.
  Touch.PushNow({0, 512, 767, 0, 0});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.ActiveButtons, 0u);
}

TEST_F(AbsolutePointerTest, WaitForInputIsSignalledOnlyWhenTheStateChanged) {
  EXPECT_EQ(Bs->CheckEvent(Pointer->WaitForInput), EFI_NOT_READY);
  // A move with no touch active is enough to signal the event; the position alone differs.
  Touch.Push({M.Now() + Seconds(1), 10, 10, 0, 0});
  UINTN Index = 9;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Pointer->WaitForInput, &Index); }), HaltReason::None);
  EFI_ABSOLUTE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentX, 10u);
}


//
// The pointer source.
//

class PointerSourceTest : public MachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(Source.Install(), EFI_SUCCESS); }

  // One read as the graphical setup makes it: begin, position, state code.
  struct Reading {
    // These start values differ from what a read is expected to give, so a call that leaves its
    // result unwritten shows up in the test.
    INT32 X = -1;
    INT32 Y = -1;
    UINT32 Buttons = 0;
    UINT32 Code = 99;
  };
  // BeginRead takes at most one waiting report and the two getters then describe that state, so it
  // has to come first. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  Reading Read() {
    Reading R;
    EXPECT_EQ(Ps->BeginRead(Ps, &Record), EFI_SUCCESS);
    EXPECT_EQ(Ps->GetPosition(Ps, &R.X, &R.Y, &R.Buttons), EFI_SUCCESS);
    EXPECT_EQ(Ps->GetStateCode(Ps, &R.Code), EFI_SUCCESS);
    return R;
  }
  static PointerReport At(INT32 X, INT32 Y, bool Left = false) {
    PointerReport R;
    R.X = X;
    R.Y = Y;
    R.Left = Left;
    return R;
  }

  // Declared before Source, which is given its address. It is also destroyed before the machine in
  // the base class, so the device outlives the feed here, the case the last test covers.
  PointerFeed Feed;
  PointerSource &Source = M.OwnForBoot<PointerSource>(&Feed);
  POINTER_SOURCE_INTERFACE *Ps = Source.Interface();
  UINT8 Record[16] = {};
};

TEST_F(PointerSourceTest, SitsOnAHandleOfItsOwnWithAUsbDevicePath) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gPointerSourceInterfaceGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Ps);
  ASSERT_EQ(Bs->HandleProtocol(Source.Handle(), &gEfiDevicePathProtocolGuid, &Interface), EFI_SUCCESS);
  auto *Bytes = static_cast<const UINT8 *>(Interface);
  auto *Usb = reinterpret_cast<const USB_DEVICE_PATH *>(Bytes + sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH));
  EXPECT_EQ(Usb->Header.SubType, MSG_USB_DP);
  EXPECT_EQ(Usb->ParentPortNumber, 4);
  EXPECT_EQ(Ps->Reserved0, nullptr);
}

// If the two reports were merged as the UEFI pointers merge movement, the press would vanish and a
// quick click would be missed. The third read finds the queue empty and repeats the last state.
TEST_F(PointerSourceTest, APressAndItsReleaseAreTwoReadsHoweverCloseTheyCame) {
  Feed.Push(At(100, 200, true));
  Feed.Push(At(100, 200));
  EXPECT_EQ(Source.PendingReports(), 2u);
  Reading Press = Read();
  EXPECT_EQ(Press.X, 100);
  EXPECT_EQ(Press.Y, 200);
  EXPECT_EQ(Press.Code, POINTER_SOURCE_STATE_LEFT);
  EXPECT_EQ(Press.Buttons, POINTER_SOURCE_BUTTON_LEFT);
  Reading Release = Read();
  EXPECT_EQ(Release.Code, 0u);
  EXPECT_EQ(Release.Buttons, 0u);
  Reading Again = Read();
  EXPECT_EQ(Again.X, 100);
  EXPECT_EQ(Again.Code, 0u) << "without a report the state stays";
  EXPECT_EQ(Source.Counters().ReportsTaken, 2u);
}

TEST_F(PointerSourceTest, AWheelNotchIsOneReportAndTwoNotchesReadAsTwoChanges) {
  PointerReport Notch = At(30, 40);
  Notch.Wheel = 1;
  Feed.Push(Notch);
  EXPECT_EQ(Read().Code, POINTER_SOURCE_STATE_WHEEL_UP);
  // The code is a level that holds until another report is taken, so the caller sees a notch only
  // as a difference between two reads.
  EXPECT_EQ(Read().Code, POINTER_SOURCE_STATE_WHEEL_UP) << "no new report: no change";

  Feed.Push(Notch);
  Feed.Push(Notch);
  // Each notch must read as a change from the read before it.
  std::vector<UINT32> Codes;
  // Two reports take four reads. The code is already WHEEL_UP, so a read of 0 is put in before
  // each notch: 0, up, 0, up.
  for (int K = 0; K < 4; K++) {
    Codes.push_back(Read().Code);
  }
  EXPECT_EQ(Codes, (std::vector<UINT32>{0, POINTER_SOURCE_STATE_WHEEL_UP, 0, POINTER_SOURCE_STATE_WHEEL_UP}));

  PointerReport Down = Notch;
  Down.Wheel = -1;
  Feed.Push(Down);
  EXPECT_EQ(Read().Code, POINTER_SOURCE_STATE_WHEEL_DOWN) << "the other way is a change at once";
}

// Left wins over right and right over middle, while a wheel notch wins over a held button. The
// button mask is separate: it keeps every held button, 1 + 2 + 4 = 7 for all three, and has no bit
// for the wheel.
TEST_F(PointerSourceTest, TheStateCodeNamesTheFirstButtonHeld) {
  struct Case {
    bool Left, Right, Middle;
    int Wheel;
    UINT32 Code;
    UINT32 Buttons;
  };
  const Case Cases[] = {
      {false, false, false, 0, 0, 0},
      {true, false, false, 0, POINTER_SOURCE_STATE_LEFT, POINTER_SOURCE_BUTTON_LEFT},
      {false, true, false, 0, POINTER_SOURCE_STATE_RIGHT, POINTER_SOURCE_BUTTON_RIGHT},
      {false, false, true, 0, POINTER_SOURCE_STATE_MIDDLE, POINTER_SOURCE_BUTTON_MIDDLE},
      {true, true, true, 0, POINTER_SOURCE_STATE_LEFT, 7},
      {false, true, true, 0, POINTER_SOURCE_STATE_RIGHT, 6},
      {true, false, false, 1, POINTER_SOURCE_STATE_WHEEL_UP, POINTER_SOURCE_BUTTON_LEFT},
      {false, false, false, -1, POINTER_SOURCE_STATE_WHEEL_DOWN, 0},
  };
  // X doubles as the case number in failure messages. The order of the cases matters too: two
  // notches the same way in a row would read as 0 first.
  INT32 X = 0;
  for (const Case &C : Cases) {
    PointerReport R = At(++X, 5);
    R.Left = C.Left;
    R.Right = C.Right;
    R.Middle = C.Middle;
    R.Wheel = C.Wheel;
    // Pushes straight into the device and leaves the feed out.
    Source.PushNow(R);
    Reading Got = Read();
    EXPECT_EQ(Got.Code, C.Code) << "case " << X;
    EXPECT_EQ(Got.Buttons, C.Buttons) << "case " << X;
  }
}

TEST_F(PointerSourceTest, PositionsStayInTheRangeSet) {
  // The upper bounds are exclusive: with 1024 by 768 the largest position is 1023, 767.
  EXPECT_EQ(Ps->SetRange(Ps, 0, 0, 1024, 768), EFI_SUCCESS);
  Source.PushNow(At(5000, 900));
  Reading R = Read();
  EXPECT_EQ(R.X, 1023);
  EXPECT_EQ(R.Y, 767);
  Source.PushNow(At(-20, 10));
  EXPECT_EQ(Read().X, 0);
  // Left and right are both 10, so the range holds no column. The call is refused and is the one
  // fault traced; clamping a position traces none.
  EXPECT_EQ(Ps->SetRange(Ps, 10, 10, 10, 20), EFI_INVALID_PARAMETER);
  EXPECT_EQ(M.Trace().FaultCount(), 1u);
}

TEST_F(PointerSourceTest, SwitchedOffItLosesReportsAndStopDropsThoseNotTaken) {
  EXPECT_EQ(Ps->Configure(Ps, 3), EFI_SUCCESS);
  EXPECT_EQ(Source.Configuration(), 3u);
  EXPECT_EQ(Ps->SetMode(Ps, 0), EFI_SUCCESS);
  Feed.Push(At(50, 60, true));
  // X is still the initial 0 and nothing is pending, so the report was discarded, not kept for
  // when the device is switched on again.
  EXPECT_EQ(Read().X, 0);
  EXPECT_EQ(Source.PendingReports(), 0u);
  EXPECT_EQ(Ps->SetMode(Ps, 2), EFI_SUCCESS);
  Feed.Push(At(50, 60, true));
  EXPECT_EQ(Read().Code, POINTER_SOURCE_STATE_LEFT);

  // This report is queued but not read when Stop comes. Stop empties the queue and releases the
  // buttons but keeps the last position read, hence 50 and not 70.
  Feed.Push(At(70, 80, true));
  EXPECT_EQ(Ps->Stop(Ps), EFI_SUCCESS);
  Reading After = Read();
  EXPECT_EQ(After.X, 50) << "the report not taken is gone";
  EXPECT_EQ(After.Code, 0u) << "the buttons count as up";
}

TEST_F(PointerSourceTest, ReadsWithoutPlacesForTheResultsAreRefused) {
  INT32 X = 0;
  UINT32 Value = 0;
  EXPECT_EQ(Ps->GetPosition(Ps, &X, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ps->GetStateCode(Ps, nullptr), EFI_INVALID_PARAMETER);
  // A copy of the table with nothing of the device behind it.
  struct {
    POINTER_SOURCE_INTERFACE Interface;
    uint64_t Signature = 0;
    void *Owner = nullptr;
  } Copy = {*Ps};
  EXPECT_EQ(Copy.Interface.BeginRead(&Copy.Interface, nullptr), EFI_INVALID_PARAMETER) << "not the device's interface";
  EXPECT_EQ(Ps->Update(Ps, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Source.Counters().Update, 1u);
}

TEST(PointerFeedTest, TheAbsolutePointerAndThePointerSourceTakeTheSameReports) {
  Machine M;
  PointerFeed Feed;
  PointerSource &Source = M.OwnForBoot<PointerSource>(&Feed);
  AbsolutePointerConfig Touch;
  Touch.MaxX = 1919;
  Touch.MaxY = 1079;
  Touch.Feed = &Feed;
  AbsolutePointer &Absolute = M.OwnForBoot<AbsolutePointer>(Touch);
  ASSERT_EQ(Source.Install(), EFI_SUCCESS);
  ASSERT_EQ(Absolute.Install(), EFI_SUCCESS);

  PointerReport Press;
  Press.X = 640;
  Press.Y = 360;
  Press.Right = true;
  Feed.Push(Press);
  EFI_ABSOLUTE_POINTER_STATE State = {};
  // Reading the absolute pointer does not use up the report for the pointer source, which still
  // has its own copy to take below.
  ASSERT_EQ(Absolute.Protocol()->GetState(Absolute.Protocol(), &State), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentX, 640u);
  EXPECT_EQ(State.CurrentY, 360u);
  // The same right button appears as EFI_ABS_AltActive here and as POINTER_SOURCE_STATE_RIGHT in
  // the pointer source.
  EXPECT_EQ(State.ActiveButtons, EFI_ABS_AltActive);
  POINTER_SOURCE_INTERFACE *Ps = Source.Interface();
  ASSERT_EQ(Ps->BeginRead(Ps, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Source.Current().X, 640);
  EXPECT_EQ(Source.StateCode(), POINTER_SOURCE_STATE_RIGHT);

  Absolute.Uninstall();
  Feed.Push(PointerReport());
  EXPECT_EQ(Absolute.PendingReports(), 0u) << "an uninstalled device no longer listens";
  // The press was taken by BeginRead above, so only the report pushed after the uninstall is
  // waiting.
  EXPECT_EQ(Source.PendingReports(), 1u);
  EXPECT_EQ(Feed.Last().X, 0);
}

TEST(PointerFeedTest, ADeviceOutlivingTheFeedStopsListeningWithoutIt) {
  // The board's feed goes before the machine's devices at the end of a run.
  Machine M;
  auto Feed = std::make_unique<PointerFeed>();
  PointerSource &Source = M.OwnForBoot<PointerSource>(Feed.get());
  ASSERT_EQ(Source.Install(), EFI_SUCCESS);
  PointerFeed::Listening Other = Feed->Listen([](const PointerReport &) {});
  // Both the device and the bare listener are still registered at this point. Uninstall and Stop
  // must each notice that the feed is gone and not reach into freed memory.
  Feed.reset();
  Source.Uninstall();
  Other.Stop();
  EXPECT_EQ(Source.PendingReports(), 0u);
}

}  // namespace
}  // namespace sim::testing
