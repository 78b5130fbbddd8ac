// The engine's tables of load options: one record per Boot#### and
// Driver#### variable, built at the start of every boot flow.
#pragma once

#include "engine/core/boot/LoadOptionFormat.h"
#include "platform/Protocol/DevicePath.h"

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;

constexpr UINTN LEGACY_DEVICE_NAME_CHARS = 50;

// One device of a legacy group.
struct LEGACY_DEVICE_ENTRY {
  UINT16 BbsIndex;
  CHAR16 Name[LEGACY_DEVICE_NAME_CHARS + 1];
};

struct BOOT_OPTION {
  UINT16 Number;
  UINT32 Attributes;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  UINTN DevicePathSize;
  UINT8 *OptionalData;
  UINTN OptionalDataSize;
  // Legacy group options only.
  UINT16 LegacyOrderOffset;
  UINT16 LegacyDeviceCount;
  LEGACY_DEVICE_ENTRY *LegacyDevices;
};

// Variables the enumeration publishes (boot-service access, u16 counts).
inline constexpr EFI_GUID gBootManagerGuid = {
    0xB4909CF3, 0x7B93, 0x4751, {0x9B, 0xD8, 0x5B, 0xA8, 0x22, 0x0B, 0x9B, 0xB2}};
inline constexpr EFI_GUID gBootNowCountGuid = {
    0x052E6EB0, 0xF240, 0x42C5, {0x83, 0x09, 0x45, 0x87, 0x45, 0x45, 0xC6, 0xB4}};
inline constexpr EFI_GUID gDriverManagerGuid = {
    0xC0B4FB05, 0x15E5, 0x4588, {0x9F, 0xE9, 0xB3, 0xD3, 0x9C, 0x06, 0x77, 0x15}};
// Signalled when a stored boot or legacy order changes.
inline constexpr EFI_GUID gNotifyBootOrderChangedGuid = {
    0x1B6BC809, 0xC986, 0x4937, {0x93, 0x4F, 0x1E, 0xA5, 0x86, 0x22, 0xFE, 0x50}};

// The numbers of boot and driver options the last enumeration found (the
// tables themselves are gSetupTables.BootOptions and DriverOptions).
extern UINT16 gBootOptionCount;
extern UINT16 gDriverOptionCount;

// Rebuilds both tables, the boot hot keys and (unless only one option is
// to be read) the canonical "BootOrder" and "DriverOrder".
EFI_STATUS EnumerateLoadOptions(VOID);
BOOT_OPTION *FindBootOption(UINT16 Number);
BOOT_OPTION *FindDriverOption(UINT16 Number);
// A legacy group option's group name, else the description.
const CHAR16 *GetBootOptionName(const BOOT_OPTION *Option);
// Each legacy group option counts its devices, every other option one.
UINT16 CountBootEntries(VOID);
// Entry i, in table order or in BootOrder order. In BootOrder order the
// cached "BootOrder" is walked, its disabled markers standing for the
// options it does not name (in table order), up to an entry without a
// record. The names belong to the table and stay valid until the next
// enumeration.
const CHAR16 *GetBootEntryName(UINTN Index, BOOLEAN InBootOrder);
// By order: an entry is disabled when the cached "BootOrder" (or, for a
// legacy device, its group in the cached "LegacyDevOrder") leaves it out;
// otherwise when its option is inactive or its group slot holds the
// disabled marker.
BOOLEAN IsBootEntryDisabled(UINTN Index, BOOLEAN InBootOrder, BOOLEAN ByOrder);
// The option that covers entry i in table order, and the entry of its
// first device; NULL when none.
BOOT_OPTION *BootOptionOfEntry(UINTN Index, UINTN *FirstEntry);
EFI_STATUS BuildBootOverrideList(VOID);
EFI_STATUS RebuildBootOrder(VOID);
VOID RebuildDriverOrder(VOID);
// Whether the option's path starts with a BBS node: a legacy group.
BOOLEAN IsLegacyGroupOption(const BOOT_OPTION *Option);
// The BBS device type of a legacy group option's first node (0 for any
// other option).
UINT16 LegacyGroupDeviceType(const BOOT_OPTION *Option);

// The boot override list: one entry per boot entry.
struct BOOT_OVERRIDE_ENTRY {
  const CHAR16 *Name;
  UINT32 EntryIndex;
};
extern BOOT_OVERRIDE_ENTRY *gBootOverrideList;
extern UINTN gBootOverrideCount;

// " (<n>MB) " for a path of Size bytes through a disk (ATAPI, USB, SATA or
// NVMe node, or the legacy drive-location node) whose Block I/O media is
// present: the size of the whole disk; a new string, or NULL.
CHAR16 *BuildMediaSizeSuffix(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size);
