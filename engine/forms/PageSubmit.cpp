#include "engine/forms/PageSubmit.h"

#include "engine/core/BootOptions.h"
#include "engine/core/EngineUtil.h"
#include "engine/core/LegacyGroups.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

UINT8 gResetRequired = 0;

namespace {

constexpr UINT32 kLegacyDevOrderAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                              EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kDisabledDevsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT16 kDisabledEntryBits = 0xFF00;
constexpr UINTN kGroupLengthOffset = 4;

// The collected device paths of "DisabledDevs".
struct PATH_LIST {
  UINT8 *Buffer;
  UINTN Size;
};

VOID AppendDevicePathOf(PATH_LIST *List, EFI_HANDLE Device) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = Device != NULL ? DevicePathFromHandle(Device) : NULL;
  UINTN PathSize = Path != NULL ? GetDevicePathSize(Path) : 0;
  if (PathSize == 0) {
    return;
  }
  UINT8 *Grown = static_cast<UINT8 *>(ReallocatePoolZeroed(List->Buffer, List->Size, List->Size + PathSize));
  if (Grown == NULL) {
    return;
  }
  CopyMem(Grown + List->Size, Path, PathSize);
  List->Buffer = Grown;
  List->Size += PathSize;
}

// Whether the group's entries name the BBS index (enabled or disabled).
BOOLEAN GroupHoldsDevice(const UINT8 *Entries, UINTN Count, UINT16 BbsIndex, UINT16 Marker) {
  for (UINTN Slot = 0; Slot < Count; Slot++) {
    UINT16 Entry = ReadUnaligned16(Entries + Slot * sizeof(UINT16));
    if (Entry != Marker && (Entry & 0xFF) == BbsIndex) {
      return TRUE;
    }
  }
  return FALSE;
}

// Devices of the option that the group leaves out take its marker slots,
// as disabled entries; their paths are collected.
VOID PlaceLeftOutDevices(const BOOT_OPTION *Option, UINT8 *Entries, const BBS_TABLE *Bbs, UINTN BbsCount,
                         PATH_LIST *Disabled) {
  UINT16 Marker = gSetupTables.BootOrderDisabledMarker;
  UINTN Count = Option->LegacyDeviceCount;
  for (UINTN Device = 0; Device < Count && Option->LegacyDevices != NULL; Device++) {
    UINT16 BbsIndex = Option->LegacyDevices[Device].BbsIndex;
    if (GroupHoldsDevice(Entries, Count, BbsIndex, Marker)) {
      continue;
    }
    for (UINTN Slot = 0; Slot < Count; Slot++) {
      if (ReadUnaligned16(Entries + Slot * sizeof(UINT16)) == Marker) {
        WriteUnaligned16(Entries + Slot * sizeof(UINT16), static_cast<UINT16>(kDisabledEntryBits | BbsIndex));
        if (Bbs != NULL && BbsIndex < BbsCount) {
          AppendDevicePathOf(Disabled, BbsDeviceHandle(&Bbs[BbsIndex]));
        }
        break;
      }
    }
  }
}

EFI_STATUS KeepFirstError(EFI_STATUS First, EFI_STATUS Status) { return EFI_ERROR(First) ? First : Status; }

}  // namespace

EFI_STATUS WriteLegacyDeviceOrder(VARIABLE_CACHE_ENTRY *Entry) {
  if (Entry == NULL || Entry->Buffer == NULL || Entry->Size == 0) {
    return EFI_SUCCESS;
  }
  UINTN OrderSize = 0;
  UINT8 *BootOrder = static_cast<UINT8 *>(ReadVariableCopy(u"BootOrder", &gEfiGlobalVariableGuid, NULL, &OrderSize));
  if (BootOrder == NULL) {
    return EFI_SUCCESS;
  }
  UINTN Size = static_cast<UINTN>(Entry->Size);
  UINT8 *NewOrder = static_cast<UINT8 *>(AllocateZeroPool(Size));
  UINT8 *Kept = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (NewOrder == NULL || Kept == NULL) {
    FreePool(NewOrder);
    FreePool(Kept);
    FreePool(BootOrder);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN BbsCount = 0;
  BBS_TABLE *Bbs = NULL;
  if (EFI_ERROR(GetBbsTable(&BbsCount, &Bbs))) {
    BbsCount = 0;
    Bbs = NULL;
  }

  PATH_LIST Disabled = {NULL, 0};
  UINTN Written = 0;
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= OrderSize; Offset += sizeof(UINT16)) {
    BOOT_OPTION *Option = FindBootOption(ReadUnaligned16(BootOrder + Offset));
    if (Option == NULL) {
      break;
    }
    if (!IsLegacyGroupOption(Option)) {
      continue;
    }
    UINTN Group = Option->LegacyOrderOffset;
    UINTN RecordSize = LEGACY_GROUP_HEADER_SIZE + sizeof(UINT16) * Option->LegacyDeviceCount;
    if (Group > Size || Size - Group < LEGACY_GROUP_HEADER_SIZE) {
      break;
    }
    UINTN Length = ReadUnaligned16(Entry->Buffer + Group + kGroupLengthOffset);
    // A record that would run past either buffer ends the walk as a bad
    // length does.
    if (Length == 0 || Length >= Size || RecordSize > Size - Group || RecordSize > Size - Written) {
      break;
    }
    CopyMem(NewOrder + Written, Entry->Buffer + Group, RecordSize);
    CopyMem(Kept + Written, Entry->Buffer + Group, RecordSize);
    Option->LegacyOrderOffset = static_cast<UINT16>(Written);
    PlaceLeftOutDevices(Option, NewOrder + Written + LEGACY_GROUP_HEADER_SIZE, Bbs, BbsCount, &Disabled);
    Written += RecordSize;
  }
  FreePool(BootOrder);
  FreePool(Entry->Buffer);
  Entry->Buffer = Kept;

  UINT32 Attributes = kLegacyDevOrderAttributes;
  UINTN StoredSize = 0;
  VOID *Stored = ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, &Attributes, &StoredSize);
  if (Stored != NULL && (StoredSize != Size || CompareMem(Stored, NewOrder, Size) != 0)) {
    SignalProtocolEvent(&gNotifyBootOrderChangedGuid);
  }
  FreePool(Stored);

  EFI_STATUS Status = gRT->SetVariable(u"LegacyDevOrder", &gLegacyDevOrderGuid, Attributes, Size, NewOrder);
  EFI_STATUS DisabledStatus =
      gRT->SetVariable(u"DisabledDevs", &gDisabledDevsGuid, kDisabledDevsAttributes, Disabled.Size, Disabled.Buffer);
  // Nothing disabled and nothing stored before: there was nothing to delete.
  if (Disabled.Size == 0 && DisabledStatus == EFI_NOT_FOUND) {
    DisabledStatus = EFI_SUCCESS;
  }
  FreePool(NewOrder);
  FreePool(Disabled.Buffer);
  return KeepFirstError(Status, DisabledStatus);
}

// Stand-ins until the page submit is built (replace these).
EFI_STATUS SubmitPage(UINT32 PageId) { return EFI_UNSUPPORTED; }
EFI_STATUS DiscardPage(UINT32 PageId) { return EFI_UNSUPPORTED; }
VOID ClearVisitedPages(VOID) { gSetupTables.VisitedPageCount = 0; }
