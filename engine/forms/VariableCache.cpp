/*
 * Holds the setup variables in memory, in caches indexed by variable number: working values, a
 * snapshot of what storage held, and two sets of defaults. GetVariableValue and SetVariableValue
 * reach the bytes through CopyCacheBytes and convert language and order values on the way, while
 * WriteVariableByIndex sends a value to storage and reads it back. BuildVariableCache fills the
 * snapshot first and copies the requested cache from it; ReloadVariableCache then masks order
 * entries that are switched off. Each entry owns its pool buffer, so readers outside get copies.
 * User defaults are the working values packed into one image.
 */
#include "engine/forms/VariableCache.h"

#include "engine/core/boot/BootOptions.h"
#include "engine/core/boot/LegacyGroups.h"
#include "engine/core/defaults/DefaultImages.h"
#include "engine/core/hooks/HookTable.h"
#include "engine/core/post/DriverEntry.h"
#include "engine/core/util/EngineUtil.h"
#include "engine/forms/ConfigStrings.h"
#include "engine/forms/OrderViews.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/DevicePathLib.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/UefiBootServicesTableLib.h"

VARIABLE_CACHE gCurrentValues;
// Writes to gCurrentValues do not reach this snapshot. It keeps what storage gave, apart from the
// dynamic page count, which BuildVariableCache lays over it.
VARIABLE_CACHE gLoadedValues;
VARIABLE_CACHE gStandardDefaults;
VARIABLE_CACHE gManufacturingDefaults;
// Set by SetVariableValue for indexes that are not quiet; while it is set, the option name caches
// renew their string ids.
BOOLEAN gValueWritten;
BOOLEAN gSettingsChanged;

namespace {

// The dynamic page count as the current cache last held it. The current
// cache is released before a rebuild, so the value is kept here to be
// laid over the snapshot.
UINT16 mDynamicPageCount;
// Tells a captured count of 0 from no captured count.
BOOLEAN mHaveDynamicPageCount;

// An entry without a value is a normal state: it means not loaded or not stored, and
// CopyCacheBytes tries storage when such an entry is read.
BOOLEAN HasValue(const VARIABLE_CACHE_ENTRY *Entry) { return Entry->Size != 0 && Entry->Buffer != NULL; }

VOID ClearEntry(VARIABLE_CACHE_ENTRY *Entry) {
  FreeAndClear(&Entry->Buffer);
  Entry->Size = 0;
}

// The entry becomes the owner of Buffer, which must come from the pool and must not be the buffer
// the entry already holds, since that one is freed first.
VOID TakeBuffer(VARIABLE_CACHE_ENTRY *Entry, VOID *Buffer, UINTN Size) {
  FreePool(Entry->Buffer);
  Entry->Buffer = static_cast<UINT8 *>(Buffer);
  Entry->Size = Size;
}

// Count is set only once the array exists, so after a failure the cache is empty but consistent. A
// Count of 0 gives an empty cache and success.
EFI_STATUS AllocateCache(VARIABLE_CACHE *Cache, UINTN Count) {
  FreeVariableCache(Cache);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  Cache->Entries = static_cast<VARIABLE_CACHE_ENTRY *>(AllocateZeroPool(Count * sizeof(VARIABLE_CACHE_ENTRY)));
  if (Cache->Entries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Cache->Count = Count;
  return EFI_SUCCESS;
}

// An absent entry, or one shorter than two bytes, leaves the count captured earlier in place. That
// lets ReloadVariableCache capture it, free the cache and still have it during the rebuild.
VOID CaptureDynamicPageCount(VOID) {
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT);
  if (Entry != NULL && HasValue(Entry) && Entry->Size >= sizeof(UINT16)) {
    mDynamicPageCount = ReadUnaligned16(Entry->Buffer);
    mHaveDynamicPageCount = TRUE;
  }
}

// The default is stored in the record, so later users see it too. SetVariable treats attributes of
// 0 as a request to delete the variable, so a zero must not get there.
UINT32 NormalizedAttributes(VARIABLE_RECORD *Record) {
  if (Record->Attributes == 0) {
    Record->Attributes = VARIABLE_DEFAULT_ATTRIBUTES;
  }
  return Record->Attributes;
}

// Indexes whose writes run no value-set hook and leave the flag alone.
BOOLEAN IsQuietIndex(UINT32 Index) {
  // Within 9 to 30 this leaves 16, 21 and 23 as indexes that do run the hook.
  return Index == 4 || (Index >= 9 && Index <= 15) || (Index >= 17 && Index <= 20) || Index == 22 ||
         (Index >= 24 && Index <= 30);
}

// Both passes of SaveUserDefaults ask this, so the size they compute and the bytes they write
// cover the same variables.
BOOLEAN IsLeftOutOfUserDefaults(UINT32 Index) {
  return Index == 3 || Index == 4 || Index == 7 || Index == 8 || Index == 11 || Index == 12;
}

//
// Language index <-> code (engine variable 1).
//
BOOLEAN LanguageCodeEquals(const UINT8 *Value, UINTN Size, const CHAR8 *Code) {
  // The length is bounded by Size because the stored value may lack a terminator. Lengths must
  // agree as well, so "en" does not match "en-US".
  UINTN Length = AsciiStrnLenS(reinterpret_cast<const CHAR8 *>(Value), Size);
  return Code != NULL && Length == AsciiStrLen(Code) && CompareMem(Value, Code, Length) == 0;
}

VOID ConvertLanguageForRead(const VARIABLE_CACHE_ENTRY *Entry, UINTN Width, VOID *Buffer) {
  if (!HasValue(Entry)) {
    return;
  }
  // A stored "fr-FR" found at table index 2 is returned as the number 2. When no code matches, the
  // buffer keeps the raw bytes CopyCacheBytes put there.
  for (UINTN Index = 0; Index < gSetupTables.LanguageCount; Index++) {
    if (LanguageCodeEquals(Entry->Buffer, Entry->Size, gSetupTables.Languages[Index].Code)) {
      // A one-byte question gets the index's low byte only.
      UINT16 Value = static_cast<UINT16>(Index);
      // Clears the whole width first, so a question wider than two bytes finds zeros above the
      // index and no leftover letters of the code.
      ZeroMem(Buffer, Width);
      CopyMem(Buffer, &Value, Width < sizeof(Value) ? Width : sizeof(Value));
      return;
    }
  }
}

// Takes at most two bytes: a one-byte question is widened with a zero high byte, and bytes after
// the second are ignored.
UINT16 ReadPosition(const VOID *Buffer, UINTN Width) {
  UINT16 Value = 0;
  CopyMem(&Value, Buffer, Width < sizeof(Value) ? Width : sizeof(Value));
  return Value;
}

// What a write of one of the converted indexes stores instead of the given
// bytes. Conversion failures other than a refused language leave the
// given value to be written as it is.
struct CONVERTED_WRITE {
  UINTN Offset;
  UINTN Width;
  // Either the caller's bytes or the same address as Owned, so Owned may be freed only after the
  // copy into the cache.
  const VOID *Buffer;
  UINT8 *Owned;           // a converted value to free afterwards
  BOOLEAN WholeValue;     // the converted value replaces the entry
};

// Write is changed only on success. After an error it still describes the caller's own bytes,
// which WriteConvertedValue then stores for indexes other than the language.
EFI_STATUS ConvertValueForWrite(UINT32 Index, CONVERTED_WRITE *Write) {
  UINT16 Value = ReadPosition(Write->Buffer, Write->Width);
  UINTN Offset = Write->Offset;
  UINTN Size = 0;
  UINT8 *Converted = NULL;
  EFI_STATUS Status;
  switch (Index) {
    case ENGINE_VARIABLE_LANGUAGE: {
      if (Value >= gSetupTables.LanguageCount || gSetupTables.Languages[Value].Code == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      const CHAR8 *Code = gSetupTables.Languages[Value].Code;
      Converted = static_cast<UINT8 *>(AllocateCopyPool(AsciiStrSize(Code), Code));
      if (Converted == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      Write->Offset = 0;
      // The size includes the terminator, so "en-US" is stored as 6 bytes.
      Write->Width = AsciiStrSize(Code);
      Write->Buffer = Converted;
      Write->Owned = Converted;
      Write->WholeValue = TRUE;
      return EFI_SUCCESS;
    }
    case ENGINE_VARIABLE_BOOT_ORDER:
      // Size goes in as the bytes of a full order, two per option number (three options make 6),
      // and comes back as the bytes to write.
      Size = 2 * gSetupTables.BootOptionCount;
      Status = UpdateBootPriorityOrder(Value, &Offset, &Size, &Converted);
      break;
    case ENGINE_VARIABLE_DRIVER_ORDER:
      Size = 2 * gSetupTables.DriverOptionCount;
      Status = UpdateDriverPriorityOrder(Value, &Offset, &Size, &Converted);
      break;
    case ENGINE_VARIABLE_LEGACY_ORDER:
      Status = UpdateBbsPriorityOrder(Value, &Offset, &Size, &Converted);
      break;
    case ENGINE_VARIABLE_SETUP:
      return EFI_UNSUPPORTED;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // A call that succeeds without giving any bytes counts as not found, so the given value is
  // written instead of an empty one.
  if (EFI_ERROR(Status) || Converted == NULL || Size == 0) {
    FreePool(Converted);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Write->Offset = Offset;
  Write->Width = Size;
  Write->Buffer = Converted;
  Write->Owned = Converted;
  return EFI_SUCCESS;
}

EFI_STATUS WriteConvertedValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID *Buffer, CONVERTED_WRITE *Write) {
  // The early returns leave Write untouched, yet the callers free its Owned in any case; they must
  // pass in a zeroed structure.
  if (gCurrentValues.Entries == NULL || GetVariableCount() == 0) {
    return EFI_NOT_READY;
  }
  if (Buffer == NULL || Width == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Write = {Offset, Width, Buffer, NULL, FALSE};
  EFI_STATUS Status = ConvertValueForWrite(Index, Write);
  if (Index == ENGINE_VARIABLE_LANGUAGE && EFI_ERROR(Status)) {
    // A raw index is no language code: storing it would corrupt the
    // platform language.
    return Status;
  }
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
  // CopyCacheBytes can lengthen an entry but not shorten it. Without clearing, "fr" with its 3
  // bytes written over a 6-byte "en-US" would leave a 6-byte value with old letters at its end.
  if (Write->WholeValue && Entry != NULL) {
    ClearEntry(Entry);
  }
  Status = CopyCacheBytes(TRUE, &gCurrentValues, Index, Write->Offset, Write->Width, const_cast<VOID *>(Write->Buffer));
  return Status;
}

//
// Masking order entries of options that are not shown.
//
const BOOT_OPTION *FindOption(const BOOT_OPTION *Options, UINTN Count, UINT16 Number) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Options[Index].Number == Number) {
      return &Options[Index];
    }
  }
  return NULL;
}

VOID MaskInactiveOrderEntries(VARIABLE_CACHE_ENTRY *Entry, const BOOT_OPTION *Options, UINTN Count, UINT16 Marker) {
  if (Options == NULL || Count == 0) {
    return;
  }
  // Works on whole 16-bit entries; with a size of 5 the offsets 0 and 2 are visited and the odd
  // last byte stays.
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= Entry->Size; Offset += sizeof(UINT16)) {
    const BOOT_OPTION *Option = FindOption(Options, Count, ReadUnaligned16(Entry->Buffer + Offset));
    // Numbers missing from the table and hidden options stay as they are. If option 3 is inactive
    // but not hidden, the order 1, 3, 2 becomes 1, marker, 2.
    if (Option != NULL && (Option->Attributes & LOAD_OPTION_ACTIVE) == 0 &&
        (Option->Attributes & LOAD_OPTION_HIDDEN) == 0) {
      WriteUnaligned16(Entry->Buffer + Offset, Marker);
    }
  }
}

VOID MaskDisabledLegacyEntries(VARIABLE_CACHE_ENTRY *Entry, UINT16 Marker) {
  for (UINTN Group = 0; Group < Entry->Size;) {
    UINTN Length = LegacyGroupLength(Entry->Buffer, Entry->Size, Group);
    // A length of 0 ends the walk: without a length the next group cannot be found, and the loop
    // would not advance.
    if (Length == 0) {
      return;
    }
    // Length does not count the 4-byte type in front of it. A group at 0 with Length 6 therefore
    // ends at 10, where the next one starts.
    for (UINTN Offset = Group + LEGACY_GROUP_HEADER_SIZE; Offset + sizeof(UINT16) <= Group + 4 + Length;
         Offset += sizeof(UINT16)) {
      // An entry with a nonzero high byte gets the marker: 0x0102 is replaced, while 0x0002 stays.
      if (ReadUnaligned16(Entry->Buffer + Offset) >= 0x100) {
        WriteUnaligned16(Entry->Buffer + Offset, Marker);
      }
    }
    Group += Length + 4;
  }
}

//
// The default legacy order.
//
BOOLEAN IsUsbDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // Validity is checked before the walk, which depends on sound node lengths and an end node to
  // stop.
  if (Path == NULL || !IsDevicePathValid(Path, 0)) {
    return FALSE;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = NextDevicePathNode(Node)) {
    UINT8 SubType = DevicePathSubType(Node);
    // One USB node anywhere in the path is enough, whatever controller nodes precede it.
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
        (SubType == MSG_USB_DP || SubType == MSG_USB_CLASS_DP || SubType == MSG_USB_WWID_DP)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Whether the first device of the group is a USB device; FALSE also when
// the group is empty or its BBS index lies outside the table.
BOOLEAN FirstDeviceIsUsb(const UINT8 *Group, UINTN Length, const BBS_TABLE *BbsTable, UINTN BbsCount) {
  // Two bytes of length and two for one device make 4; anything less is a group without devices.
  if (Length < 4) {
    return FALSE;
  }
  // Only the low byte of the first entry is read, so both 0x0003 and 0x0103 lead to BBS index 3.
  UINTN BbsIndex = Group[LEGACY_GROUP_HEADER_SIZE];
  if (BbsTable == NULL || BbsIndex >= BbsCount) {
    return FALSE;
  }
  EFI_HANDLE Handle = BbsDeviceHandle(&BbsTable[BbsIndex]);
  return Handle != NULL && IsUsbDevicePath(DevicePathFromHandle(Handle));
}

}  // namespace

// The pointer stays valid until the cache is freed, rebuilt or enlarged by GrowVariableCache; it
// must not be kept across such a call.
VARIABLE_CACHE_ENTRY *GetCacheEntry(const VARIABLE_CACHE *Cache, UINT32 Index) {
  if (Cache == NULL || Cache->Entries == NULL || Index >= Cache->Count) {
    return NULL;
  }
  return &Cache->Entries[Index];
}

// Chooses between the runtime variable services and the config routing for both reading and
// writing, so the two directions always use the same path. A NULL record is decided by the index
// alone.
BOOLEAN IsDirectVariable(UINT32 Index, const VARIABLE_RECORD *Record) {
  if (Record != NULL && (Record->Kind & VARIABLE_KIND_EFI_VARSTORE) != 0) {
    return TRUE;
  }
  return (Index >= 1 && Index <= 15) || (Index >= 22 && Index <= 25) || (Index >= 47 && Index <= 54);
}

VOID *ReadVariableByIndex(UINT32 Index, UINTN *Size) {
  *Size = 0;
  VARIABLE_RECORD *Record = GetVariableRecord(Index);
  if (Record == NULL) {
    return NULL;
  }
  NormalizedAttributes(Record);
  // GetCachedVariable takes Size as a limit, so the zero stored in it above is what asks for the
  // whole value.
  if ((Record->Kind & VARIABLE_KIND_CACHE_ONLY) != 0) {
    return GetCachedVariable(Index, Size);
  }
  if (IsDirectVariable(Index, Record)) {
    return ReadVariableCopy(Record->Name, &Record->Guid, NULL, Size);
  }
  UINT8 *Buffer = NULL;
  // The buffer is released on each failing path, including one where the extraction reported an
  // error after allocating.
  if (Record->Size == 0 || EFI_ERROR(ExtractVarstoreConfig(Record, &Buffer, 0, Record->Size)) || Buffer == NULL) {
    FreePool(Buffer);
    return NULL;
  }
  *Size = Record->Size;
  return Buffer;
}

EFI_STATUS WriteVariableByIndex(UINT32 Index, const VOID *Buffer, UINTN Size) {
  VARIABLE_RECORD *Record = GetVariableRecord(Index);
  if (Buffer == NULL || Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // For a variable of the never-written kind storage is skipped, but the reload below still takes
  // place.
  if ((Record->Kind & VARIABLE_KIND_NEVER_WRITTEN) == 0) {
    EFI_STATUS Status;
    if (IsDirectVariable(Index, Record)) {
      Status = gRT->SetVariable(Record->Name, &Record->Guid, NormalizedAttributes(Record), Size,
                                const_cast<VOID *>(Buffer));
    } else {
      Status = RouteVarstoreConfig(Record, static_cast<const UINT8 *>(Buffer), Size);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The cache entry is read again rather than filled from Buffer, so it shows what storage
  // returns. Its old buffer is freed on the way.
  return ReloadVariable(Index);
}

EFI_STATUS CopyCacheBytes(BOOLEAN Write, VARIABLE_CACHE *Cache, UINT32 Index, UINTN Offset, UINTN Width,
                          VOID *Buffer) {
  // The last test keeps Offset + Width from wrapping, on which the bounds checks below rely.
  if (Index >= GetVariableCount() || Buffer == NULL || Width == 0 || Offset > MAX_UINTN - Width) {
    return EFI_INVALID_PARAMETER;
  }
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(Cache, Index);
  if (Entry == NULL) {
    // A cache not built yet is told apart from an index that lies outside a built one.
    return Cache == NULL || Cache->Entries == NULL ? EFI_NOT_READY : EFI_INVALID_PARAMETER;
  }
  UINTN End = Offset + Width;
  if (!Write) {
    // Bytes the value does not hold read as zeros.
    ZeroMem(Buffer, Width);
  }
  // The first write to an empty entry does not fetch the stored value. Two bytes at offset 4 make
  // a 6-byte entry whose first four bytes are zero.
  if (Write && Entry->Buffer == NULL) {
    Entry->Buffer = static_cast<UINT8 *>(AllocateZeroPool(End));
    if (Entry->Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry->Size = End;
  }
  // A read of an empty entry loads the variable from storage and keeps it, so later reads are
  // served from memory. This also holds for the default caches.
  if (!HasValue(Entry)) {
    UINTN Size = 0;
    VOID *Stored = ReadVariableByIndex(Index, &Size);
    if (Stored == NULL) {
      return EFI_INVALID_PARAMETER;
    }
    TakeBuffer(Entry, Stored, Size);
  }
  // Writing past the end lengthens the value, and the gap between the old end and Offset is filled
  // with zeros.
  if (Write && Entry->Size < End) {
    UINT8 *Grown = static_cast<UINT8 *>(ReallocatePoolZeroed(Entry->Buffer, Entry->Size, End));
    if (Grown == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry->Buffer = Grown;
    Entry->Size = End;
  }
  if (Write) {
    CopyMem(Entry->Buffer + Offset, Buffer, Width);
  } else if (Offset < Entry->Size) {
    // Reading 4 bytes at offset 2 of a 3-byte value copies 1 byte; the other 3 keep the zeros set
    // above.
    UINTN Available = Entry->Size - Offset;
    CopyMem(Buffer, Entry->Buffer + Offset, Width < Available ? Width : Available);
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetVariableValue(UINT32 Index, UINTN Offset, UINTN Width, VOID *Buffer, BOOLEAN FromDefaults) {
  // Before the current cache exists, reads are answered from the standard defaults even when the
  // caller did not ask for them.
  VARIABLE_CACHE *Cache = FromDefaults || gCurrentValues.Entries == NULL ? &gStandardDefaults : &gCurrentValues;
  if (Cache->Entries == NULL || GetVariableCount() == 0) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = CopyCacheBytes(FALSE, Cache, Index, Offset, Width, Buffer);
  if (Index == ENGINE_VARIABLE_LANGUAGE && !EFI_ERROR(Status)) {
    ConvertLanguageForRead(GetCacheEntry(Cache, Index), Width, Buffer);
  }
  return Status;
}

EFI_STATUS SetVariableValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID *Buffer) {
  CONVERTED_WRITE Write = {};
  EFI_STATUS Status = WriteConvertedValue(Index, Offset, Width, Buffer, &Write);
  // The converted bytes are already copied into the cache by now, and a failed write may have left
  // a buffer here too.
  FreePool(Write.Owned);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The language goes to storage at once; for the other indexes the change stays in the cache
  // until someone writes it out.
  if (Index == ENGINE_VARIABLE_LANGUAGE) {
    // A copy: the write reloads the entry from storage.
    UINTN Size = 0;
    VOID *Value = GetCachedVariable(Index, &Size);
    Status = Value != NULL ? WriteVariableByIndex(Index, Value, Size) : EFI_OUT_OF_RESOURCES;
    FreePool(Value);
  }
  // Runs even if storing the language failed, because the cached value has changed by then. The
  // returned status still tells of the failure.
  if (!IsQuietIndex(Index)) {
    DispatchValueSet();
    gValueWritten = TRUE;
  }
  return Status;
}

// Changes the cache and nothing else: no hook, no gValueWritten, and a language is not written to
// storage either.
EFI_STATUS SetVariableValueQuiet(UINT32 Index, UINTN Offset, UINTN Width, const VOID *Buffer) {
  CONVERTED_WRITE Write = {};
  EFI_STATUS Status = WriteConvertedValue(Index, Offset, Width, Buffer, &Write);
  FreePool(Write.Owned);
  return Status;
}

VOID *GetCachedVariable(UINT32 Index, UINTN *Size) {
  // Size is a limit on entry and the copied length on return. With 4 passed in, a 10-byte value
  // gives its first 4 bytes; 0 asks for all of it. The caller frees the copy.
  UINTN Wanted = *Size;
  *Size = 0;
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
  if (Entry == NULL || !HasValue(Entry)) {
    return NULL;
  }
  UINTN Length = Wanted != 0 && Wanted < Entry->Size ? Wanted : Entry->Size;
  VOID *Copy = AllocateCopyPool(Length, Entry->Buffer);
  if (Copy != NULL) {
    *Size = Length;
  }
  return Copy;
}

VOID *GetVariableCachedOrStored(UINT32 Index, UINTN *Size) {
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
  if (Index < GetVariableCount() && Entry != NULL && HasValue(Entry)) {
    *Size = 0;
    return GetCachedVariable(Index, Size);
  }
  // The value read here belongs to the caller and is not put into the cache, unlike a read through
  // CopyCacheBytes.
  return ReadVariableByIndex(Index, Size);
}

EFI_STATUS ReloadVariable(UINT32 Index) {
  if (gCurrentValues.Entries == NULL) {
    // Building the cache reads every variable, so a first reload costs far more than later ones.
    EFI_STATUS Status = BuildVariableCache(&gCurrentValues);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
  if (Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ReloadCacheEntry(Entry, Index);
  return EFI_SUCCESS;
}

VOID ReloadCacheEntry(VARIABLE_CACHE_ENTRY *Entry, UINT32 Index) {
  if (Entry == NULL) {
    return;
  }
  UINTN Size = 0;
  VOID *Stored = ReadVariableByIndex(Index, &Size);
  // If storage has no value, the entry keeps what it had instead of becoming empty.
  if (Stored != NULL) {
    TakeBuffer(Entry, Stored, Size);
  }
}

// Returns the first match. Index is optional and stays untouched when nothing is found.
VARIABLE_RECORD *FindResetFlagVariable(UINT32 *Index) {
  for (UINT32 Candidate = 0; Candidate < GetVariableCount(); Candidate++) {
    VARIABLE_RECORD *Record = GetVariableRecord(Candidate);
    if (Record->VarStoreId == VARIABLE_RESET_FLAG_VARSTORE_ID) {
      if (Index != NULL) {
        *Index = Candidate;
      }
      return Record;
    }
  }
  return NULL;
}

EFI_STATUS FindVariableByVarstoreId(UINT32 VarStoreId, EFI_HII_HANDLE Handle, UINT32 *Index) {
  for (UINT32 Candidate = 0; Candidate < GetVariableCount(); Candidate++) {
    VARIABLE_RECORD *Record = GetVariableRecord(Candidate);
    // The varstore id alone is not enough, since different form packages may use the same id.
    if (Record->VarStoreId == VarStoreId && Record->HiiHandle == reinterpret_cast<UINT64>(Handle)) {
      *Index = Candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS BuildVariableCache(VARIABLE_CACHE *Cache) {
  UINT32 Count = GetVariableCount();
  if (Cache == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == 0) {
    return EFI_NOT_READY;
  }
  // Must come before AllocateCache below, which releases Cache, and Cache may be gCurrentValues.
  CaptureDynamicPageCount();

  // A snapshot of the right size is reused only in states after POST_STATE_SETUP; otherwise
  // storage is read again. It is filled before Cache is released, because cache-only variables are
  // read out of gCurrentValues.
  if (gLoadedValues.Entries == NULL || gLoadedValues.Count != Count || gPostState <= POST_STATE_SETUP) {
    FreeLoadedSnapshot();
    if (EFI_ERROR(AllocateCache(&gLoadedValues, Count))) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINT32 Index = 0; Index < Count; Index++) {
      UINTN Size = 0;
      VOID *Stored = ReadVariableByIndex(Index, &Size);
      gLoadedValues.Entries[Index].Buffer = static_cast<UINT8 *>(Stored);
      gLoadedValues.Entries[Index].Size = Stored != NULL ? Size : 0;
    }
  }

  EFI_STATUS Status = AllocateCache(Cache, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    VARIABLE_CACHE_ENTRY *Loaded = &gLoadedValues.Entries[Index];
    if (!HasValue(Loaded)) {
      continue;
    }
    if (Index == ENGINE_VARIABLE_DYNAMIC_PAGE_COUNT && mHaveDynamicPageCount && Loaded->Size >= sizeof(UINT16)) {
      // The count is laid over the snapshot itself, so the copy made next and copies made later
      // both carry it.
      WriteUnaligned16(Loaded->Buffer, mDynamicPageCount);
    }
    Cache->Entries[Index].Buffer = static_cast<UINT8 *>(AllocateCopyPool(Loaded->Size, Loaded->Buffer));
    if (Cache->Entries[Index].Buffer == NULL) {
      // One failed copy leaves that entry empty and the loop goes on, so the caller gets an error
      // together with a partly filled cache.
      Status = EFI_OUT_OF_RESOURCES;
      continue;
    }
    Cache->Entries[Index].Size = Loaded->Size;
  }
  return Status;
}

VOID FreeLoadedSnapshot(VOID) { FreeVariableCache(&gLoadedValues); }

// The structure itself stays and is left empty, so the same cache can be built again or freed
// twice.
VOID FreeVariableCache(VARIABLE_CACHE *Cache) {
  if (Cache == NULL) {
    return;
  }
  for (UINTN Index = 0; Cache->Entries != NULL && Index < Cache->Count; Index++) {
    ClearEntry(&Cache->Entries[Index]);
  }
  FreeAndClear(&Cache->Entries);
  Cache->Count = 0;
}

VOID FreeAllVariableCaches(VOID) {
  FreeVariableCache(&gCurrentValues);
  FreeVariableCache(&gLoadedValues);
  FreeVariableCache(&gStandardDefaults);
  FreeVariableCache(&gManufacturingDefaults);
  // Without this, a cache built later would get the page count of the one freed here.
  mHaveDynamicPageCount = FALSE;
}

EFI_STATUS ReloadVariableCache(const VARIABLE_CACHE *Template) {
  if (gCurrentValues.Entries != NULL) {
    // The count is captured while the cache still exists. Freeing the snapshot afterwards forces
    // BuildVariableCache to read storage again, whatever the state.
    CaptureDynamicPageCount();
    FreeLoadedSnapshot();
    FreeVariableCache(&gCurrentValues);
  }
  EFI_STATUS Status = BuildVariableCache(&gCurrentValues);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT32 Index = 0; Index < gCurrentValues.Count; Index++) {
    VARIABLE_CACHE_ENTRY *Entry = &gCurrentValues.Entries[Index];
    const VARIABLE_CACHE_ENTRY *Fallback = GetCacheEntry(Template, Index);
    // The template fills only variables that storage did not provide, and a NULL template fills
    // none.
    if (HasValue(Entry) || Fallback == NULL || !HasValue(Fallback)) {
      continue;
    }
    Entry->Buffer = static_cast<UINT8 *>(AllocateCopyPool(Fallback->Size, Fallback->Buffer));
    if (Entry->Buffer == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      continue;
    }
    Entry->Size = Fallback->Size;
  }

  // Masking comes after the template values are in, so they are masked too. It touches only the
  // working cache; the snapshot keeps the real option numbers.
  for (UINT32 Index = 0; Index < gCurrentValues.Count; Index++) {
    VARIABLE_CACHE_ENTRY *Entry = &gCurrentValues.Entries[Index];
    if (!HasValue(Entry)) {
      continue;
    }
    if (Index == ENGINE_VARIABLE_BOOT_ORDER) {
      MaskInactiveOrderEntries(Entry, gSetupTables.BootOptions, gSetupTables.BootOptionCount,
                               gSetupTables.BootOrderDisabledMarker);
    } else if (Index == ENGINE_VARIABLE_DRIVER_ORDER) {
      MaskInactiveOrderEntries(Entry, gSetupTables.DriverOptions, gSetupTables.DriverOptionCount,
                               gSetupTables.DriverOrderDisabledMarker);
    } else if (Index == ENGINE_VARIABLE_LEGACY_ORDER) {
      MaskDisabledLegacyEntries(Entry, gSetupTables.BootOrderDisabledMarker);
    }
  }
  return Status;
}

EFI_STATUS PrepareDefaults(VOID) {
  // A failure is kept for the return value, and the steps below still run on whatever caches
  // exist.
  EFI_STATUS Status = LoadDefaultCaches();

  const UINT32 OrderIndexes[] = {ENGINE_VARIABLE_BOOT_ORDER, ENGINE_VARIABLE_LEGACY_ORDER,
                                 ENGINE_VARIABLE_DRIVER_ORDER};
  // Orders from the default images are dropped. The standard set gets its orders from separate
  // variables below, while the manufacturing set is left without them.
  for (UINT32 Index : OrderIndexes) {
    if (VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gStandardDefaults, Index)) {
      ClearEntry(Entry);
    }
    if (VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gManufacturingDefaults, Index)) {
      ClearEntry(Entry);
    }
  }

  FreeAndClear(&gSetupTables.LanguageAsLoaded);
  gSetupTables.LanguageAsLoaded =
      static_cast<UINT8 *>(ReadVariableByIndex(ENGINE_VARIABLE_LANGUAGE, &gSetupTables.LanguageAsLoadedSize));

  UINTN Size = 0;
  // Without a stored default order the entry stays empty, and a later read through CopyCacheBytes
  // fills it with the order currently stored.
  if (VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gStandardDefaults, ENGINE_VARIABLE_BOOT_ORDER)) {
    if (VOID *Value = ReadVariableCopy(u"DefaultBootOrder", &gDefaultBootOrderGuid, NULL, &Size)) {
      TakeBuffer(Entry, Value, Size);
    }
  }
  if (VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gStandardDefaults, ENGINE_VARIABLE_DRIVER_ORDER)) {
    if (VOID *Value = ReadVariableCopy(u"DefaultDriverOrder", &gDefaultDriverOrderGuid, NULL, &Size)) {
      TakeBuffer(Entry, Value, Size);
    }
  }
  if (VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gStandardDefaults, ENGINE_VARIABLE_LEGACY_ORDER)) {
    UINT8 *Default =
        static_cast<UINT8 *>(ReadVariableCopy(u"DefaultLegacyDevOrder", &gDefaultLegacyDevOrderGuid, NULL, &Size));
    if (Default != NULL) {
      UINT8 *Matched = MatchDefaultLegacyDevOrder(Default, Size);
      if (Matched != NULL) {
        // MatchDefaultLegacyDevOrder returns a buffer as large as its input, so Size holds for the
        // matched order too.
        TakeBuffer(Entry, Matched, Size);
      }
      FreePool(Default);
    }
  }

  // Comes last, so that the hook sees the caches with their order entries in place.
  DispatchDefaultCachesBuilt();
  return Status;
}

// Arranges the default groups in the sequence of the stored groups: if storage lists type 2 before
// type 1 and the default has them the other way round, the result holds the default's type 2 group
// first. The caller frees it.
UINT8 *MatchDefaultLegacyDevOrder(const UINT8 *Default, UINTN Size) {
  UINTN BbsCount = 0;
  BBS_TABLE *BbsTable = NULL;
  if (Default == NULL || Size == 0 || EFI_ERROR(GetBbsTable(&BbsCount, &BbsTable))) {
    return NULL;
  }
  UINTN StoredSize = 0;
  UINT8 *Stored = static_cast<UINT8 *>(ReadVariableCopy(u"LegacyDevOrder", &gLegacyDevOrderGuid, NULL, &StoredSize));
  // Both orders are walked with the one Size, so they must be equally long.
  if (Stored == NULL || StoredSize != Size) {
    FreePool(Stored);
    return NULL;
  }
  UINT8 *Result = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Result == NULL) {
    FreePool(Stored);
    return NULL;
  }

  UINTN Filled = 0;
  BOOLEAN Broken = FALSE;
  for (UINTN Group = 0; Group < Size && !Broken;) {
    UINTN Length = LegacyGroupLength(Stored, Size, Group);
    // A malformed stored group ends the matching and leaves the result short, which the size check
    // after the loop deals with.
    if (Length == 0) {
      break;
    }
    UINT32 Type = ReadUnaligned32(Stored + Group);
    BOOLEAN StoredUsb = FirstDeviceIsUsb(Stored + Group, Length, BbsTable, BbsCount);
    for (UINTN Candidate = 0; Candidate < Size;) {
      UINTN CandidateLength = LegacyGroupLength(Default, Size, Candidate);
      if (CandidateLength == 0) {
        Broken = TRUE;
        break;
      }
      // The type decides, except for hard disks: there may be one group for USB disks and one for
      // others, so the first device must agree as well.
      if (ReadUnaligned32(Default + Candidate) == Type &&
          (Type != BBS_DEVICE_TYPE_HARDDISK ||
           FirstDeviceIsUsb(Default + Candidate, CandidateLength, BbsTable, BbsCount) == StoredUsb)) {
        UINTN Copy = CandidateLength + 4;
        // A default group is not marked as used, so two stored groups can both copy it. The limit
        // keeps the total within Size.
        if (Copy > Size - Filled) {
          Copy = Size - Filled;
        }
        CopyMem(Result + Filled, Default + Candidate, Copy);
        Filled += Copy;
        break;
      }
      Candidate += CandidateLength + 4;
    }
    Group += Length + 4;
  }

  // A malformed default gives no result at all. If the matched groups do not fill the buffer, for
  // instance because a type is missing in the default, the stored order is returned whole.
  if (Broken) {
    FreeAndClear(&Result);
  } else if (Filled < Size) {
    CopyMem(Result, Stored, Size);
  }
  FreePool(Stored);
  return Result;
}

EFI_STATUS SaveUserDefaults(VOID) {
  UINT32 Count = GetVariableCount();
  if (gCurrentValues.Entries == NULL || Count == 0) {
    return EFI_NOT_READY;
  }
  // The earlier image is cleared first; otherwise each save would pack the previous one into the
  // new one.
  if (VARIABLE_CACHE_ENTRY *Own = GetCacheEntry(&gCurrentValues, ENGINE_VARIABLE_USER_DEFAULTS)) {
    ClearEntry(Own);
  }

  BOOLEAN LeftOut = FALSE;
  UINTN ImageSize = sizeof(UINT32);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
    if (IsLeftOutOfUserDefaults(Index) || Entry == NULL) {
      continue;
    }
    // The header's size field has 16 bits, so a larger value is skipped here and reported at the
    // end.
    if (Entry->Size > MAX_UINT16) {
      LeftOut = TRUE;
      continue;
    }
    ImageSize += sizeof(USER_DEFAULTS_ENTRY) + Entry->Size;
  }
  UINT8 *Image = static_cast<UINT8 *>(AllocateZeroPool(ImageSize));
  if (Image == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  UINT32 Saved = 0;
  UINTN Offset = sizeof(UINT32);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const VARIABLE_CACHE_ENTRY *Entry = GetCacheEntry(&gCurrentValues, Index);
    // The conditions must stay the same as in the first pass, as ImageSize was computed from them.
    if (IsLeftOutOfUserDefaults(Index) || Entry == NULL || Entry->Size > MAX_UINT16) {
      continue;
    }
    const VARIABLE_RECORD *Record = GetVariableRecord(Index);
    USER_DEFAULTS_ENTRY Header = {};
    Header.VariableIndex = Index;
    Header.Size = static_cast<UINT16>(Entry->Size);
    CopyGuid(&Header.Guid, &Record->Guid);
    // The header starts zeroed, so the characters after a short name are zeros in the image.
    CopyMem(Header.Name, Record->Name, StrnLenS(Record->Name, VARIABLE_NAME_CHARS) * sizeof(CHAR16));
    CopyMem(Image + Offset, &Header, sizeof(Header));
    // A variable without a value still gets a header, with size 0; RestoreUserDefaults steps over
    // it.
    if (HasValue(Entry)) {
      CopyMem(Image + Offset + sizeof(Header), Entry->Buffer, Entry->Size);
    }
    Offset += sizeof(Header) + Entry->Size;
    Saved++;
  }
  WriteUnaligned32(Image, Saved);

  EFI_STATUS Status = WriteVariableByIndex(ENGINE_VARIABLE_USER_DEFAULTS, Image, ImageSize);
  FreePool(Image);
  if (!EFI_ERROR(Status) && LeftOut) {
    // The image has been stored, but at least one value was too large to be in it.
    return EFI_BAD_BUFFER_SIZE;
  }
  return Status;
}

namespace {

// Names are compared up to the terminator. A name that fills all VARIABLE_NAME_CHARS has none and
// matches when the loop runs out.
BOOLEAN RecordMatches(const VARIABLE_RECORD *Record, const USER_DEFAULTS_ENTRY *Saved) {
  if (!CompareGuid(&Record->Guid, &Saved->Guid)) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < VARIABLE_NAME_CHARS; Index++) {
    if (Record->Name[Index] != Saved->Name[Index]) {
      return FALSE;
    }
    if (Record->Name[Index] == 0) {
      return TRUE;
    }
  }
  return TRUE;
}

// The index a saved value goes back to: its own when that variable still
// matches, else the first variable of the same size, GUID and name.
BOOLEAN FindSavedVariable(const USER_DEFAULTS_ENTRY *Saved, UINT32 *Index) {
  const VARIABLE_RECORD *Own = GetVariableRecord(Saved->VariableIndex);
  const VARIABLE_CACHE_ENTRY *OwnEntry = GetCacheEntry(&gCurrentValues, Saved->VariableIndex);
  // The original index is tested against the size in the cache, while the search below compares
  // the size in the record, so it also finds variables whose index has moved.
  if (Own != NULL && OwnEntry != NULL && OwnEntry->Size == Saved->Size && RecordMatches(Own, Saved)) {
    *Index = Saved->VariableIndex;
    return TRUE;
  }
  for (UINT32 Candidate = 0; Candidate < GetVariableCount(); Candidate++) {
    const VARIABLE_RECORD *Record = GetVariableRecord(Candidate);
    if (Record->Size == Saved->Size && RecordMatches(Record, Saved)) {
      *Index = Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

VOID RestoreUserDefaults(VOID) {
  // A copy: restoring a value may move the cache entries around.
  UINTN Size = 0;
  UINT8 *Image = static_cast<UINT8 *>(GetCachedVariable(ENGINE_VARIABLE_USER_DEFAULTS, &Size));
  if (Image == NULL) {
    return;
  }
  if (Size >= sizeof(UINT32)) {
    UINT32 Count = ReadUnaligned32(Image);
    UINTN Offset = sizeof(UINT32);
    for (UINT32 Number = 0; Number < Count; Number++) {
      // Offset advances only over bytes checked to be present, so it never exceeds Size and the
      // subtraction cannot wrap. A truncated image restores the entries before the cut.
      if (Size - Offset < sizeof(USER_DEFAULTS_ENTRY)) {
        break;
      }
      USER_DEFAULTS_ENTRY Saved;
      CopyMem(&Saved, Image + Offset, sizeof(Saved));
      if (Size - Offset - sizeof(Saved) < Saved.Size) {
        break;
      }
      UINT32 Index = 0;
      if (Saved.Size != 0 && FindSavedVariable(&Saved, &Index)) {
        // Goes directly into the working cache, past the language and order conversions, because
        // the image holds values in their stored form. Nothing is written to storage here.
        CopyCacheBytes(TRUE, &gCurrentValues, Index, 0, Saved.Size, Image + Offset + sizeof(Saved));
      }
      // Also advances past a value that found no variable, so the following entries are still read
      // correctly.
      Offset += sizeof(Saved) + Saved.Size;
    }
  }
  FreePool(Image);
  // Runs even when no entry could be restored; only a missing image returns earlier.
  DispatchCacheCreated();
  gSettingsChanged = TRUE;
}

// A cache not built yet is left alone with success, and a cache is never made smaller. Growing may
// move the array, which invalidates entry pointers; the new entries are zero and thus have no
// value.
EFI_STATUS GrowVariableCache(VARIABLE_CACHE *Cache, UINTN Count) {
  if (Cache->Entries == NULL || Cache->Count >= Count) {
    return EFI_SUCCESS;
  }
  auto *Grown = static_cast<VARIABLE_CACHE_ENTRY *>(ReallocatePoolZeroed(
      Cache->Entries, Cache->Count * sizeof(VARIABLE_CACHE_ENTRY), Count * sizeof(VARIABLE_CACHE_ENTRY)));
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Cache->Entries = Grown;
  Cache->Count = Count;
  return EFI_SUCCESS;
}
