// The board's flash interface: the running firmware installs one, and every
// firmware image carries a driver that installs its own for that image.
// Only the members and fields below are the system's to use; how the
// driver checks, writes and counts is its own.
//
// Also the two headers in front of a firmware image: the vendor's capsule
// header (optional in a capsule file, always in an update capsule) and the
// UEFI capsule header of an update capsule handed over in the HOB list.
#pragma once

#include "platform/Uefi.h"

inline constexpr EFI_GUID gBoardFlashProtocolGuid = {
    0x87D4C966, 0x0B3D, 0x486B, {0x8D, 0x53, 0xE5, 0xD1, 0xC9, 0xD8, 0x2E, 0x40}};

// Called while the driver works; takes and gives nothing.
typedef VOID(EFIAPI *BOARD_FLASH_PROGRESS_CALLBACK)(VOID);

struct BOARD_FLASH_PROTOCOL;

// A result of 0 is success.
typedef UINT32(EFIAPI *BOARD_FLASH_WRITE)(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode);
typedef UINT32(EFIAPI *BOARD_FLASH_CHECK)(VOID *Image, BOARD_FLASH_PROGRESS_CALLBACK Progress, UINTN Mode,
                                          BOARD_FLASH_PROTOCOL *This);

// The mode both calls get.
constexpr UINTN BOARD_FLASH_MODE = 16;
// Stored in the flags word before every check and flash.
constexpr UINT32 BOARD_FLASH_FLAGS = 0x00040101;

struct BOARD_FLASH_PROTOCOL {
  UINT64 Reserved;  // the driver's own; never read
  struct BOARD_FLASH_INFORMATION *Information;
  BOARD_FLASH_WRITE Flash;
  BOARD_FLASH_CHECK Check;
};

// The driver's information block, byte-packed; only these fields are read
// (or written: the flags word). Any pointer may be null.
#pragma pack(push, 1)
struct BOARD_FLASH_INFORMATION {
  UINT8 Reserved0[25];
  const CHAR8 *VersionMajor;  // ASCII, e.g. "3"
  const CHAR8 *VersionMinor;  // ASCII, e.g. "04"
  UINT8 Reserved1[8];
  const CHAR8 *Date;  // "07/21/2020"
  UINT8 Reserved2[4];
  UINT32 *Flags;
  UINT32 *RemainingWork;  // counted down while the driver flashes
  const CHAR8 *Model;
  const CHAR8 *FailureText;  // the last failure
};

inline constexpr EFI_GUID gVendorCapsuleHeaderGuid = {
    0x4A3CA68B, 0x7723, 0x48FB, {0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D}};

struct VENDOR_CAPSULE_HEADER {
  EFI_GUID Guid;
  UINT8 Reserved[8];
  UINT32 TotalSize;  // header included
  UINT16 ImageOffset;  // from the start of the header
};
#pragma pack(pop)

static_assert(sizeof(VENDOR_CAPSULE_HEADER) == 30, "vendor capsule header");
static_assert(__builtin_offsetof(BOARD_FLASH_INFORMATION, VersionMajor) == 25, "information block");
static_assert(__builtin_offsetof(BOARD_FLASH_INFORMATION, Date) == 49, "information block");
static_assert(__builtin_offsetof(BOARD_FLASH_INFORMATION, Flags) == 61, "information block");
static_assert(__builtin_offsetof(BOARD_FLASH_INFORMATION, FailureText) == 85, "information block");

// The update capsule's GUID, unless the variable below names another.
inline constexpr EFI_GUID gFirmwareUpdateCapsuleGuid = {
    0xBF1BD3C1, 0xED40, 0x527B, {0x94, 0xAA, 0xE2, 0x97, 0x94, 0x31, 0x24, 0xE1}};
inline constexpr EFI_GUID gFirmwareUpdateCapsuleVariableGuid = {
    0x8E99C26B, 0x2C18, 0x44CE, {0x9F, 0x89, 0x1D, 0x93, 0x48, 0x57, 0xCE, 0xA2}};
inline constexpr const CHAR16 kFirmwareUpdateCapsuleVariable[] = u"FwUpdCapGuid";

// The flash driver's file in a firmware image.
inline constexpr EFI_GUID gFlashDriverFileGuid = {
    0x97AF1D95, 0x203C, 0x42DE, {0xA5, 0x5A, 0xD1, 0x3E, 0xB7, 0xE5, 0xA5, 0x5A}};
