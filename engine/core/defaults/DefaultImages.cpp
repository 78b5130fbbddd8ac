/*
 * Builds the caches of standard and manufacturing default values, and runs the setup entry
 * sequence. LoadDefaultCaches lays three layers in a fixed order, each over the one before: stored
 * variables, the controls' built-in defaults, then the named defaults images, so an image has the
 * last word. DefaultedQuestion picks the controls that take part and WriteControlDefaults writes
 * their bytes, both there and in ApplyPageDefaults, which brings existing caches up to date for
 * one page. LoadVariableDefault copies data out of an image, so the image can be freed once the
 * overlay is done.
 */
#include "engine/core/defaults/DefaultImages.h"

#include "engine/core/util/EngineUtil.h"
#include "engine/forms/DriverCallbacks.h"
#include "engine/forms/ifr/FormsetParser.h"
#include "engine/forms/ifr/QuestionHelpers.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

UINT32 gCurrentPageIndex;

namespace {

// Controls whose built-in defaults feed the default caches: not the
// language and the two orders, which have defaults of their own.
const UINT8 *DefaultedQuestion(const CONTROL_RECORD *Control) {
  // A control of width 0 has no bytes to write, so it is left out along with the three excluded
  // variables.
  if (Control == NULL || Control->Width == 0 || Control->VariableIndex == ENGINE_VARIABLE_LANGUAGE ||
      Control->VariableIndex == ENGINE_VARIABLE_BOOT_ORDER || Control->VariableIndex == ENGINE_VARIABLE_LEGACY_ORDER) {
    return NULL;
  }
  const UINT8 *Opcode = reinterpret_cast<const UINT8 *>(Control->Opcode);
  return IfrIsQuestionOpcode(Opcode) ? Opcode : NULL;
}

VOID WriteControlDefaults(CONTROL_RECORD *Control, const UINT8 *Opcode, BOOLEAN AlsoCurrent) {
  UINTN Offset = IfrGetVarOffset(Opcode, Control->HiiHandle);
  CopyCacheBytes(TRUE, &gManufacturingDefaults, Control->VariableIndex, Offset, Control->Width,
                 ControlManufacturingDefault(Control));
  CopyCacheBytes(TRUE, &gStandardDefaults, Control->VariableIndex, Offset, Control->Width,
                 ControlStandardDefault(Control));
  // The current value takes the standard default, not the manufacturing one, at the same offset
  // and width as in the default caches.
  if (AlsoCurrent) {
    CopyCacheBytes(TRUE, &gCurrentValues, Control->VariableIndex, Offset, Control->Width,
                   ControlStandardDefault(Control));
  }
}

// The old contents are released first, so the caches can be built again. The new entries are
// zeroed: a NULL Buffer with Size 0 is how later steps recognise a variable that has no value yet.
EFI_STATUS AllocateDefaultCache(VARIABLE_CACHE *Cache, UINTN Count) {
  FreeVariableCache(Cache);
  Cache->Entries = static_cast<VARIABLE_CACHE_ENTRY *>(AllocateZeroPool(Count * sizeof(VARIABLE_CACHE_ENTRY)));
  if (Cache->Entries == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Cache->Count = Count;
  return EFI_SUCCESS;
}

VOID LoadDefaultsImage(const CHAR16 *Name, VARIABLE_CACHE *Cache) {
  UINTN Size = 0;
  VOID *Image = ReadVariableCopy(Name, &gDefaultsImageGuid, NULL, &Size);
  // Without an image the cache keeps the values it already has.
  if (Image == NULL) {
    return;
  }
  NVAR_STORE_INFO Store;
  InitNvarStore(&Store, Image, Size, 0);
  for (UINT32 Index = 0; Index < Cache->Count; Index++) {
    LoadVariableDefault(Index, &Store, &Cache->Entries[Index]);
  }
  FreePool(Image);
}

}  // namespace

VOID LoadVariableDefault(UINT32 Index, const NVAR_STORE_INFO *Store, VARIABLE_CACHE_ENTRY *Entry) {
  const VARIABLE_RECORD *Record = GetVariableRecord(Index);
  if (Record == NULL || Entry == NULL) {
    return;
  }
  UINTN Size = 0;
  // Asking with Size 0 and no buffer only fetches the size: a variable with data answers
  // EFI_BUFFER_TOO_SMALL. A missing variable or an empty one leaves the entry untouched.
  if (GetVariableFromNvarStore(Record->Name, &Record->Guid, NULL, &Size, NULL, Store) != EFI_BUFFER_TOO_SMALL ||
      Size == 0) {
    return;
  }
  UINT8 *Data = static_cast<UINT8 *>(AllocateZeroPool(Size));
  if (Data == NULL) {
    return;
  }
  if (EFI_ERROR(GetVariableFromNvarStore(Record->Name, &Record->Guid, NULL, &Size, Data, Store))) {
    FreePool(Data);
    return;
  }
  if (Index == ENGINE_VARIABLE_PASSWORDS) {
    // Loading defaults never installs or changes a password: the password
    // bytes stay what the entry holds, and zero where it holds none.
    for (UINTN Offset = 0; Offset < PASSWORD_RECORD_PASSWORDS_SIZE && Offset < Size; Offset++) {
      Data[Offset] = Entry->Buffer != NULL && Offset < Entry->Size ? Entry->Buffer[Offset] : 0;
    }
  }
  // An entry shorter than the image's data is replaced and takes ownership of Data. A longer one
  // keeps its size and its tail: with 100 bytes cached and 60 in the image, bytes 60 to 99 stay as
  // they were.
  if (Entry->Buffer == NULL || Entry->Size < Size) {
    FreePool(Entry->Buffer);
    Entry->Buffer = Data;
    Entry->Size = Size;
  } else {
    CopyMem(Entry->Buffer, Data, Size);
    FreePool(Data);
  }
}

EFI_STATUS LoadDefaultCaches(VOID) {
  UINT32 Count = GetVariableCount();
  if (Count == 0) {
    return EFI_NOT_READY;
  }
  // If either allocation fails both caches are released, so a filled cache is never left beside an
  // absent one.
  if (EFI_ERROR(AllocateDefaultCache(&gManufacturingDefaults, Count)) ||
      EFI_ERROR(AllocateDefaultCache(&gStandardDefaults, Count))) {
    FreeVariableCache(&gManufacturingDefaults);
    FreeVariableCache(&gStandardDefaults);
    return EFI_OUT_OF_RESOURCES;
  }

  // The stored values go in first, as the base for the overlays. The manufacturing cache gets its
  // own copy because the two caches diverge from here on and each entry owns its buffer. A failed
  // copy leaves that entry empty and does not stop the build.
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINTN Size = 0;
    VARIABLE_CACHE_ENTRY *Standard = &gStandardDefaults.Entries[Index];
    Standard->Buffer = static_cast<UINT8 *>(ReadVariableByIndex(Index, &Size));
    Standard->Size = Standard->Buffer != NULL ? Size : 0;
    if (Standard->Size == 0) {
      continue;
    }
    VARIABLE_CACHE_ENTRY *Manufacturing = &gManufacturingDefaults.Entries[Index];
    Manufacturing->Buffer = static_cast<UINT8 *>(AllocateCopyPool(Standard->Size, Standard->Buffer));
    Manufacturing->Size = Manufacturing->Buffer != NULL ? Standard->Size : 0;
  }

  for (UINT32 PageIndex = 0; PageIndex < GetPageCount(); PageIndex++) {
    PAGE_RECORD *Page = GetPageRecord(PageIndex);
    if (Page->HiiHandle == 0) {
      continue;
    }
    // This has to be set before the page's controls are handled, as the question helpers called
    // below depend on it.
    gCurrentPageIndex = PageIndex;
    for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
      CONTROL_RECORD *Control = GetPageControl(Page, Position);
      if (const UINT8 *Opcode = DefaultedQuestion(Control)) {
        WriteControlDefaults(Control, Opcode, FALSE);
      }
    }
  }

  // The images must come after the controls: if a control's built-in default is 1 and the image
  // holds 2 for the same byte, the cache ends with 2.
  LoadDefaultsImage(u"StdDefaults", &gStandardDefaults);
  LoadDefaultsImage(u"MfgDefaults", &gManufacturingDefaults);
  return EFI_SUCCESS;
}

VOID ApplyPageDefaults(const PAGE_RECORD *Page, UINT32 Threshold) {
  if (Page == NULL) {
    return;
  }
  for (UINT32 Position = 0; Position < Page->ControlCount; Position++) {
    CONTROL_RECORD *Control = GetPageControl(Page, Position);
    if (const UINT8 *Opcode = DefaultedQuestion(Control)) {
      // The comparison is strict: with a Threshold of 7, variable 8 also gets its current value
      // set, while variable 7 changes in the default caches only.
      WriteControlDefaults(Control, Opcode, Control->VariableIndex > Threshold);
    }
  }
}

// A step runs only if the ones before it succeeded, and the first error is returned before the
// password record is looked at.
EFI_STATUS CreateEngineSetupVariable(VOID) {
  EFI_STATUS Status = ParseAllFormsets();
  if (!EFI_ERROR(Status)) {
    Status = CallAllControlCallbacks(ENGINE_ACTION_FORM_OPEN);
  }
  if (!EFI_ERROR(Status)) {
    Status = PrepareDefaults();
  }
  if (!EFI_ERROR(Status)) {
    Status = ReloadVariableCache(&gStandardDefaults);
  }
  if (!EFI_ERROR(Status)) {
    Status = CallAllControlCallbacks(ENGINE_ACTION_RETRIEVE);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The stored value is read only to learn its size. A record that is already long enough is left
  // as it is.
  UINTN StoredSize = 0;
  VOID *Stored = ReadVariableByIndex(ENGINE_VARIABLE_PASSWORDS, &StoredSize);
  FreePool(Stored);
  if (StoredSize < PASSWORD_RECORD_SIZE) {
    // The record starts as zeros, so whatever a shorter cached value does not cover is written as
    // zero.
    UINT8 Record[PASSWORD_RECORD_SIZE] = {};
    // The cached value may be longer than the record: take its start only.
    UINTN CachedSize = PASSWORD_RECORD_SIZE;
    if (VOID *Cached = GetCachedVariable(ENGINE_VARIABLE_PASSWORDS, &CachedSize)) {
      CopyMem(Record, Cached, CachedSize);
      FreePool(Cached);
    }
    Status = WriteVariableByIndex(ENGINE_VARIABLE_PASSWORDS, Record, sizeof(Record));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The default caches were filled before this write, so their password entries are read again
    // to match the new record.
    ReloadCacheEntry(GetCacheEntry(&gManufacturingDefaults, ENGINE_VARIABLE_PASSWORDS), ENGINE_VARIABLE_PASSWORDS);
    ReloadCacheEntry(GetCacheEntry(&gStandardDefaults, ENGINE_VARIABLE_PASSWORDS), ENGINE_VARIABLE_PASSWORDS);
  }
  FreeLoadedSnapshot();
  return EFI_SUCCESS;
}
