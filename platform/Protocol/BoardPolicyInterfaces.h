// The board's interfaces the engine calls at post and boot. Function n of
// an interface is its member n counted from 0. Where the board leaves a
// layout open (the ATA device list, the recovery record's size), this
// platform chooses it here.
#pragma once

#include "platform/Uefi.h"

// A 2-byte record: byte 0 a reset is pending, byte 1 the UEFI reset type.
inline constexpr EFI_GUID gPendingResetRecordGuid = {
    0x6CECD5BB, 0x28B5, 0x479A, {0x95, 0x32, 0x69, 0x9B, 0x9A, 0x09, 0x12, 0xDE}};
struct PENDING_RESET_RECORD {
  UINT8 Pending;
  UINT8 ResetType;
};

inline constexpr EFI_GUID gPostKeyExtensionInterfaceGuid = {
    0xC7D5F90C, 0x142D, 0x4378, {0x9C, 0xEA, 0x50, 0x99, 0x9C, 0x88, 0x39, 0x13}};
struct POST_KEY_EXTENSION_INTERFACE;
struct POST_KEY_EXTENSION_INTERFACE {
  VOID *Reserved0;
  // Called at every post key poll with 0.
  EFI_STATUS(EFIAPI *Poll)(POST_KEY_EXTENSION_INTERFACE *This, UINTN Argument);  // 1
};

// The legacy BIOS region (0xE0000-0xFFFFF). Function 1 copies Length
// bytes of Data there at the alignment and, when Out is given, tells where
// they went. This platform always reports the length. The variable
// "Exitflag" under the same GUID (1 byte) says the copies are not wanted.
inline constexpr EFI_GUID gLegacyRegionInterfaceGuid = {
    0x01FA319E, 0xC36C, 0x4F19, {0x9D, 0x9D, 0xD0, 0x29, 0x0D, 0xBE, 0xE9, 0x28}};
struct LEGACY_REGION_COPY_RECORD {
  UINT64 Address;
  UINT64 Length;
};
struct LEGACY_REGION_INTERFACE;
struct LEGACY_REGION_INTERFACE {
  VOID *Reserved0;
  EFI_STATUS(EFIAPI *Copy)(LEGACY_REGION_INTERFACE *This, const VOID *Data, UINTN Alignment, UINTN Length,
                           LEGACY_REGION_COPY_RECORD *Out);  // 1
};

inline constexpr EFI_GUID gBootImageHookInterfaceGuid = {
    0xA33319B5, 0x8EE1, 0x45E0, {0x8F, 0x5B, 0x80, 0x9F, 0x5B, 0x09, 0x02, 0xCC}};
struct BOOT_IMAGE_HOOK_INTERFACE {
  VOID(EFIAPI *BeforeImage)(VOID);  // 0: before a UEFI boot image is loaded
  VOID(EFIAPI *AfterImage)(VOID);   // 1: after it returned
};

// The board's ATA devices and their command function. Port 0xFFFF: the
// device sits on no port.
inline constexpr EFI_GUID gAtaDeviceListInterfaceGuid = {
    0xB2FA4764, 0x3B6E, 0x43D3, {0x91, 0xDF, 0x87, 0xD1, 0x5A, 0x3E, 0x56, 0x68}};
constexpr UINT16 ATA_DEVICE_NO_PORT = 0xFFFF;
constexpr UINT8 ATA_CAPABILITY_SATA_FEATURES = 1u << 6;
constexpr UINT16 ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION = 1u << 1;
constexpr UINT16 ATA_FEATURE_SOFTWARE_SETTINGS_PRESERVATION_OFF = 1u << 2;
constexpr UINTN ATA_COMMAND_RECORD_SIZE = 49;
struct ATA_DEVICE_ENTRY {
  UINT16 Port;
  UINT8 Capability;
  UINT16 SataFeatures;
};
struct ATA_DEVICE_LIST_INTERFACE;
struct ATA_DEVICE_LIST_INTERFACE {
  UINTN DeviceCount;
  ATA_DEVICE_ENTRY *Devices;
  // Sends one 49-byte command record to the device.
  EFI_STATUS(EFIAPI *SendCommand)(ATA_DEVICE_LIST_INTERFACE *This, ATA_DEVICE_ENTRY *Device, UINT8 *Record);
};
// Where the 49-byte record holds what SET FEATURES needs.
constexpr UINTN ATA_RECORD_FEATURES = 12;
constexpr UINTN ATA_RECORD_COUNT = 14;
constexpr UINTN ATA_RECORD_COMMAND = 23;
constexpr UINT8 ATA_FEATURE_DISABLE_SATA = 0x90;
constexpr UINT16 ATA_SATA_FEATURE_SOFTWARE_SETTINGS = 6;
constexpr UINT8 ATA_COMMAND_SET_FEATURES = 0xEF;

// The recovery loader's folder. Function 3 fills a record of this
// platform's fixed size; the name must end inside it.
inline constexpr EFI_GUID gRecoveryFolderInterfaceGuid = {
    0x473A2909, 0xED0E, 0x4A61, {0x87, 0x92, 0xDC, 0x33, 0x83, 0xC8, 0xC0, 0x1A}};
constexpr UINTN RECOVERY_FOLDER_NAME_CHARS = 64;
struct RECOVERY_FOLDER_RECORD {
  UINT8 Enabled;
  UINT8 Reserved;
  CHAR16 FolderName[RECOVERY_FOLDER_NAME_CHARS];  // from byte 2
};
static_assert(OFFSET_OF(RECOVERY_FOLDER_RECORD, FolderName) == 2, "the name from byte 2");
struct RECOVERY_FOLDER_INTERFACE {
  VOID *Reserved0;
  VOID(EFIAPI *Prepare)(VOID);                                 // 1: at setup preparation
  BOOLEAN(EFIAPI *IsRecoveryPending)(VOID);                    // 2
  EFI_STATUS(EFIAPI *GetRecord)(RECOVERY_FOLDER_RECORD *Record);  // 3
};
