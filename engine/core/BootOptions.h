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

// The numbers of boot and driver options the last enumeration found.
extern UINT16 gBootOptionCount;
extern UINT16 gDriverOptionCount;
