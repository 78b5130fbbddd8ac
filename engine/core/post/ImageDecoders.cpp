#include "engine/core/post/ImageDecoders.h"

// No decoder is built yet: every image is refused.
EFI_STATUS ConvertBmpToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                           UINTN *PixelsSize, UINTN *Height, UINTN *Width) {
  return EFI_UNSUPPORTED;
}
