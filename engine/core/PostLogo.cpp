#include "engine/core/PostLogo.h"

// No image decoder yet: nothing is drawn.
EFI_STATUS DrawImage(const VOID *Image, UINTN Size, UINTN Placement, UINTN X, UINTN Y, BOOLEAN ModeChangeAllowed,
                     UINTN *DrawnWidth, UINTN *DrawnHeight) {
  if (DrawnWidth != NULL) {
    *DrawnWidth = 0;
  }
  if (DrawnHeight != NULL) {
    *DrawnHeight = 0;
  }
  return EFI_UNSUPPORTED;
}
