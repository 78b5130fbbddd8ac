// EDID Active and EDID Discovered: the display's 128-byte EDID blocks.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gEfiEdidActiveProtocolGuid = {
    0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}};
inline constexpr EFI_GUID gEfiEdidDiscoveredProtocolGuid = {
    0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}};

struct EFI_EDID_ACTIVE_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
};
typedef EFI_EDID_ACTIVE_PROTOCOL EFI_EDID_DISCOVERED_PROTOCOL;
