// The value caches of the setup variables. Every variable of the current
// variable table is named by its index; its value lives in one buffer per
// cache, and every read and write of a setup value goes through the
// current cache. Storage is touched only when a cache is built or a
// variable is written.
//
// Four caches: the current values, the values as loaded (the snapshot
// taken when the current cache was last built), the standard defaults and
// the manufacturing defaults.
#pragma once

#include "engine/forms/SetupData.h"

// One variable's value in a cache. Size 0: no value. A buffer may be
// longer than the record's size after a write past its end.
struct VARIABLE_CACHE_ENTRY {
  UINT8 *Buffer;
  UINT64 Size;
};

// One entry per variable index; Entries is NULL while the cache does not
// exist.
struct VARIABLE_CACHE {
  VARIABLE_CACHE_ENTRY *Entries;
  UINTN Count;
};

extern VARIABLE_CACHE gCurrentValues;
extern VARIABLE_CACHE gLoadedValues;
extern VARIABLE_CACHE gStandardDefaults;
extern VARIABLE_CACHE gManufacturingDefaults;

// Set by SetVariableValue whenever it runs the value-set hook; the front
// end clears it after expanding special items.
extern BOOLEAN gValueWritten;
// The settings changed since setup was entered (read by the page submit).
extern BOOLEAN gSettingsChanged;

// USER_DEFAULTS_IMAGE, the value of engine variable 3: a u32 count, then
// per variable this header followed by Size value bytes.
#pragma pack(push, 1)
struct USER_DEFAULTS_ENTRY {
  UINT32 VariableIndex;
  UINT16 Size;
  EFI_GUID Guid;
  CHAR16 Name[VARIABLE_NAME_CHARS];
};
#pragma pack(pop)
static_assert(sizeof(USER_DEFAULTS_ENTRY) == 102, "user defaults entry header");

// Default order variables read when the default caches are prepared.
inline constexpr EFI_GUID gDefaultBootOrderGuid = {
    0x45CF35F6, 0x0D6E, 0x4D04, {0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53}};
inline constexpr EFI_GUID gDefaultDriverOrderGuid = {
    0xDE788BED, 0xB6E2, 0x4290, {0xBD, 0xC8, 0x2A, 0xBB, 0x65, 0xD6, 0x21, 0x78}};
inline constexpr EFI_GUID gDefaultLegacyDevOrderGuid = {
    0x3C4EAD08, 0x45AE, 0x4315, {0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69}};
inline constexpr EFI_GUID gLegacyDevOrderGuid = {
    0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};

// The entry of a variable index, or NULL when the cache does not exist or
// has no such entry.
VARIABLE_CACHE_ENTRY *GetCacheEntry(const VARIABLE_CACHE *Cache, UINT32 Index);

// GetVariable and SetVariable serve engine variables 1-15, 22-25 and
// 47-54 and EFI varstores; every other variable goes through HII
// configuration strings.
BOOLEAN IsDirectVariable(UINT32 Index, const VARIABLE_RECORD *Record);

// A new buffer with the stored value (cache-only variables: a copy of the
// current entry), or NULL with *Size 0.
VOID *ReadVariableByIndex(UINT32 Index, UINTN *Size);
// Writes the whole variable to storage and reloads its current entry.
EFI_STATUS WriteVariableByIndex(UINT32 Index, const VOID *Buffer, UINTN Size);

// Reads or writes Width bytes at Offset of a cache entry. A read past the
// value's end gives zeros; a write past it grows the entry. An empty entry
// is loaded from storage first.
EFI_STATUS CopyCacheBytes(BOOLEAN Write, VARIABLE_CACHE *Cache, UINT32 Index, UINTN Offset, UINTN Width,
                          VOID *Buffer);

// From the current cache, or from the standard defaults when asked or
// when there is no current cache; EFI_NOT_READY without either. Engine
// variable 1 reads as its index in the language table.
EFI_STATUS GetVariableValue(UINT32 Index, UINTN Offset, UINTN Width, VOID *Buffer, BOOLEAN FromDefaults);
// Into the current cache, converting the values of engine variables 1
// (language index to code, stored at once), 7 and 23 (one position of an
// order) and 8 (one legacy priority); then the value-set hook.
EFI_STATUS SetVariableValue(UINT32 Index, UINTN Offset, UINTN Width, const VOID *Buffer);
// The same conversion and cache write, without storing, hook or flag.
EFI_STATUS SetVariableValueQuiet(UINT32 Index, UINTN Offset, UINTN Width, const VOID *Buffer);

// A new copy of the current entry, at most *Size bytes (0: all); *Size
// gets the copied size. NULL without a current cache or value.
VOID *GetCachedVariable(UINT32 Index, UINTN *Size);
VOID *GetVariableCachedOrStored(UINT32 Index, UINTN *Size);

// Re-reads one variable into the current cache (building the cache when
// there is none). ReloadCacheEntry keeps the old value when storage gives
// nothing.
EFI_STATUS ReloadVariable(UINT32 Index);
VOID ReloadCacheEntry(VARIABLE_CACHE_ENTRY *Entry, UINT32 Index);

// The variable that records a pending reset (varstore id 0xF017).
VARIABLE_RECORD *FindResetFlagVariable(UINT32 *Index);
EFI_STATUS FindVariableByVarstoreId(UINT32 VarStoreId, EFI_HII_HANDLE Handle, UINT32 *Index);

// A new cache from the snapshot, which is read again when there is none,
// when the variable count changed or before the graphical setup runs.
EFI_STATUS BuildVariableCache(VARIABLE_CACHE *Cache);
VOID FreeLoadedSnapshot(VOID);
// Rebuilds the current cache from storage; variables storage lacks take
// the template's value. Order entries of options that are not shown read
// as the disabled markers.
EFI_STATUS ReloadVariableCache(const VARIABLE_CACHE *Template);
VOID FreeVariableCache(VARIABLE_CACHE *Cache);
// Grows an existing cache to Count entries (new ones empty); a cache that
// does not exist or is long enough stays as it is.
EFI_STATUS GrowVariableCache(VARIABLE_CACHE *Cache, UINTN Count);
// Teardown: every cache and the snapshot.
VOID FreeAllVariableCaches(VOID);

// Setup entry: both default caches, with the Default... order variables.
EFI_STATUS PrepareDefaults(VOID);
// The default "LegacyDevOrder" rearranged to the groups of the stored one;
// a new buffer of Size bytes, or NULL.
UINT8 *MatchDefaultLegacyDevOrder(const UINT8 *Default, UINTN Size);

// Packs every variable but 3, 4, 7, 8, 11 and 12 into engine variable 3.
// Values above 65535 bytes cannot be packed: they are left out and
// EFI_BAD_BUFFER_SIZE is returned after the others were written.
EFI_STATUS SaveUserDefaults(VOID);
// Copies the packed values back into the current cache; a variable that
// moved to another index is found by size, GUID and name.
VOID RestoreUserDefaults(VOID);
