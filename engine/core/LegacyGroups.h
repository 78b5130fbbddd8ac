// Legacy device groups: the devices of the Legacy BIOS protocol's BBS
// table, one boot option per device kind, their order kept in
// "LegacyDevOrder".
//
// "LegacyDevOrder": groups of u32 BBS device type, u16 length L (2 + 2 x
// devices), then L/2 - 1 u16 entries (low byte the BBS index; 0xFFnn a
// disabled device); the next group starts L + 4 bytes after the group.
#pragma once

#include "platform/Uefi.h"

constexpr UINTN LEGACY_GROUP_HEADER_SIZE = 6;
constexpr UINT32 BBS_DEVICE_TYPE_HARDDISK = 2;

// BBS table entries as the Legacy BIOS protocol hands them out.
constexpr UINTN BBS_TABLE_ENTRY_SIZE = 69;
constexpr UINTN BBS_ENTRY_DEVICE_HANDLE_OFFSET = 61;  // u64, the device's UEFI handle

// The BBS table: Count entries of BBS_TABLE_ENTRY_SIZE bytes, owned by the
// protocol.
EFI_STATUS GetBbsTable(UINTN *Count, UINT8 **Table);

// One position of the current legacy group changed to Value; on success
// *Buffer is the whole new "LegacyDevOrder" (the caller frees it), *Offset
// 0 and *Size its size.
EFI_STATUS UpdateBbsPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer);
