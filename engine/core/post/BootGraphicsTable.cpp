/*
 * Lays out the boot graphics table byte by byte, installs it through the ACPI table protocol and
 * keeps track of the installed one. A pool copy and its key are held in two globals, and the
 * copy's image address field is this code's only record of the BMP the table owns. Publishing
 * removes the earlier table first; clearing the flag edits the copy and installs it again under a
 * new key. When an uninstall fails, copy and key stay recorded, so a later call can try again.
 */
#include "engine/core/post/BootGraphicsTable.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"
#include "platform/Protocol/AcpiTable.h"

VOID *gBootGraphicsTable = NULL;
UINTN gBootGraphicsTableKey = 0;

namespace {

constexpr UINT8 kBgrtRevision = 1;
constexpr UINT16 kBgrtVersion = 1;
constexpr UINT32 kOemRevision = 0x01072009;
constexpr UINT32 kCreatorRevision = 0x00010013;
constexpr UINTN kOemIdBytes = 6;
constexpr UINTN kOemTableIdBytes = 8;
const CHAR8 kOemId[] = "_KOVA_";
const CHAR8 kOemTableId[] = "Desktop";
const CHAR8 kCreatorId[4] = {'Z', 'O', 'R', ' '};

// Low byte first whatever the alignment of At: version 1 is stored as 01 00.
VOID Put16(UINT8 *At, UINT16 V) {
  At[0] = (UINT8)V;
  At[1] = (UINT8)(V >> 8);
}
VOID Put32(UINT8 *At, UINT32 V) {
  for (UINTN I = 0; I < 4; I++) {
    At[I] = (UINT8)(V >> (8 * I));
  }
}
VOID Put64(UINT8 *At, UINT64 V) {
  for (UINTN I = 0; I < 8; I++) {
    At[I] = (UINT8)(V >> (8 * I));
  }
}

// Up to the string's zero, at most Limit bytes; the rest stays zero.
VOID PutString(UINT8 *At, const CHAR8 *Text, UINTN Limit) {
  // The six characters of kOemId fill their field with no terminator; the seven of kOemTableId
  // leave the eighth byte at zero.
  for (UINTN I = 0; I < Limit && Text[I] != 0; I++) {
    At[I] = (UINT8)Text[I];
  }
}

UINT8 Sum(const UINT8 *Bytes, UINTN Length) {
  UINT8 S = 0;
  for (UINTN I = 0; I < Length; I++) {
    S = (UINT8)(S + Bytes[I]);
  }
  return S;
}

EFI_ACPI_TABLE_PROTOCOL *LocateAcpiTable(VOID) {
  EFI_ACPI_TABLE_PROTOCOL *Acpi = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiAcpiTableProtocolGuid, NULL, reinterpret_cast<VOID **>(&Acpi)))) {
    return NULL;
  }
  return Acpi;
}

UINT64 ImageAddressOf(const VOID *Table) {
  const UINT8 *At = static_cast<const UINT8 *>(Table) + BGRT_OFFSET_IMAGE_ADDRESS;
  UINT64 V = 0;
  for (UINTN I = 0; I < 8; I++) {
    V |= (UINT64)At[I] << (8 * I);
  }
  return V;
}

// The table and its BMP go back to the pool; no table is recorded.
VOID ForgetTable(VOID) {
  if (gBootGraphicsTable != NULL) {
    // The image goes first, because its address is read out of the table that the next line frees.
    FreePool(reinterpret_cast<VOID *>((UINTN)ImageAddressOf(gBootGraphicsTable)));
    FreePool(gBootGraphicsTable);
  }
  gBootGraphicsTable = NULL;
  gBootGraphicsTableKey = 0;
}

}  // namespace

VOID BuildBgrtTable(UINT8 **Table, UINTN *Length, UINT64 ImageAddress, UINT32 OffsetX, UINT32 OffsetY) {
  UINT8 Bytes[BGRT_TABLE_SIZE];
  ZeroMem(Bytes, sizeof(Bytes));
  CopyMem(Bytes + ACPI_OFFSET_SIGNATURE, "BGRT", 4);
  Put32(Bytes + ACPI_OFFSET_LENGTH, (UINT32)BGRT_TABLE_SIZE);
  Bytes[ACPI_OFFSET_REVISION] = kBgrtRevision;
  PutString(Bytes + ACPI_OFFSET_OEM_ID, kOemId, kOemIdBytes);
  PutString(Bytes + ACPI_OFFSET_OEM_TABLE_ID, kOemTableId, kOemTableIdBytes);
  Put32(Bytes + ACPI_OFFSET_OEM_REVISION, kOemRevision);
  CopyMem(Bytes + ACPI_OFFSET_CREATOR_ID, kCreatorId, sizeof(kCreatorId));
  Put32(Bytes + ACPI_OFFSET_CREATOR_REVISION, kCreatorRevision);
  Put16(Bytes + BGRT_OFFSET_VERSION, kBgrtVersion);
  Bytes[BGRT_OFFSET_STATUS] = BGRT_STATUS_DISPLAYED;
  Put64(Bytes + BGRT_OFFSET_IMAGE_ADDRESS, ImageAddress);
  Put32(Bytes + BGRT_OFFSET_X, OffsetX);
  Put32(Bytes + BGRT_OFFSET_Y, OffsetY);
  // The checksum byte is still zero while the sum is taken, so adding the negated sum brings all
  // 56 bytes to 0 modulo 256: a sum of 0xF3 gives a checksum of 0x0D.
  Bytes[ACPI_OFFSET_CHECKSUM] = (UINT8)(0 - Sum(Bytes, sizeof(Bytes)));
  *Length = BGRT_TABLE_SIZE;
  *Table = static_cast<UINT8 *>(AllocateCopyPool(sizeof(Bytes), Bytes));
}

VOID PublishBgrt(VOID *Bmp, UINTN OffsetX, UINTN OffsetY) {
  EFI_ACPI_TABLE_PROTOCOL *Acpi = LocateAcpiTable();
  if (Acpi == NULL) {
    FreePool(Bmp);
    return;
  }
  // One table at a time: a second logo replaces the first, or is dropped
  // while the first cannot be removed.
  RemoveBootLogoTable();
  if (gBootGraphicsTable != NULL) {
    FreePool(Bmp);
    return;
  }
  UINT8 *Table = NULL;
  UINTN Length = 0;
  BuildBgrtTable(&Table, &Length, (UINT64)(UINTN)Bmp, (UINT32)OffsetX, (UINT32)OffsetY);
  UINTN Key = 0;
  if (Table == NULL || EFI_ERROR(Acpi->InstallAcpiTable(Acpi, Table, Length, &Key))) {
    FreePool(Table);
    FreePool(Bmp);
    return;
  }
  gBootGraphicsTable = Table;
  gBootGraphicsTableKey = Key;
}

VOID ClearBootLogoDisplayed(VOID) {
  if (gBootGraphicsTable == NULL) {
    return;
  }
  UINT8 *Table = static_cast<UINT8 *>(gBootGraphicsTable);
  UINT8 Lost = Table[BGRT_OFFSET_STATUS];
  Table[BGRT_OFFSET_STATUS] = 0;
  // The byte sum fell by Lost, so the checksum rises by as much: clearing status 1 turns 0x5A into
  // 0x5B. On a second call Lost is 0 and the bytes stay as they are.
  Table[ACPI_OFFSET_CHECKSUM] = (UINT8)(Table[ACPI_OFFSET_CHECKSUM] + Lost);
  EFI_ACPI_TABLE_PROTOCOL *Acpi = LocateAcpiTable();
  // The ACPI protocol installs a copy of what it is given, so the edited bytes reach the operating
  // system only by uninstalling the old table and installing this one.
  if (Acpi == NULL || EFI_ERROR(Acpi->UninstallAcpiTable(Acpi, gBootGraphicsTableKey))) {
    return;
  }
  gBootGraphicsTableKey = 0;
  UINTN Key = 0;
  if (EFI_ERROR(Acpi->InstallAcpiTable(Acpi, Table, BGRT_TABLE_SIZE, &Key))) {
    // The table is gone: nothing may stay recorded as installed.
    ForgetTable();
    return;
  }
  gBootGraphicsTableKey = Key;
}

VOID RemoveBootLogoTable(VOID) {
  if (gBootGraphicsTable == NULL) {
    return;
  }
  EFI_ACPI_TABLE_PROTOCOL *Acpi = LocateAcpiTable();
  // On failure the globals stay set, which is how PublishBgrt sees that the old table is still
  // installed.
  if (Acpi == NULL || EFI_ERROR(Acpi->UninstallAcpiTable(Acpi, gBootGraphicsTableKey))) {
    return;
  }
  ForgetTable();
}
