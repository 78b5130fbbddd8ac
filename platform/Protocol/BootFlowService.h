// Outside interfaces of the platform around booting: the boot service of
// boot-flow condition 7 and the platform hot-key image. Only the calls
// below are used; the rest of each interface is the platform's.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gBootFlowOnceServiceGuid = {
    0x30CB7768, 0xECDE, 0x445A, {0xBA, 0xAC, 0x66, 0x54, 0x45, 0x09, 0x55, 0x22}};

struct BOOT_FLOW_ONCE_SERVICE {
  // Boots what the outside writer of "BootFlow" asked for.
  EFI_STATUS(EFIAPI *Boot)(VOID);
};

inline constexpr EFI_GUID gPlatformHotkeyImageGuid = {
    0x8FE545E5, 0xDCA9, 0x4D52, {0xBF, 0xCD, 0x8F, 0x13, 0xE7, 0x17, 0x01, 0x5F}};

struct PLATFORM_HOTKEY_IMAGE_INTERFACE {
  // Runs the platform's action for the hot key, once its image is shown.
  EFI_STATUS(EFIAPI *Run)(VOID);
  // Points *Image at the provider's picture (not to be freed).
  EFI_STATUS(EFIAPI *GetImage)(OUT VOID **Image, OUT UINTN *Size);
};
