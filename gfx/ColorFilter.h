// A colour filter changes every source colour before it is blended.
//
// The colour matrix filter is a 4 x 5 matrix over straight components
// 0-255, rows R, G, B, A; columns R, G, B, A and an offset in 0-255 units:
//   R' = m[0] R + m[1] G + m[2] B + m[3] A + m[4]   (and so on)
// Results are clamped to 0-255 and premultiplied again.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class ColorFilter : public RefCounted {
 public:
  // Filters Count premultiplied pixels in place.
  virtual VOID FilterPixels(Pixel *Pixels, UINTN Count) const = 0;
  // Filters one straight colour.
  virtual Color FilterColor(Color C) const = 0;
  // TRUE when the filter changes nothing (drawing may then skip it).
  virtual BOOLEAN IsIdentity() const { return FALSE; }
};

class ColorMatrixFilter : public ColorFilter {
 public:
  static constexpr UINTN kMatrixEntries = 20;
  // Null for a null matrix or no memory.
  static ColorMatrixFilter *Create(const Scalar Matrix[kMatrixEntries]);

  VOID FilterPixels(Pixel *Pixels, UINTN Count) const override;
  Color FilterColor(Color C) const override;
  BOOLEAN IsIdentity() const override { return m_identity; }

 private:
  ColorMatrixFilter() = default;
  // Straight components in, straight components out.
  VOID Apply(UINT32 Rgba[4]) const;

  // The entries in 16.16 fixed point; offsets scaled the same way.
  INT32 m_fixed[kMatrixEntries] = {};
  BOOLEAN m_identity = FALSE;
};

}  // namespace gfx
