// Drawing a bitmap through a matrix: 1:1 copies, bilinear stretches and
// bilinear rotations. Internal to the layer.
#pragma once

#include "gfx/Blend.h"

namespace gfx {

class ColorFilter;
class Matrix;

// Draws the SourceRect pixels of Source (already inside it) mapped by
// SourceToDevice (source pixel coordinates to device), the pixels scaled
// by Alpha and filtered by Filter (null: none) before blending. A device
// pixel is drawn when its centre maps inside SourceRect.
VOID DrawBitmapMapped(const DrawTarget &T, const Bitmap &Source, const IRect &SourceRect,
                      const Matrix &SourceToDevice, UINT8 Alpha, const ColorFilter *Filter);

}  // namespace gfx
