// The Legacy BIOS protocol of the compatibility support: its BBS table of
// legacy boot devices and the legacy boot itself.
#pragma once

#include "platform/Protocol/DevicePath.h"

inline constexpr EFI_GUID gEfiLegacyBiosProtocolGuid = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

// BBS device types.
constexpr UINT16 BBS_FLOPPY = 0x01;
constexpr UINT16 BBS_HARDDISK = 0x02;
constexpr UINT16 BBS_CDROM = 0x03;
constexpr UINT16 BBS_PCMCIA = 0x04;
constexpr UINT16 BBS_USB = 0x05;
constexpr UINT16 BBS_EMBED_NETWORK = 0x06;
constexpr UINT16 BBS_BEV_DEVICE = 0x80;

// Boot priorities with a meaning of their own.
constexpr UINT16 BBS_DO_NOT_BOOT_FROM = 0xFFFC;
constexpr UINT16 BBS_LOWEST_PRIORITY = 0xFFFD;
constexpr UINT16 BBS_UNPRIORITIZED_ENTRY = 0xFFFE;
constexpr UINT16 BBS_IGNORE_ENTRY = 0xFFFF;

#pragma pack(push, 1)
// One legacy boot device, as the compatibility code lays it out.
struct BBS_TABLE {
  UINT16 BootPriority;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT8 Class;
  UINT8 SubClass;
  UINT16 MfgStringOffset;
  UINT16 MfgStringSegment;
  UINT16 DeviceType;
  UINT16 StatusFlags;
  UINT16 BootHandlerOffset;
  UINT16 BootHandlerSegment;
  // A real-mode address of an ASCII description; 0 when none.
  UINT16 DescStringOffset;
  UINT16 DescStringSegment;
  UINT32 InitPerReserved;
  UINT32 AdditionalIrq13Handler;
  UINT32 AdditionalIrq18Handler;
  UINT32 AdditionalIrq19Handler;
  UINT32 AdditionalIrq40Handler;
  UINT8 AssignedDriveNumber;
  UINT32 AdditionalIrq41Handler;
  UINT32 AdditionalIrq46Handler;
  // Together: the device's UEFI handle (IBV2 the high half).
  UINT32 IBV1;
  UINT32 IBV2;
};

// One IDE channel: its two drives' IDENTIFY data.
struct HDD_INFO {
  UINT16 Status;
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  UINT16 CommandBaseAddress;
  UINT16 ControlBaseAddress;
  UINT16 BusMasterAddress;
  UINT8 HddIrq;
  UINT16 IdentifyDrive[2][256];  // master, then slave
};
#pragma pack(pop)
static_assert(sizeof(BBS_TABLE) == 69, "BBS table entry");
static_assert(OFFSET_OF(BBS_TABLE, IBV1) == 61, "device handle at 61");
static_assert(sizeof(HDD_INFO) == 1045, "HDD information");

inline EFI_HANDLE BbsDeviceHandle(const BBS_TABLE *Entry) {
  return reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(Entry->IBV1) | (static_cast<UINTN>(Entry->IBV2) << 32));
}

struct EFI_LEGACY_BIOS_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_LEGACY_BIOS_UNUSED)(VOID);

struct EFI_LEGACY_BIOS_PROTOCOL {
  // Real-mode calls, option ROMs and regions: not used by the system.
  EFI_LEGACY_BIOS_UNUSED Int86;
  EFI_LEGACY_BIOS_UNUSED FarCall86;
  EFI_LEGACY_BIOS_UNUSED CheckPciRom;
  EFI_LEGACY_BIOS_UNUSED InstallPciRom;
  // Boots the BBS device the path names, by the table's boot priorities;
  // returns only when that fails.
  EFI_STATUS(EFIAPI *LegacyBoot)(IN EFI_LEGACY_BIOS_PROTOCOL *This, IN BBS_BBS_DEVICE_PATH *BootOption,
                                 IN UINT32 LoadOptionsSize, IN VOID *LoadOptions);
  EFI_LEGACY_BIOS_UNUSED UpdateKeyboardLedStatus;
  // The protocol's own tables; the caller may change BootPriority.
  EFI_STATUS(EFIAPI *GetBbsInfo)(IN EFI_LEGACY_BIOS_PROTOCOL *This, OUT UINT16 *HddCount, OUT HDD_INFO **HddInfo,
                                 OUT UINT16 *BbsCount, OUT BBS_TABLE **BbsTable);
  EFI_LEGACY_BIOS_UNUSED ShadowAllLegacyOproms;
  EFI_LEGACY_BIOS_UNUSED PrepareToBootEfi;
  EFI_LEGACY_BIOS_UNUSED GetLegacyRegion;
  EFI_LEGACY_BIOS_UNUSED CopyLegacyRegion;
  EFI_LEGACY_BIOS_UNUSED BootUnconventionalDevice;
};
