// Bilinear scaling of 32-bit pixels (Blue, Green, Red and a fourth byte)
// in 8.8 fixed point: the target's pixel (c, r) samples the source at
// (c x sx, r x sy) with sx = source width x 256 / target width (sy
// likewise), between the pixel there, its right and lower neighbours;
// the last column and row repeat. Only Blue, Green and Red are written.
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

VOID ScaleImageBilinear(const UINT32 *Source, UINTN SourceWidth, UINTN SourceHeight, UINT32 *Target,
                        UINTN TargetWidth, UINTN TargetHeight);

}  // namespace gfx
