// The boot logo interface the setup driver installs beside its post
// services: a caller that draws over the screen says the logo is gone.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gBootLogoInterfaceGuid = {
    0x73905351, 0xEB4D, 0x4637, {0xA8, 0x3B, 0xD1, 0xBF, 0x6C, 0x1C, 0x48, 0xEB}};

struct BOOT_LOGO_INTERFACE {
  EFI_STATUS(EFIAPI *InvalidateBootLogo)(VOID);
};
