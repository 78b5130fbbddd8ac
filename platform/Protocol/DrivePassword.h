// The board drive security driver's interfaces: one drive password
// interface per drive with ATA security, and the driver's own interface,
// whose arrival starts the engine's drive scan. Function n of the
// password interface is its member n counted from 0.
#pragma once

#include "platform/Protocol/DiskInfo.h"

inline constexpr EFI_GUID gDrivePasswordInterfaceGuid = {
    0xF4F63529, 0x281E, 0x4040, {0xA3, 0x13, 0xC1, 0xD6, 0x76, 0x63, 0x84, 0xBE}};
inline constexpr EFI_GUID gDriveSecurityInterfaceGuid = {
    0xAD77AE29, 0x4C20, 0x4FDD, {0x85, 0x04, 0x81, 0x76, 0x61, 0x9B, 0x67, 0x6A}};
// Left on every drive security handle the engine scanned.
inline constexpr EFI_GUID gNotifyDriveSecurityHandledGuid = {
    0x1FD29BE6, 0x70D0, 0x42A4, {0xA6, 0xE7, 0xE5, 0xD1, 0x0E, 0x6A, 0xC3, 0x76}};
// Announced after every scan.
inline constexpr EFI_GUID gNotifyDriveSecurityScannedGuid = {
    0x6DE538E4, 0xE391, 0x4881, {0x80, 0x6C, 0xC8, 0xF9, 0x66, 0xFB, 0xEE, 0x35}};
// Around the post unlock dialog of a drive (the project's own).
inline constexpr EFI_GUID gNotifyDrivePasswordStartGuid = {
    0x2C8F4E1A, 0x7B3D, 0x4A95, {0x9E, 0x61, 0x0D, 0x5A, 0x83, 0xC7, 0x24, 0xB9}};
inline constexpr EFI_GUID gNotifyDrivePasswordEndGuid = {
    0x2C8F4E1B, 0x7B3D, 0x4A95, {0x9E, 0x61, 0x0D, 0x5A, 0x83, 0xC7, 0x24, 0xB9}};

// Status bits (function 0).
constexpr UINT16 DRIVE_SECURITY_SUPPORTED = 1u << 0;
constexpr UINT16 DRIVE_SECURITY_ENABLED = 1u << 1;
constexpr UINT16 DRIVE_SECURITY_LOCKED = 1u << 2;
constexpr UINT16 DRIVE_SECURITY_FROZEN = 1u << 3;
constexpr UINT16 DRIVE_SECURITY_ATTEMPTS_EXPIRED = 1u << 4;
// Password flags (function 6).
constexpr UINT32 DRIVE_PASSWORD_MASTER_SET = 1u << 16;
constexpr UINT32 DRIVE_PASSWORD_USER_SET = 1u << 17;
// Controls of functions 1-3.
constexpr UINT16 DRIVE_PASSWORD_USER = 0;
constexpr UINT16 DRIVE_PASSWORD_MASTER = 1;
// A password as the drive takes it: upper case, one byte a character,
// zero-filled.
constexpr UINTN DRIVE_PASSWORD_CHARS = 32;
constexpr UINTN DRIVE_PASSWORD_SIZE = DRIVE_PASSWORD_CHARS + 1;

// Bus types.
constexpr UINT32 DRIVE_BUS_OTHER = 0;
constexpr UINT32 DRIVE_BUS_DISK_INFO_PORT = 1;  // labelled by its Disk Info port
constexpr UINT32 DRIVE_BUS_MODEL_ONLY = 2;

// The driver's private record of a drive, as this platform lays it out:
// the drive's IDENTIFY data, whose words 27-46 hold the 40-character
// model (two characters a word, the first in the high byte).
constexpr UINTN ATA_IDENTIFY_MODEL_WORD = 27;
constexpr UINTN ATA_IDENTIFY_MODEL_CHARS = 40;
struct DRIVE_SECURITY_DEVICE {
  UINT16 Identify[ATA_IDENTIFY_SIZE / 2];
};

struct DRIVE_PASSWORD_INTERFACE;
typedef EFI_STATUS(EFIAPI *DRIVE_PASSWORD_STATUS)(DRIVE_PASSWORD_INTERFACE *This, UINT16 *Status);
typedef EFI_STATUS(EFIAPI *DRIVE_PASSWORD_SET)(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control, const UINT8 *Password,
                                               UINT16 Reserved);
typedef EFI_STATUS(EFIAPI *DRIVE_PASSWORD_PROVE)(DRIVE_PASSWORD_INTERFACE *This, UINT16 Control,
                                                 const UINT8 *Password);
typedef EFI_STATUS(EFIAPI *DRIVE_PASSWORD_FREEZE)(DRIVE_PASSWORD_INTERFACE *This);
typedef EFI_STATUS(EFIAPI *DRIVE_PASSWORD_FLAGS)(DRIVE_PASSWORD_INTERFACE *This, UINT32 *Flags);

struct DRIVE_PASSWORD_INTERFACE {
  DRIVE_PASSWORD_STATUS GetStatus;       // 0
  DRIVE_PASSWORD_SET SetPassword;        // 1
  DRIVE_PASSWORD_PROVE Unlock;           // 2
  DRIVE_PASSWORD_PROVE DisablePassword;  // 3
  DRIVE_PASSWORD_FREEZE Freeze;          // 4
  VOID *Reserved5;                       // 5
  DRIVE_PASSWORD_FLAGS GetPasswordFlags;  // 6
  DRIVE_SECURITY_DEVICE *Device;
  UINT32 BusType;
  // Set by the engine when it opens the interface: where its drive count
  // and drive list live. Both stay valid for the engine's life, across
  // every rebuild of the list.
  UINT16 *DriveCount;
  VOID **DriveList;
};

// Only its arrival matters to the engine.
struct DRIVE_SECURITY_INTERFACE {
  UINT64 Revision;
};
