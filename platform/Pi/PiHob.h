// Hand-off blocks: the list the platform's early phase passes on through
// the configuration table. Every HOB starts with the generic header; the
// list ends with an END_OF_HOB_LIST header.
#pragma once

#include "platform/Uefi.h"

typedef UINT32 EFI_BOOT_MODE;

constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr EFI_BOOT_MODE BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
constexpr EFI_BOOT_MODE BOOT_ASSUMING_NO_CONFIGURATION_CHANGES = 0x02;
constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS = 0x03;
constexpr EFI_BOOT_MODE BOOT_WITH_DEFAULT_SETTINGS = 0x04;
constexpr EFI_BOOT_MODE BOOT_ON_S4_RESUME = 0x05;
constexpr EFI_BOOT_MODE BOOT_ON_S5_RESUME = 0x06;
constexpr EFI_BOOT_MODE BOOT_WITH_MFG_MODE_SETTINGS = 0x07;
constexpr EFI_BOOT_MODE BOOT_ON_S2_RESUME = 0x10;
constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;
constexpr EFI_BOOT_MODE BOOT_ON_FLASH_UPDATE = 0x12;
constexpr EFI_BOOT_MODE BOOT_IN_RECOVERY_MODE = 0x20;

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // whole HOB, header included
  UINT32 Reserved;
};

// Phase hand-off information table: always the first HOB.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;  // byte 12
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "boot mode at byte 12");

constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 0x0009;

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // data follows
};

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

// A capsule the early phase coalesced in memory (flash-update boots).
struct EFI_HOB_UEFI_CAPSULE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
