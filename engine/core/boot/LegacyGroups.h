// Legacy device groups: the devices of the Legacy BIOS protocol's BBS
// table, one boot option per device kind, their order kept in
// "LegacyDevOrder".
//
// "LegacyDevOrder": groups of u32 BBS device type, u16 length L (2 + 2 x
// devices), then L/2 - 1 u16 entries (low byte the BBS index; 0xFFnn a
// disabled device); the next group starts L + 4 bytes after the group.
#pragma once

#include "engine/core/boot/BootOptions.h"
#include "platform/Protocol/LegacyBios.h"

constexpr UINTN LEGACY_GROUP_HEADER_SIZE = 6;
constexpr UINT32 BBS_DEVICE_TYPE_HARDDISK = 2;
// An entry at or above this is a disabled device.
constexpr UINT16 LEGACY_ENTRY_DISABLED = 0x0100;

// "DisabledDevs": complete device paths, one after another, of the devices
// that stay disabled.
inline constexpr EFI_GUID gDisabledDevsGuid = {
    0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};

// The platform's node that ties a legacy drive to its controller (type 5,
// subtype 9): bus, device and function in bytes 4-6, the drive number as
// a u64 from byte 7.
constexpr UINT8 BBS_DRIVE_LOCATION_DP = 0x09;
constexpr UINTN BBS_DRIVE_LOCATION_NODE_SIZE = 15;

// The BBS table: Count entries, owned by the protocol. The byte form is
// kept for callers that walk the table as bytes.
EFI_STATUS GetBbsTable(UINTN *Count, BBS_TABLE **Table);
EFI_STATUS GetBbsTable(UINTN *Count, UINT8 **Table);

// Found once and kept; EFI_NOT_FOUND without compatibility support.
EFI_STATUS LocateLegacyBios(EFI_LEGACY_BIOS_PROTOCOL **LegacyBios);
// Rebuilds "LegacyDevOrder", the group records of the boot options and
// "BootOrder" (run by RebuildBootOrder).
EFI_STATUS BuildLegacyGroups(VOID);
// Reorders a "LegacyDevOrder" image into BootOrder order; the holder's
// buffer is replaced and *Size becomes the bytes of the groups taken.
// A malformed image leaves the holder alone and answers
// EFI_VOLUME_CORRUPTED.
EFI_STATUS ArrangeLegacyGroups(UINT8 **Buffer, UINTN *Size);
// BBS boot priorities before a legacy boot: the option, or the legacy
// group options among BootOrder entries from the attempted one on.
VOID AssignBootPriorities(BOOT_OPTION *Option, const UINT16 *Entries, UINTN EntryCount);
EFI_STATUS BootBbsDeviceFirst(BOOT_OPTION *Option, UINTN Position);
VOID RenumberBbsPriorities(UINT16 First);
// Devices of the option its stored group leaves out are not booted from;
// the group's enabled devices get *NextPriority on. Indexes past the table
// are passed over (the short form finds the count through the protocol).
VOID FlagMissingBbsDevices(BBS_TABLE *Table, UINT16 *NextPriority, BOOT_OPTION *Option);
VOID FlagMissingBbsDevices(BBS_TABLE *Table, UINTN Count, UINT16 *NextPriority, BOOT_OPTION *Option);
// The n-th legacy group option (table order, from 0) becomes the current
// group (gSetupTables.CurrentLegacyGroup holds its table index, MAX_UINTN
// for none); without one there is no current group.
VOID SelectLegacyGroup(UINTN N);
// The current group's record, or NULL.
BOOT_OPTION *GetCurrentLegacyGroup(VOID);
const CHAR16 *GetLegacyGroupName(const BOOT_OPTION *Option);
// A new text, or NULL. HddCount bounds the HDD information (the short
// form takes it from the protocol when HddInfo is the protocol's).
CHAR16 *GetBbsDeviceDescription(EFI_HANDLE Device, UINTN BbsIndex, const HDD_INFO *HddInfo);
CHAR16 *GetBbsDeviceDescription(EFI_HANDLE Device, UINTN BbsIndex, const HDD_INFO *HddInfo, UINTN HddCount);
BOOLEAN IsDeviceInDisabledDevs(const BBS_TABLE *Entry);
BOOLEAN LegacyOptionMatchesGroup(const BOOT_OPTION *Option, const UINT8 *Group, EFI_HANDLE Device);

// One position of the current legacy group changed to Value; on success
// *Buffer is the whole new "LegacyDevOrder" (the caller frees it), *Offset
// 0 and *Size its size.
EFI_STATUS UpdateBbsPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer);
