/*
 * Moves setup values between the current cache, gCurrentValues, and storage, either for a page
 * with the pages it links to or for the whole setup, and rebuilds the legacy boot device order
 * from its cache entry. SubmitPage and DiscardPage fetch controls through GetPageControlById,
 * recurse through link controls and hand the rest of the work to SubmitControl or DiscardControl.
 * They share the visited-page list in gSetupTables, so it has to be emptied between requests or
 * pages already handled are skipped. LoadDefaultValues and LoadPreviousValues change the current
 * values as a whole; both note the current legacy group by its option number first and restore it
 * afterwards.
 */
#include "engine/forms/PageSubmit.h"

#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/ConfigStrings.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/PageRecords.h"
#include "engine/forms/ifr/ControlConditions.h"
#include "engine/forms/ifr/IfrCursor.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Guid/GlobalVariable.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

// LoadDefaultValues raises this; LoadPreviousValues lowers it again only while gSavedThisRun is 0.
UINT8 gResetRequired = 0;
UINT8 gSavedThisRun = 0;

namespace {

// Starting attributes for "LegacyDevOrder"; the read of the stored variable gets a pointer to the
// copy that the write then uses.
constexpr UINT32 kLegacyDevOrderAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                              EFI_VARIABLE_RUNTIME_ACCESS;
// Without runtime access, so the variable is not visible once boot services have ended.
constexpr UINT32 kDisabledDevsAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The high byte marks an entry as disabled and the low byte keeps the BBS index: device 3 is
// stored as 0xFF03.
constexpr UINT16 kDisabledEntryBits = 0xFF00;
// Byte offset, from the start of a group record, of its 16-bit length.
constexpr UINTN kGroupLengthOffset = 4;

// The collected device paths of "DisabledDevs".
struct PATH_LIST {
  // Pool memory, NULL until the first path is added. Whoever holds the list frees it.
  UINT8 *Buffer;
  // Bytes in use, which is also the allocated size because each growth is exact.
  UINTN Size;
};

// Paths are laid one after another, each with its own end node. A device without a handle or path
// adds nothing, and a failed allocation leaves this path out without reporting it.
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
  // The list fields change only after the growth succeeded, so Buffer and Size always describe the
  // same block.
  CopyMem(Grown + List->Size, Path, PathSize);
  List->Buffer = Grown;
  List->Size += PathSize;
}

// Whether the group's entries name the BBS index (enabled or disabled).
BOOLEAN GroupHoldsDevice(const UINT8 *Entries, UINTN Count, UINT16 BbsIndex, UINT16 Marker) {
  for (UINTN Slot = 0; Slot < Count; Slot++) {
    UINT16 Entry = ReadUnaligned16(Entries + Slot * sizeof(UINT16));
    // Comparing the low byte finds the device in both forms: index 3 matches 0x0003 and 0xFF03.
    // The marker has to be ruled out first, since its low byte could otherwise pass for a device
    // index.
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
  // Entries must hold at least LegacyDeviceCount slots, which the caller has checked through the
  // record size. With M as the marker, slots {2, M, M} and option devices 2, 5, 3 become {2,
  // 0xFF05, 0xFF03}.
  UINT16 Marker = gSetupTables.BootOrderDisabledMarker;
  UINTN Count = Option->LegacyDeviceCount;
  for (UINTN Device = 0; Device < Count && Option->LegacyDevices != NULL; Device++) {
    UINT16 BbsIndex = Option->LegacyDevices[Device].BbsIndex;
    // Entries placed in earlier rounds are seen here as well, so an index the option lists twice
    // takes one slot.
    if (GroupHoldsDevice(Entries, Count, BbsIndex, Marker)) {
      continue;
    }
    for (UINTN Slot = 0; Slot < Count; Slot++) {
      if (ReadUnaligned16(Entries + Slot * sizeof(UINT16)) == Marker) {
        WriteUnaligned16(Entries + Slot * sizeof(UINT16), static_cast<UINT16>(kDisabledEntryBits | BbsIndex));
        // Without a usable BBS table the slot is still filled; just the device path is not
        // collected.
        if (Bbs != NULL && BbsIndex < BbsCount) {
          AppendDevicePathOf(Disabled, BbsDeviceHandle(&Bbs[BbsIndex]));
        }
        // One slot per device; the next left-out device searches again and finds the next marker.
        // When no marker remains, the device is neither placed nor collected.
        break;
      }
    }
  }
}

// Lets both variable writes be tried while the earlier failure is still the one reported.
EFI_STATUS KeepFirstError(EFI_STATUS First, EFI_STATUS Status) { return EFI_ERROR(First) ? First : Status; }

}  // namespace

// Walks "BootOrder" and packs the record of each legacy group option behind the previous one. The
// option's LegacyOrderOffset must point into Entry->Buffer on entry; it is moved along with the
// record. Entry->Size stays the same, and bytes behind the last packed record are zero. An empty
// entry counts as success with nothing written.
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
  // Two images of the same order: NewOrder gets the disabled entries and goes to storage, while
  // Kept retains the markers and becomes the cache entry.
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
  // The order can be written without the BBS table, so a failure here only costs the device paths.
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
    // Group is compared with Size first so that the subtraction cannot wrap. The header must fit
    // before its length field is read.
    if (Group > Size || Size - Group < LEGACY_GROUP_HEADER_SIZE) {
      break;
    }
    // The stored length serves only as a plausibility test; the number of bytes copied comes from
    // the option's device count.
    UINTN Length = ReadUnaligned16(Entry->Buffer + Group + kGroupLengthOffset);
    // A record that would run past either buffer ends the walk as a bad
    // length does.
    if (Length == 0 || Length >= Size || RecordSize > Size - Group || RecordSize > Size - Written) {
      break;
    }
    CopyMem(NewOrder + Written, Entry->Buffer + Group, RecordSize);
    CopyMem(Kept + Written, Entry->Buffer + Group, RecordSize);
    // The offset has to follow the record, because the old buffer is replaced below. If the first
    // group has two devices, the second group's offset becomes LEGACY_GROUP_HEADER_SIZE + 4.
    Option->LegacyOrderOffset = static_cast<UINT16>(Written);
    // Runs on NewOrder alone, after both copies were made, so the cached image keeps its markers.
    PlaceLeftOutDevices(Option, NewOrder + Written + LEGACY_GROUP_HEADER_SIZE, Bbs, BbsCount, &Disabled);
    Written += RecordSize;
  }
  FreePool(BootOrder);
  FreePool(Entry->Buffer);
  // Replaced before the variables are written: the options already hold offsets into the new
  // layout, and the two must agree even if a write fails.
  Entry->Buffer = Kept;

  UINT32 Attributes = kLegacyDevOrderAttributes;
  UINTN StoredSize = 0;
  VOID *Stored = ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, &Attributes, &StoredSize);
  // The event is raised for a changed order, not for a variable created for the first time. Sizes
  // are compared first so that CompareMem stays within the stored copy.
  if (Stored != NULL && (StoredSize != Size || CompareMem(Stored, NewOrder, Size) != 0)) {
    SignalProtocolEvent(&gNotifyBootOrderChangedGuid);
  }
  FreePool(Stored);

  EFI_STATUS Status = gRT->SetVariable(u"LegacyDevOrder", &gLegacyDevOrderGuid, Attributes, Size, NewOrder);
  // A size of 0 makes SetVariable delete the variable, so an old list does not survive once no
  // paths are collected.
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

namespace {

// A link the page operations follow besides REF: the engine's own link to
// another page.
constexpr UINT16 kControlTypePageLink = 30;
// Offset value that stands for no place in the variable.
constexpr UINT16 kNoVariableOffset = 0xFFFF;

BOOLEAN HasPageTable(VOID) { return gSetupTables.PageTable != NULL && gSetupTables.PageBase != NULL; }

BOOLEAN PageHasHandle(const PAGE_RECORD *Page) {
  return Page->HiiHandle != 0 && Page->HiiHandle != PAGE_HANDLE_REMOVED;
}

// The control's opcode when it lies whole inside a registered forms
// package (records of the static tables hold offsets, not addresses).
const UINT8 *ControlOpcode(const CONTROL_RECORD *Control) {
  // The value may be a plain offset, so it must not be read through until IfrCursorAt has accepted
  // it. The cursor serves only for this check.
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Control->Opcode));
  IFR_CURSOR Cursor;
  if (Opcode == NULL || !IfrCursorAt(&Cursor, Opcode) || IfrCursorLength(&Cursor) == 0) {
    return NULL;
  }
  return Opcode;
}

BOOLEAN IsPageLink(const CONTROL_RECORD *Control) {
  // ControlType carries other bits besides the type, which the mask removes before the comparison.
  UINT16 Type = Control->ControlType & CONTROL_TYPE_MASK;
  return Type == CONTROL_TYPE_REF || Type == kControlTypePageLink;
}

// A link whose destination page the current request has not handled yet.
BOOLEAN LeadsToUnvisitedPage(const CONTROL_RECORD *Control) {
  return IsPageLink(Control) && Control->DestinationPageId != NO_DESTINATION_PAGE &&
         !IsPageVisited(Control->DestinationPageId);
}

// The whole variable to storage, as stored: SetVariable for a direct
// variable, else through its driver's configuration.
EFI_STATUS WriteWholeVariable(UINT32 Index, VARIABLE_RECORD *Record, UINT8 *Data, UINTN Size) {
  if (IsDirectVariable(Index, Record)) {
    // A record without attributes of its own falls back to the defaults, as SetVariable with
    // attributes of 0 would delete the variable.
    UINT32 Attributes = Record->Attributes != 0 ? Record->Attributes : VARIABLE_DEFAULT_ATTRIBUTES;
    return gRT->SetVariable(Record->Name, &Record->Guid, Attributes, Size, Data);
  }
  return RouteVarstoreConfig(Record, Data, Size);
}

// Reads the stored variable, lays this control's bytes over it and writes the whole back, so
// unsaved changes of other controls in the same variable stay out of storage. With 8 stored bytes,
// Offset 4 and Width 2, only bytes 4 and 5 change.
EFI_STATUS SubmitControl(const CONTROL_RECORD *Control, const UINT8 *Opcode) {
  UINT32 Index = Control->VariableIndex;
  VARIABLE_RECORD *Record = GetVariableRecord(Index);
  if (Record == NULL) {
    return EFI_SUCCESS;
  }
  UINTN Width = GetControlStorageWidth(Control);
  UINTN Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
  UINTN Size = 0;
  UINT8 *Copy = static_cast<UINT8 *>(ReadVariableByIndex(Index, &Size));
  if (Copy == NULL) {
    // A variable storage does not hold yet is created from the whole
    // cached value rather than silently left out.
    if (Width == 0 || (Record->Kind & VARIABLE_KIND_NEVER_WRITTEN) != 0) {
      return EFI_SUCCESS;
    }
    Size = 0;
    Copy = static_cast<UINT8 *>(GetCachedVariable(Index, &Size));
    if (Copy == NULL) {
      return EFI_SUCCESS;
    }
  } else if (Width != 0) {
    // The cached bytes go through a buffer of their own, so a failed cache read ends the call
    // before anything is written.
    UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroPool(Width));
    if (Bytes == NULL) {
      FreePool(Copy);
      return EFI_OUT_OF_RESOURCES;
    }
    // The raw cached bytes: the language reads as a table index through
    // GetVariableValue, which must never reach storage.
    EFI_STATUS Status = CopyCacheBytes(FALSE, &gCurrentValues, Index, Offset, Width, Bytes);
    if (EFI_ERROR(Status)) {
      FreePool(Bytes);
      FreePool(Copy);
      return Status;
    }
    // Phrased as a subtraction so that Offset + Width cannot overflow. With Size 4, Offset 4 and
    // Width 1 no room is left, and the stored copy keeps its bytes.
    if (Offset <= Size && Width <= Size - Offset) {
      CopyMem(Copy + Offset, Bytes, Width);
    }
    FreePool(Bytes);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if ((Record->Kind & VARIABLE_KIND_NEVER_WRITTEN) == 0) {
    Status = WriteWholeVariable(Index, Record, Copy, Size);
  }
  FreePool(Copy);
  return Status;
}

// The reverse of SubmitControl: the control's bytes go from the stored variable into
// gCurrentValues. A variable storage does not hold leaves the cache as it is.
EFI_STATUS DiscardControl(const CONTROL_RECORD *Control, const UINT8 *Opcode) {
  UINT32 Index = Control->VariableIndex;
  UINTN Width = GetControlStorageWidth(Control);
  if (GetVariableRecord(Index) == NULL || Width == 0) {
    return EFI_SUCCESS;
  }
  UINTN Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
  UINTN Size = 0;
  UINT8 *Stored = static_cast<UINT8 *>(ReadVariableByIndex(Index, &Size));
  if (Stored == NULL) {
    return EFI_SUCCESS;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(AllocateZeroPool(Width));
  if (Bytes == NULL) {
    FreePool(Stored);
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the status of this read matters: if the cache cannot supply the control's place, it is
  // not written either.
  EFI_STATUS Status = CopyCacheBytes(FALSE, &gCurrentValues, Index, Offset, Width, Bytes);
  // Only the bytes the stored copy holds; the entry grows when it is
  // shorter than the control's place.
  if (!EFI_ERROR(Status) && Offset < Size) {
    // Limits the copy to what storage holds: with Size 6, Offset 4 and Width 4, two bytes are put
    // back. The test above keeps the subtraction from wrapping.
    UINTN Available = Size - Offset;
    Status = CopyCacheBytes(TRUE, &gCurrentValues, Index, Offset, Width < Available ? Width : Available,
                            Stored + Offset);
  }
  FreePool(Bytes);
  FreePool(Stored);
  return Status;
}

// Engine variables a default set never changes: the language, the user
// defaults, the drive security status, the current legacy group and the
// engine's state.
BOOLEAN KeepsValueOnDefaults(UINT32 Index) {
  switch (Index) {
    case ENGINE_VARIABLE_LANGUAGE:
    case ENGINE_VARIABLE_USER_DEFAULTS:
    case ENGINE_VARIABLE_DRIVE_SECURITY:
    case 9:
    case 10:
    case 13:
    case ENGINE_VARIABLE_LEGACY_GROUP:
    case 24:
    case 25:
      return TRUE;
    default:
      return FALSE;
  }
}

// Takes over Buffer, which must be pool memory and must not be the entry's present buffer, since
// that is freed first.
VOID ReplaceEntry(VARIABLE_CACHE_ENTRY *Entry, UINT8 *Buffer, UINTN Size) {
  FreePool(Entry->Buffer);
  Entry->Buffer = Buffer;
  Entry->Size = Size;
}

// Picks one of three ways by variable: the boot and driver orders are replaced whole, the legacy
// order is replaced after being arranged, and other variables receive just this control's bytes.
// Missing or empty defaults change nothing.
VOID CopyBuiltInDefault(const VARIABLE_CACHE *Defaults, const CONTROL_RECORD *Control, const UINT8 *Opcode) {
  UINT32 Index = Control->VariableIndex;
  const VARIABLE_CACHE_ENTRY *Default = GetCacheEntry(Defaults, Index);
  VARIABLE_CACHE_ENTRY *Current = GetCacheEntry(&gCurrentValues, Index);
  if (Default == NULL || Current == NULL || Default->Buffer == NULL || Default->Size == 0) {
    return;
  }
  // An ordered list takes its width from the control record; other controls take it from their
  // opcode.
  UINTN Width = (Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_ORDERED_LIST ? Control->Width
                                                                                         : IfrGetWidth(Opcode);
  UINTN Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
  UINTN DefaultSize = static_cast<UINTN>(Default->Size);
  // Offset is compared before it is subtracted, so the room left cannot wrap. With DefaultSize 10,
  // Offset 8 and Width 4 only two bytes remain, and nothing is copied.
  if (Width == 0 || Offset == kNoVariableOffset || Offset > DefaultSize || Width > DefaultSize - Offset ||
      KeepsValueOnDefaults(Index)) {
    return;
  }
  if (Index == ENGINE_VARIABLE_BOOT_ORDER || Index == ENGINE_VARIABLE_DRIVER_ORDER) {
    // The entry needs a copy of its own, because the default set keeps its buffer and ReplaceEntry
    // frees the entry's buffer on the next replacement.
    UINT8 *Whole = static_cast<UINT8 *>(AllocateCopyPool(DefaultSize, Default->Buffer));
    if (Whole != NULL) {
      ReplaceEntry(Current, Whole, DefaultSize);
    }
    return;
  }
  if (Index == ENGINE_VARIABLE_LEGACY_ORDER) {
    UINT8 *Arranged = static_cast<UINT8 *>(AllocateCopyPool(DefaultSize, Default->Buffer));
    // ArrangeLegacyGroups receives the addresses of buffer and size, so both are taken from these
    // locals afterwards rather than from the default entry.
    UINTN Size = DefaultSize;
    if (Arranged == NULL) {
      return;
    }
    // On failure the current order stays in place and only the working copy is freed.
    if (EFI_ERROR(ArrangeLegacyGroups(&Arranged, &Size))) {
      FreePool(Arranged);
      return;
    }
    ReplaceEntry(Current, Arranged, Size);
    return;
  }
  // The cache's own write: it grows a shorter entry, and runs no hook.
  CopyCacheBytes(TRUE, &gCurrentValues, Index, Offset, Width, Default->Buffer + Offset);
}

// The option number is remembered rather than the index, because an index into BootOptions may
// name another option after a reload.
UINT16 CurrentLegacyGroupNumber(VOID) {
  const BOOT_OPTION *Group = GetCurrentLegacyGroup();
  return Group != NULL ? Group->Number : 0;
}

// The remembered group becomes the current one again (the option records
// may have moved), and the group's device count is written.
VOID RestoreLegacyGroup(UINT16 Number) {
  BOOT_OPTION *Option = FindBootOption(Number);
  if (Option == NULL || !IsLegacyGroupOption(Option)) {
    // MAX_UINTN stands for no current group, used when the option is gone or is no longer a legacy
    // group.
    gSetupTables.CurrentLegacyGroup = MAX_UINTN;
    return;
  }
  // CurrentLegacyGroup is an index into BootOptions, obtained here by pointer subtraction.
  gSetupTables.CurrentLegacyGroup = static_cast<UINTN>(Option - gSetupTables.BootOptions);
  UINT16 Count = Option->LegacyDeviceCount;
  SetVariableValue(ENGINE_VARIABLE_LEGACY_GROUP, 0, sizeof(Count), &Count);
}

// One condition that holds is enough. Controls that cannot be fetched are passed over, and a
// condition is evaluated only if it is present and its control is marked as parsed.
BOOLEAN PageIsInconsistent(UINT32 PageId, UINT32 Count) {
  for (UINT32 Position = 0; Position < Count; Position++) {
    CONTROL_RECORD *Control = NULL;
    if (!EFI_ERROR(GetPageControlById(PageId, Position, &Control)) &&
        (Control->ControlType & CONTROL_TYPE_MASK) == CONTROL_TYPE_INCONSISTENT_IF && Control->Condition != 0 &&
        (Control->Flags & CONTROL_FLAG_PARSED) != 0 && GetControlCondition(Control) == CONTROL_CONDITION_INCONSISTENT) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Does not look at the page's HII handle, so a removed page still yields its count while
// GetPageControlById refuses its controls.
EFI_STATUS GetPageControlCount(UINT32 PageId, UINT32 *Count) {
  if (!HasPageTable()) {
    return EFI_NOT_READY;
  }
  const PAGE_RECORD *Page = GetPageRecord(PageId);
  if (Page == NULL || Count == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = Page->ControlCount;
  return EFI_SUCCESS;
}

// *Control is set on success only. SubmitPage and DiscardPage therefore end with EFI_NOT_FOUND at
// the first control of a page without a handle.
EFI_STATUS GetPageControlById(UINT32 PageId, UINT32 Position, CONTROL_RECORD **Control) {
  if (!HasPageTable()) {
    return EFI_NOT_READY;
  }
  const PAGE_RECORD *Page = GetPageRecord(PageId);
  if (Page == NULL || Control == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!PageHasHandle(Page)) {
    return EFI_NOT_FOUND;
  }
  if (Position >= Page->ControlCount) {
    return EFI_INVALID_PARAMETER;
  }
  CONTROL_RECORD *Found = GetPageControl(Page, Position);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  *Control = Found;
  return EFI_SUCCESS;
}

BOOLEAN IsPageVisited(UINT32 PageId) {
  for (UINTN Slot = 0; Slot < gSetupTables.VisitedPageCount; Slot++) {
    if (gSetupTables.VisitedPages[Slot] == PageId) {
      return TRUE;
    }
  }
  return FALSE;
}

// Does not look for duplicates; page links are tested with IsPageVisited before they are followed.
VOID AddVisitedPage(UINT32 PageId) {
  // Page ids are 16-bit in every record; a larger one names no page.
  if (PageId > MAX_UINT16) {
    return;
  }
  if (gSetupTables.VisitedPageCount >= gSetupTables.VisitedPageCapacity) {
    UINTN Capacity = gSetupTables.VisitedPageCapacity;
    // Room for 50 ids is made on the first call, and the 51st id raises the capacity to 100. The
    // list fields are updated only after the allocation succeeded.
    UINT16 *Grown = static_cast<UINT16 *>(ReallocatePoolZeroed(gSetupTables.VisitedPages, Capacity * sizeof(UINT16),
                                                               (Capacity + VISITED_PAGE_GROWTH) * sizeof(UINT16)));
    if (Grown == NULL) {
      return;
    }
    gSetupTables.VisitedPages = Grown;
    gSetupTables.VisitedPageCapacity = Capacity + VISITED_PAGE_GROWTH;
  }
  gSetupTables.VisitedPages[gSetupTables.VisitedPageCount++] = static_cast<UINT16>(PageId);
}

// The buffer and its capacity are kept for the next request.
VOID ClearVisitedPages(VOID) { gSetupTables.VisitedPageCount = 0; }

EFI_STATUS SubmitPage(UINT32 PageId) {
  // Entered before any link is followed, so that pages linking to each other, or a page linking to
  // itself, are not submitted again.
  AddVisitedPage(PageId);
  UINT32 Count = 0;
  EFI_STATUS Status = GetPageControlCount(PageId, &Count);
  if (EFI_ERROR(Status) || Count == 0) {
    return Status;
  }
  // Values the driver's own form calls inconsistent never reach its
  // storage.
  if (PageIsInconsistent(PageId, Count)) {
    return EFI_ABORTED;
  }
  for (UINT32 Position = 0; Position < Count; Position++) {
    CONTROL_RECORD *Control = NULL;
    Status = GetPageControlById(PageId, Position, &Control);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const UINT8 *Opcode = ControlOpcode(Control);
    if (Opcode == NULL) {
      continue;
    }
    if (IsPageLink(Control)) {
      if (LeadsToUnvisitedPage(Control)) {
        // The linked page is submitted at the link's own position among the controls. If that page
        // is refused as inconsistent, the loop still goes on with the rest of this page.
        Status = SubmitPage(Control->DestinationPageId);
      }
      continue;
    }
    Status = SubmitControl(Control, Opcode);
  }
  return Status;
}

EFI_STATUS DiscardPage(UINT32 PageId) {
  // Listed first for the same reason as in SubmitPage: links may form a ring.
  AddVisitedPage(PageId);
  UINT32 Count = 0;
  EFI_STATUS Status = GetPageControlCount(PageId, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Linked pages are handled in a pass of their own, so this page's own controls are put back
  // last.
  for (UINT32 Position = 0; Position < Count; Position++) {
    CONTROL_RECORD *Control = NULL;
    Status = GetPageControlById(PageId, Position, &Control);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (ControlOpcode(Control) != NULL && LeadsToUnvisitedPage(Control)) {
      Status = DiscardPage(Control->DestinationPageId);
    }
  }
  for (UINT32 Position = 0; Position < Count; Position++) {
    CONTROL_RECORD *Control = NULL;
    Status = GetPageControlById(PageId, Position, &Control);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    const UINT8 *Opcode = ControlOpcode(Control);
    if (Opcode == NULL) {
      continue;
    }
    // Links are not left out of this pass, since a link control may have a variable of its own.
    // Running out of memory ends the loop; other failures do not.
    Status = DiscardControl(Control, Opcode);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  return Status;
}

VOID LoadDefaultValues(VARIABLE_CACHE *Defaults) {
  // Saved and put back rather than simply cleared, so a call made while callbacks are already
  // running leaves the flag set for its caller.
  BOOLEAN WasRunning = gCallbacksRunning;
  gCallbacksRunning = TRUE;
  UINT16 Group = CurrentLegacyGroupNumber();
  // Drivers are asked for the defaults of the set being loaded.
  UINTN Action = Defaults == &gManufacturingDefaults ? ENGINE_ACTION_DEFAULT_MANUFACTURING
                                                     : ENGINE_ACTION_DEFAULT_STANDARD;
  ForEachPageControl([Defaults, Action](CONTROL_RECORD *Control) -> BOOLEAN {
    const UINT8 *Opcode = ControlOpcode(Control);
    if (Opcode == NULL) {
      return TRUE;
    }
    BOOLEAN CopyDefault = TRUE;
    if ((Control->Flags & CONTROL_FLAG_CALLBACK) != 0) {
      // Only EFI_UNSUPPORTED hands the control over to the built-in default. Any other status,
      // errors included, leaves the current value as the driver left it.
      CopyDefault = CallControlCallback(Control, Control->QuestionId, Action) == EFI_UNSUPPORTED;
    }
    // Controls whose default comes from an expression do not take the built-in bytes.
    if (CopyDefault && (Control->Flags & CONTROL_FLAG_EXPRESSION_DEFAULT) == 0) {
      CopyBuiltInDefault(Defaults, Control, Opcode);
    }
    return TRUE;
  });
  // Signalled while gCallbacksRunning is still TRUE, so listeners run under the same flag as the
  // driver callbacks.
  SignalProtocolEvent(&gNotifyDefaultsLoadedGuid);
  gCallbacksRunning = WasRunning;
  // Comes after the callbacks and the event, so the group is looked up in the option records as
  // they finally stand.
  RestoreLegacyGroup(Group);
  gResetRequired = 1;
  DispatchDefaultsApplied();
}

EFI_STATUS LoadPreviousValues(VOID) {
  UINT16 Group = CurrentLegacyGroupNumber();
  FreeLoadedSnapshot();
  ReloadVariableCache(&gStandardDefaults);
  // The language goes back to its value as loaded; without a kept copy it is left alone.
  if (gSetupTables.LanguageAsLoaded != NULL && gSetupTables.LanguageAsLoadedSize != 0) {
    WriteVariableByIndex(ENGINE_VARIABLE_LANGUAGE, gSetupTables.LanguageAsLoaded, gSetupTables.LanguageAsLoadedSize);
  }
  DispatchPreviousValuesLoaded();
  RestoreLegacyGroup(Group);
  // Values saved earlier in this run are already in storage and may still need the reset, so the
  // flag is cleared only if nothing was saved.
  if (gSavedThisRun == 0) {
    gResetRequired = 0;
  }
  // Comes after the reload and the group's restoration, so drivers are called with the previous
  // values already in place.
  CallAllControlCallbacks(ENGINE_ACTION_RETRIEVE);
  return SignalProtocolEvent(&gNotifyPreviousValuesLoadedGuid);
}
