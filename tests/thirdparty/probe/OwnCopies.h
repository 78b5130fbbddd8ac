// Firmware code over the firmware's own FreeType and libpng, built as the
// 2D layer builds: against the C runtime's headers, with the libraries'
// prefixed names. A test that also links the system's copies calls both.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 kOwnGlyphMaxSide = 128;

struct OWN_GLYPH {
  UINT32 Width;
  UINT32 Rows;
  INT32 Left;
  INT32 Top;
  UINT8 Coverage[kOwnGlyphMaxSide * kOwnGlyphMaxSide];  // Width bytes a row
};

VOID OwnFreeTypeVersion(INT32 *Major, INT32 *Minor, INT32 *Patch);
UINT32 OwnPngVersion(VOID);
// Entry points of the firmware's copies, to tell where the code lives.
const VOID *OwnFreeTypeEntry(VOID);
const VOID *OwnPngEntry(VOID);

// Renders Char without hinting at PixelSize from a TrueType file in memory.
BOOLEAN OwnRenderGlyph(const UINT8 *Font, UINTN FontSize, UINT32 Char, UINT32 PixelSize,
                       OWN_GLYPH *Glyph);

// Loads Char with light hinting at PixelSize and gives the side deltas
// (26.6) that hinting moved its edges by.
BOOLEAN OwnLightHintingDeltas(const UINT8 *Font, UINTN FontSize, UINT32 Char, UINT32 PixelSize,
                              INT32 *LeftDelta, INT32 *RightDelta);

// Decodes a PNG in memory into 32-bit BGRA pixels (alpha 255 where the
// file has none). FALSE for a damaged file or one over MaxPixels.
BOOLEAN OwnDecodePng(const UINT8 *Data, UINTN Size, UINT32 *Pixels, UINTN MaxPixels,
                     UINT32 *Width, UINT32 *Height);
