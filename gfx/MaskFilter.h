// A mask filter changes the coverage of a shape before its colour is
// blended: drawRect, drawRoundRect, drawPath and the other shapes build
// the shape's coverage mask, hand it to the filter and blend the result.
//
// The blur mask filter is a repeated box blur whose reach is Radius: a
// shape's blurred ink ends at most Radius pixels beyond its edge; radius 0
// is no blur. Styles:
//   kBlurNormal  the blurred mask
//   kBlurSolid   the shape solid, blurred outside it
//   kBlurOuter   only the blur outside the shape
//   kBlurInner   only the blur inside the shape
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class CoverageMask;

class MaskFilter : public RefCounted {
 public:
  // Pixels the filter may reach beyond the shape's bounds.
  virtual INT32 Margin() const = 0;
  // Filters Mask in place; FALSE (mask unchanged) when memory is short.
  virtual BOOLEAN FilterMask(CoverageMask *Mask) const = 0;
};

class BlurMaskFilter : public MaskFilter {
 public:
  enum BlurStyle : UINT32 {
    kBlurNormal = 0,
    kBlurSolid = 1,
    kBlurOuter = 2,
    kBlurInner = 3,
  };
  // Radii beyond this are clamped: a larger reach only costs time.
  static constexpr INT32 kMaxRadius = 128;

  // Null for an unknown style, a negative radius or no memory.
  static BlurMaskFilter *Create(Scalar Radius, UINT32 Style);

  INT32 Margin() const override { return m_radius; }
  BOOLEAN FilterMask(CoverageMask *Mask) const override;
  INT32 Radius() const { return m_radius; }
  BlurStyle Style() const { return m_style; }

 private:
  BlurMaskFilter() = default;

  INT32 m_radius = 0;
  BlurStyle m_style = kBlurNormal;
};

}  // namespace gfx
