// The engine's tables of load options: one record per Boot#### and
// Driver#### variable, built at the start of every boot flow.
#pragma once

#include "platform/Protocol/DevicePath.h"

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;

constexpr UINTN LEGACY_DEVICE_NAME_CHARS = 50;

// One device of a legacy group.
struct LEGACY_DEVICE_ENTRY {
  UINT16 BbsIndex;
  CHAR16 Name[LEGACY_DEVICE_NAME_CHARS];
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
// Entry i, in table order or in BootOrder order.
const CHAR16 *GetBootEntryName(UINTN Index, BOOLEAN InBootOrder);
BOOLEAN IsBootEntryDisabled(UINTN Index, BOOLEAN InBootOrder, BOOLEAN ByOrder);
// The option that covers entry i in table order, and the entry of its
// first device; NULL when none.
BOOT_OPTION *BootOptionOfEntry(UINTN Index, UINTN *FirstEntry);
EFI_STATUS BuildBootOverrideList(VOID);
EFI_STATUS RebuildBootOrder(VOID);
VOID RebuildDriverOrder(VOID);
// Whether the option's path starts with a BBS node: a legacy group.
BOOLEAN IsLegacyGroupOption(const BOOT_OPTION *Option);

// The boot override list: one entry per boot entry.
struct BOOT_OVERRIDE_ENTRY {
  const CHAR16 *Name;
  UINT32 EntryIndex;
};
extern BOOT_OVERRIDE_ENTRY *gBootOverrideList;
extern UINTN gBootOverrideCount;
