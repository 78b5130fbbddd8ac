// The firmware's own FreeType driven directly, as the tests' reference for
// the typeface: same font, same size set-up, same load flags. Built as
// firmware code against the C runtime's headers.
#pragma once

#include "platform/Uefi.h"

struct REFERENCE_GLYPH {
  INT32 Advance;   // 26.6
  INT32 LsbDelta;  // 26.6
  INT32 RsbDelta;  // 26.6
  INT32 BitmapLeft;
  INT32 BitmapTop;  // above the baseline
  UINT32 Width;
  UINT32 Rows;
};

// Loads CodePoint of the font at PixelSize with light hinting and renders
// it; FALSE when FreeType fails.
BOOLEAN ReferenceLoadGlyph(const UINT8 *Font, UINTN FontSize, UINT32 CodePoint, UINT32 PixelSize,
                           REFERENCE_GLYPH *Glyph);
