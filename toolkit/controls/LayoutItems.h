// The item array the stacking and tree layouts keep their children in: a
// pool array that grows by a fixed step and stays NULL-terminated.
#pragma once

#include "platform/Uefi.h"
#include "toolkit/Forward.h"

// Appends Item (ignored when NULL); when memory is short the array stays
// as it was and FALSE comes back.
BOOLEAN AppendLayoutItem(CView ***Items, UINTN *Count, UINTN *Capacity, UINTN Growth, CView *Item);
