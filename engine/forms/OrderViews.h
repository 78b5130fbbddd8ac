// The boot-order and driver-order views: a change of one position of the
// cached order becomes the whole order after the change, so that every
// option stands in it once.
#pragma once

#include "platform/Uefi.h"

// Value: the option number picked for the position at *Offset of a list of
// *Size bytes. On success *Buffer is a new list the caller frees and
// *Offset is 0.
EFI_STATUS UpdateBootPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer);
EFI_STATUS UpdateDriverPriorityOrder(UINT16 Value, UINTN *Offset, UINTN *Size, UINT8 **Buffer);
