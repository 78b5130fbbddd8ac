// An 8-bit coverage mask over a device rectangle: 0 = outside, 255 =
// inside. Shapes are rendered into masks for mask filters, and a path clip
// is one: drawing multiplies its coverage by the clip mask's.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class CoverageMask : public RefCounted {
 public:
  // A zero (uncovered) mask over Bounds; null for empty bounds, an
  // overflowing size or no memory.
  static CoverageMask *Create(const IRect &Bounds);

  const IRect &Bounds() const { return m_bounds; }
  UINTN RowBytes() const { return m_rowBytes; }
  UINT8 *Row(INT32 Y) { return m_coverage + (UINTN)(Y - m_bounds.Top) * m_rowBytes; }
  const UINT8 *Row(INT32 Y) const { return m_coverage + (UINTN)(Y - m_bounds.Top) * m_rowBytes; }
  // Coverage at device (X, Y); 0 outside the bounds.
  UINT8 At(INT32 X, INT32 Y) const {
    return m_bounds.Contains(X, Y) ? Row(Y)[X - m_bounds.Left] : (UINT8)0;
  }
  UINT8 *Data() { return m_coverage; }

  // Adds the exact area of a device rectangle inside each pixel (saturating),
  // so disjoint rectangles that share pixels cover them exactly.
  VOID AddRect(const Rect &R);
  // Multiplies every coverage value by Other's at the same place.
  VOID Intersect(const CoverageMask &Other);
  // Clears every coverage value outside Box.
  VOID IntersectBox(const IRect &Box);

 private:
  CoverageMask() = default;
  ~CoverageMask() override;

  IRect m_bounds = {};
  UINTN m_rowBytes = 0;
  UINT8 *m_coverage = NULL;
};

struct CoverageSpan;

// A rasterizer span sink (see Rasterizer.h) that stores the spans'
// coverage into the mask given as Context, within its bounds.
VOID WriteSpansToMask(VOID *Context, INT32 Y, const CoverageSpan *Spans, UINTN Count);

}  // namespace gfx
