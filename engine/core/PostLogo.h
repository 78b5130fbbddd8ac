// Post logo and screen graphics.
#pragma once

#include "platform/Uefi.h"

// Draws a BMP or JPEG image on the graphics screen by placement kind and
// offsets; the drawn size comes back.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight);
