// The simulated mouse and touch screen as firmware sees them: states that
// change at virtual times, read through Simple Pointer and Absolute
// Pointer.
#include "platform/Protocol/DevicePath.h"
#include "sim/devices/Pointer.h"
#include "sim/TraceLog.h"
#include "tests/sim/SimTestSupport.h"

namespace sim::testing {
namespace {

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
  EXPECT_EQ(M.Now(), Before + M.Config().PollQuantum);

  Mouse.PushNow({0, 5, -3, 1, true, false});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 5);
  EXPECT_EQ(State.RelativeMovementY, -3);
  EXPECT_EQ(State.RelativeMovementZ, 1);
  EXPECT_TRUE(State.LeftButton);
  EXPECT_FALSE(State.RightButton);
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  EXPECT_EQ(Mouse.Counters().NotReady, 2u);
}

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
  UINTN Index = 9;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Pointer->WaitForInput, &Index); }), HaltReason::None);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(M.Now(), Due);
  EFI_SIMPLE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.RelativeMovementX, 1);
}

TEST_F(SimplePointerTest, ResetForgetsMovementNotYetRead) {
  Mouse.PushNow({0, 7, 7, 0, false, false});
  M.Poll();
  ASSERT_EQ(Pointer->Reset(Pointer, FALSE), EFI_SUCCESS);
  EFI_SIMPLE_POINTER_STATE State = {};
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);
  EXPECT_TRUE(M.Trace().Contains("pointer", "SimplePointer.Reset"));
}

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

  Touch.PushNow({0, 512, 5000, 0, EFI_ABSP_TouchActive});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentX, 512u);
  EXPECT_EQ(State.CurrentY, 767u);
  EXPECT_EQ(State.ActiveButtons, EFI_ABSP_TouchActive);
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY);

  Touch.PushNow({0, 512, 767, 0, EFI_ABSP_TouchActive});
  EXPECT_EQ(Pointer->GetState(Pointer, &State), EFI_NOT_READY) << "the same place";
  Touch.PushNow({0, 512, 767, 0, 0});
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.ActiveButtons, 0u);
}

TEST_F(AbsolutePointerTest, WaitForInputIsSignalledOnlyWhenTheStateChanged) {
  EXPECT_EQ(Bs->CheckEvent(Pointer->WaitForInput), EFI_NOT_READY);
  Touch.Push({M.Now() + Seconds(1), 10, 10, 0, 0});
  UINTN Index = 9;
  ASSERT_EQ(M.RunGuarded([&] { Bs->WaitForEvent(1, &Pointer->WaitForInput, &Index); }), HaltReason::None);
  EFI_ABSOLUTE_POINTER_STATE State = {};
  ASSERT_EQ(Pointer->GetState(Pointer, &State), EFI_SUCCESS);
  EXPECT_EQ(State.CurrentX, 10u);
}

}  // namespace
}  // namespace sim::testing
