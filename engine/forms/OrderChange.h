// The rule that keeps an order list a permutation when one position is
// set: shared by the boot-order and driver-order views and the legacy
// device priorities of a group.
#pragma once

#include "platform/Uefi.h"

// List holds Count u16 entries (any alignment); Disabled is the list's
// "Disabled" marker. Position Position is set to Value:
// - a position past the list, or the value it holds already: no change;
// - Value Disabled: the entries behind move up and the last place gets it;
// - a Disabled position: Value leaves its old place and goes to the end of
//   the run of enabled entries behind that place (or takes the first
//   Disabled place when it was not in the list);
// - otherwise the two positions that hold the old and the new value swap.
VOID ApplyOrderChange(UINT8 *List, UINTN Count, UINTN Position, UINT16 Value, UINT16 Disabled);
