// The post key interface, installed by the setup driver for the platform
// on a handle of its own: poll the post keys, stop the post key timer,
// freeze the drives.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gPostKeyInterfaceGuid = {
    0x42544F90, 0xB0C2, 0x42F2, {0x88, 0x4D, 0x27, 0x69, 0xAE, 0x65, 0x99, 0xC5}};

struct POST_KEY_INTERFACE {
  // EFI_SUCCESS when setup was asked for or a boot-flow condition is set.
  EFI_STATUS(EFIAPI *PollPostKeys)(OUT UINT8 *EnterSetup, OUT UINT32 *Condition);
  EFI_STATUS(EFIAPI *StopPostKeyTimer)(VOID);
  EFI_STATUS(EFIAPI *FreezeDriveSecurity)(VOID);
};
