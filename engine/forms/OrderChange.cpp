/*
 * Changes one position of an unaligned 16-bit order list in place, by moving the entries behind
 * it, by appending to the enabled run or by swapping, so that a value already listed is not
 * doubled.
 */
#include "engine/forms/OrderChange.h"

#include "platform/Library/BaseMemoryLib.h"

namespace {

UINT16 EntryAt(const UINT8 *List, UINTN Index) { return ReadUnaligned16(List + Index * sizeof(UINT16)); }
VOID SetEntry(UINT8 *List, UINTN Index, UINT16 Value) { WriteUnaligned16(List + Index * sizeof(UINT16), Value); }

// Count when absent.
UINTN FindEntry(const UINT8 *List, UINTN Count, UINT16 Value, UINTN Skip) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Index != Skip && EntryAt(List, Index) == Value) {
      return Index;
    }
  }
  return Count;
}

}  // namespace

VOID ApplyOrderChange(UINT8 *List, UINTN Count, UINTN Position, UINT16 Value, UINT16 Disabled) {
  if (List == NULL || Position >= Count || EntryAt(List, Position) == Value) {
    return;
  }
  UINT16 Old = EntryAt(List, Position);
  if (Value == Disabled) {
    for (UINTN Index = Position; Index + 1 < Count; Index++) {
      SetEntry(List, Index, EntryAt(List, Index + 1));
    }
    SetEntry(List, Count - 1, Disabled);
    return;
  }
  if (Old == Disabled) {
    // Passing Count as Skip excludes nothing. Setting a Disabled place of 1, 2, 3, D to 1 gives 2,
    // 3, 1, D.
    UINTN From = FindEntry(List, Count, Value, Count);
    if (From == Count) {
      // A Disabled entry is certain to be found, since Position holds one.
      SetEntry(List, FindEntry(List, Count, Disabled, Count), Value);
      return;
    }
    UINTN To = From;
    while (To + 1 < Count && EntryAt(List, To + 1) != Disabled) {
      SetEntry(List, To, EntryAt(List, To + 1));
      To++;
    }
    SetEntry(List, To, Value);
    return;
  }
  UINTN Other = FindEntry(List, Count, Value, Position);
  SetEntry(List, Position, Value);
  // A value that was not listed simply replaces the old one.
  if (Other != Count) {
    SetEntry(List, Other, Old);
  }
}
