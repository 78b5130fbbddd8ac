/*
 * Turns the choice of one position in the boot or driver order into a whole new order list. The
 * two public functions differ only in which cached variable and which disabled marker they hand to
 * the shared helper. It rebuilds the list from the cache, lets ApplyOrderChange work the choice
 * in, and replaces the caller's offset and buffer.
 */
#include "engine/forms/OrderViews.h"

#include "engine/forms/OrderChange.h"
#include "engine/forms/SetupData.h"
#include "engine/forms/VariableCache.h"
#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {

// The whole order after the change: the cached list (entries it lacks
// read as the marker, nothing is read past it), then the shared rule.
EFI_STATUS UpdatePriorityOrder(UINT32 Index, UINT16 Disabled, UINT16 Value, UINTN *Offset, UINTN *Size,
                               UINT8 **Buffer) {
  if (Offset == NULL || Size == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = *Size / sizeof(UINT16);
  // A size of 0 still allocates one byte, so NULL means only that memory ran out.
  UINT8 *List = static_cast<UINT8 *>(AllocateZeroPool(*Size != 0 ? *Size : 1));
  if (List == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const VARIABLE_CACHE_ENTRY *Cached = GetCacheEntry(&gCurrentValues, Index);
  UINTN CachedBytes = 0;
  if (Cached != NULL && Cached->Buffer != NULL) {
    CachedBytes = Cached->Size < *Size ? static_cast<UINTN>(Cached->Size) : *Size;
    CopyMem(List, Cached->Buffer, CachedBytes);
  }
  // Rounding down lets the marker overwrite a half-copied entry. With *Size 8 and 4 cached bytes,
  // entries 2 and 3 get the marker.
  for (UINTN Entry = CachedBytes / sizeof(UINT16); Entry < Count; Entry++) {
    WriteUnaligned16(List + Entry * sizeof(UINT16), Disabled);
  }
  ApplyOrderChange(List, Count, *Offset / sizeof(UINT16), Value, Disabled);
  *Offset = 0;
  *Buffer = List;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS UpdateBootPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  return UpdatePriorityOrder(ENGINE_VARIABLE_BOOT_ORDER, gSetupTables.BootOrderDisabledMarker, Value, Offset, Size,
                             Buffer);
}

EFI_STATUS UpdateDriverPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  return UpdatePriorityOrder(ENGINE_VARIABLE_DRIVER_ORDER, gSetupTables.DriverOrderDisabledMarker, Value, Offset,
                             Size, Buffer);
}
