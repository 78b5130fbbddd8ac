/*
 * Appends a view to a NULL-terminated pointer array, moving the array to a larger copy when it is
 * full.
 */
#include "toolkit/controls/LayoutItems.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

BOOLEAN AppendLayoutItem(CView ***Items, UINTN *Count, UINTN *Capacity, UINTN Growth, CView *Item) {
  if (Item == NULL) {
    return FALSE;
  }
  if (*Count == *Capacity) {
    UINTN Larger = *Capacity + Growth;
    // One slot more than the capacity holds the terminator: capacity 4 and Growth 4 allocate 9
    // pointers.
    CView **Grown = static_cast<CView **>(AllocateZeroPool((Larger + 1) * sizeof(CView *)));
    if (Grown == NULL) {
      return FALSE;
    }
    CopyMem(Grown, *Items, *Count * sizeof(CView *));
    FreePool(*Items);
    *Items = Grown;
    *Capacity = Larger;
  }
  (*Items)[(*Count)++] = Item;
  (*Items)[*Count] = NULL;
  return TRUE;
}
