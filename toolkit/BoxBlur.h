// A box blur of a 32-bit pixel buffer in place: radius 10 (21 taps) in
// each direction with running sums; the result is opaque. Any size works:
// rows and columns beyond the edges repeat the edge pixels.
#pragma once

#include "gfx/GfxTypes.h"

constexpr INT32 BOX_BLUR_RADIUS = 10;

// FALSE (pixels unchanged) when its work buffers cannot be allocated.
BOOLEAN BoxBlur(gfx::Pixel *Pixels, INT32 Width, INT32 Height);
