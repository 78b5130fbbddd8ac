// The platform's pointer source (an outside interface): the absolute
// pointer the graphical setup reads. Only its arrival is watched by the
// post screen start.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gPointerSourceInterfaceGuid = {
    0xC7A7030C, 0xC3D8, 0x45EE, {0xBE, 0xD9, 0x5D, 0x9E, 0x76, 0x76, 0x29, 0x53}};
