#include "engine/forms/OrderViews.h"

// The order views are not built yet: the picked value is stored as given.
EFI_STATUS UpdateBootPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS UpdateDriverPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer) {
  return EFI_UNSUPPORTED;
}
