// The 0.5-second post key timer and the post key interface.
#include "engine/core/boot/BootFlow.h"
#include "engine/core/hooks/HookImplementations.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/post/PostKeys.h"
#include "engine/core/security/DriveSecurity.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/PasswordPolicy.h"

VOID *gPasswordPolicyRecord = NULL;

namespace {

// Timer periods count units of 100 ns.
constexpr UINT64 kPostKeyPeriod = 5000000;  // 0.5 s

EFI_EVENT gPostKeyTimer = NULL;
EFI_HANDLE gPostKeyHandle = NULL;

// Polls at once instead of waiting for the timer, then reports the two shared values. Either
// output may be NULL. The status is EFI_SUCCESS when at least one value is nonzero.
EFI_STATUS EFIAPI PollPostKeys(UINT8 *EnterSetup, UINT32 *Condition) {
  DispatchPollPostKeys(NULL, NULL);
  if (EnterSetup != NULL) {
    *EnterSetup = gSetupRequested;
  }
  if (Condition != NULL) {
    *Condition = gBootFlowCondition;
  }
  return gSetupRequested != 0 || gBootFlowCondition != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS EFIAPI StopPostKeyTimer(VOID) {
  StopPostKeyTimerEvent();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreezeDrives(VOID) { return FreezeDriveSecurity(); }

// Installed by address, so it must stay in place while the protocol is on its handle; uninstalling
// passes the same address.
POST_KEY_INTERFACE gPostKeyInterface = {PollPostKeys, StopPostKeyTimer, FreezeDrives};

}  // namespace

// A call while the timer exists does nothing. After a failed creation the event is NULL again, so
// a later call can retry.
VOID StartPostKeyTimer(VOID) {
  if (gPostKeyTimer != NULL) {
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DispatchPollPostKeys, NULL,
                                 &gPostKeyTimer))) {
    gPostKeyTimer = NULL;
    return;
  }
  gBS->SetTimer(gPostKeyTimer, TimerPeriodic, kPostKeyPeriod);
  // The first poll runs at once, not half a second later.
  gBS->SignalEvent(gPostKeyTimer);
}

// Closing the event also cancels its timer. Clearing the variable makes a second stop do nothing
// and lets a new start create a fresh event.
VOID StopPostKeyTimerEvent(VOID) {
  if (gPostKeyTimer != NULL) {
    gBS->CloseEvent(gPostKeyTimer);
    gPostKeyTimer = NULL;
  }
}

// The NULL handle asks the firmware for a new one. A repeated call installs nothing more but looks
// up the policy record again.
VOID InstallPostKeyInterface(VOID) {
  if (gPostKeyHandle == NULL &&
      EFI_ERROR(gBS->InstallProtocolInterface(&gPostKeyHandle, &gPostKeyInterfaceGuid, EFI_NATIVE_INTERFACE,
                                              &gPostKeyInterface))) {
    gPostKeyHandle = NULL;
  }
  // Kept for the post password check; the platform may not have one.
  if (EFI_ERROR(gBS->LocateProtocol(&gPasswordPolicyRecordGuid, NULL, &gPasswordPolicyRecord))) {
    gPasswordPolicyRecord = NULL;
  }
}

VOID UninstallPostKeyInterface(VOID) {
  if (gPostKeyHandle != NULL) {
    gBS->UninstallProtocolInterface(gPostKeyHandle, &gPostKeyInterfaceGuid, &gPostKeyInterface);
    gPostKeyHandle = NULL;
  }
}
