// Legacy device groups: the devices of the Legacy BIOS protocol's BBS
// table, one boot option per device kind, their order kept in
// "LegacyDevOrder".
//
// "LegacyDevOrder": groups of u32 BBS device type, u16 length L (2 + 2 x
// devices), then L/2 - 1 u16 entries (low byte the BBS index; 0xFFnn a
// disabled device); the next group starts L + 4 bytes after the group.
#pragma once

#include "engine/core/BootOptions.h"
#include "platform/Protocol/LegacyBios.h"

constexpr UINTN LEGACY_GROUP_HEADER_SIZE = 6;
constexpr UINT32 BBS_DEVICE_TYPE_HARDDISK = 2;

// BBS table entries as the Legacy BIOS protocol hands them out.
constexpr UINTN BBS_TABLE_ENTRY_SIZE = 69;
constexpr UINTN BBS_ENTRY_DEVICE_HANDLE_OFFSET = 61;  // u64, the device's UEFI handle

// The BBS table: Count entries of BBS_TABLE_ENTRY_SIZE bytes, owned by the
// protocol.
EFI_STATUS GetBbsTable(UINTN *Count, UINT8 **Table);

// Found once and kept; EFI_NOT_FOUND without compatibility support.
EFI_STATUS LocateLegacyBios(EFI_LEGACY_BIOS_PROTOCOL **LegacyBios);
// Rebuilds "LegacyDevOrder", the group records of the boot options and
// "BootOrder" (run by RebuildBootOrder).
EFI_STATUS BuildLegacyGroups(VOID);
// Reorders a "LegacyDevOrder" image into BootOrder order; the holder's
// buffer is replaced.
EFI_STATUS ArrangeLegacyGroups(UINT8 **Buffer, UINTN *Size);
// BBS boot priorities before a legacy boot: the option, or the legacy
// group options among BootOrder entries from the attempted one on.
VOID AssignBootPriorities(BOOT_OPTION *Option, const UINT16 *Entries, UINTN EntryCount);
EFI_STATUS BootBbsDeviceFirst(BOOT_OPTION *Option, UINTN Position);
VOID RenumberBbsPriorities(UINT16 First);
VOID FlagMissingBbsDevices(BBS_TABLE *Table, UINT16 *NextPriority, BOOT_OPTION *Option);
// The n-th legacy group option (table order) becomes the current group.
VOID SelectLegacyGroup(UINTN N);
const CHAR16 *GetLegacyGroupName(const BOOT_OPTION *Option);
// A new text, or NULL.
CHAR16 *GetBbsDeviceDescription(EFI_HANDLE Device, UINTN BbsIndex, const HDD_INFO *HddInfo);
BOOLEAN IsDeviceInDisabledDevs(const BBS_TABLE *Entry);
BOOLEAN LegacyOptionMatchesGroup(const BOOT_OPTION *Option, const UINT8 *Group, EFI_HANDLE Device);

// One position of the current legacy group changed to Value; on success
// *Buffer is the whole new "LegacyDevOrder" (the caller frees it), *Offset
// 0 and *Size its size.
EFI_STATUS UpdateBbsPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer);
