// A FreeType library instance whose memory comes from the pool, for the
// layer's files that drive FreeType (the rasterizer, the stroker, the
// typeface). Only those files include this header.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "platform/Uefi.h"

namespace gfx {

class Path;

// The memory record must stay where it is while the library lives.
struct FreeTypeInstance {
  FT_MemoryRec_ Memory;
  FT_Library Library;
};

// A library with the configured modules; FALSE when memory is short.
BOOLEAN OpenFreeType(FreeTypeInstance *Instance);
VOID CloseFreeType(FreeTypeInstance *Instance);

// Converts 26.6 outline coordinates to a path (every contour closed);
// FALSE when the path could not grow.
BOOLEAN OutlineToPath(FT_Outline *Outline, Path *Result);

// A device coordinate in 26.6, clamped to where the rasterizer's
// arithmetic stays exact (well beyond any bitmap).
FT_Pos ToFixed26Dot6(double Coordinate);

}  // namespace gfx
