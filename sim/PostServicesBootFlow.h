// What the platform knows of the setup driver's post services interface:
// its GUID and its first slot, the boot flow. The boot flow loops until a
// boot option takes the machine over; if it returns, the platform has
// nothing left to do. (Firmware code: no library headers.)
#pragma once

#include "platform/Uefi.h"

namespace sim {

inline constexpr EFI_GUID gPostServicesInterfaceGuid = {
    0x8A91B1E1, 0x56C7, 0x4ADC, {0xAB, 0xEB, 0x1C, 0x2C, 0xA1, 0x72, 0x9E, 0xFF}};

struct POST_SERVICES_BOOT_FLOW {
  EFI_STATUS(EFIAPI *RunBootFlow)(VOID);
};

}  // namespace sim
