// Decoders of logo and badging images into Blt pixel arrays (rows top
// first). A NULL *Pixels makes the decoder allocate the array and report
// its size; a caller's array that is too small gives EFI_BUFFER_TOO_SMALL
// with the needed size in *PixelsSize. The parsing is the 2D layer's, so
// the toolkit's pictures and the logo decode alike.
#pragma once

#include "platform/Protocol/GraphicsOutput.h"

// Uncompressed BMP of 1, 4, 8, 24 or 32 bits, rows stored bottom first.
// The Reserved byte of each pixel is not written.
EFI_STATUS ConvertBmpToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                           UINTN *PixelsSize, UINTN *Height, UINTN *Width);

// Baseline JPEG of three components, Y sampled 1 x 1 or 2 x 2 and chroma
// 1 x 1 (other layouts give a black picture). The array is cleared; when
// the width is not a multiple of 16 the rows are compacted in place to the
// width (PixelsSize becomes Width x Height x 4), else the padded rows stay
// below the picture. RowLength is the width.
EFI_STATUS ConvertJpegToBlt(const VOID *Image, UINTN ImageSize, EFI_GRAPHICS_OUTPUT_BLT_PIXEL **Pixels,
                            UINT32 *PixelsSize, UINTN *Height, UINTN *Width, UINTN *RowLength);
