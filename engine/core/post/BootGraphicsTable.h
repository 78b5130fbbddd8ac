// The ACPI boot graphics table (BGRT) of the quiet-boot logo: where the
// logo is on the screen and a 24-bit BMP copy of it, for the operating
// system. Layout (56 bytes, little-endian): the ACPI header ("BGRT",
// length 56, revision 1, checksum, OEM ID, OEM table ID, OEM revision,
// creator ID and revision), then version u16 @36, status @38 (bit 0
// displayed), image type @39 (0 bitmap), image address u64 @40, offset x
// u32 @48, offset y u32 @52.
#pragma once

#include "platform/Uefi.h"

constexpr UINTN BGRT_TABLE_SIZE = 56;
constexpr UINTN BGRT_OFFSET_VERSION = 36;
constexpr UINTN BGRT_OFFSET_STATUS = 38;
constexpr UINTN BGRT_OFFSET_IMAGE_TYPE = 39;
constexpr UINTN BGRT_OFFSET_IMAGE_ADDRESS = 40;
constexpr UINTN BGRT_OFFSET_X = 48;
constexpr UINTN BGRT_OFFSET_Y = 52;
constexpr UINT8 BGRT_STATUS_DISPLAYED = 0x01;

// A new 56-byte table in *Table (NULL without pool) with the displayed
// bit set; *Length is 56.
VOID BuildBgrtTable(UINT8 **Table, UINTN *Length, UINT64 ImageAddress, UINT32 OffsetX, UINT32 OffsetY);
// Publishes the table of a captured BMP (which the table owns from now
// on) at the logo's corner. A table published before is removed first;
// on failure the BMP and the new table are freed.
VOID PublishBgrt(VOID *Bmp, UINTN OffsetX, UINTN OffsetY);
// Clears the table's displayed flag: the logo is no longer on screen.
VOID ClearBootLogoDisplayed(VOID);
// Uninstalls the table and frees it with its image (before a legacy boot).
VOID RemoveBootLogoTable(VOID);

// The installed table (NULL when none) and its ACPI table key.
extern VOID *gBootGraphicsTable;
extern UINTN gBootGraphicsTableKey;
