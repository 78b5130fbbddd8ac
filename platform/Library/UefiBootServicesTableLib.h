// The image's view of the firmware: set once by the image entry before any
// other code of the image runs.
#pragma once

#include "platform/Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Library constructor of the image entry; fails on a malformed table.
EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable);
