// Decoders of logo and badging images into Blt pixel arrays (rows top
// first). A NULL *Pixels makes the decoder allocate the array and report
// its size; a caller's array that is too small gives EFI_BUFFER_TOO_SMALL
// with the needed size in *PixelsSize.
#pragma once

#include "platform/Protocol/GraphicsOutput.h"

EFI_STATUS ConvertBmpToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                           UINTN *PixelsSize, UINTN *Height, UINTN *Width);
