/*
 * Stores one coverage byte per pixel of a device rectangle and combines shapes in it. Create
 * allocates the zeroed bytes, AddRect and the span sink write shapes into them, and the two
 * intersect methods reduce what is there. Coordinates are device pixels throughout, and the
 * writers clip to the mask's bounds.
 */
#include "gfx/CoverageMask.h"

#include "gfx/GfxMath.h"
#include "gfx/Rasterizer.h"

namespace gfx {

namespace {

// Masks stay within bitmap-sized areas.
constexpr INT32 kMaxMaskDimension = 1 << 15;

// The covered fraction (0-1) of the pixel [I, I + 1) by [Low, High).
double Overlap(INT32 I, double Low, double High) {
  // Pixel 3 against 3.25 to 10 gives 0.75; an interval that misses the pixel gives 0, not a
  // negative value.
  double L = Low > I ? Low : I;
  double H = High < I + 1 ? High : I + 1;
  return H > L ? H - L : 0;
}

}  // namespace

CoverageMask *CoverageMask::Create(const IRect &Bounds) {
  if (Bounds.IsEmpty() || Bounds.Width() > kMaxMaskDimension || Bounds.Height() > kMaxMaskDimension) {
    return NULL;
  }
  UINTN RowBytes = (UINTN)Bounds.Width();
  UINT8 *Coverage = static_cast<UINT8 *>(AllocateZeroPool(RowBytes * (UINTN)Bounds.Height()));
  if (Coverage == NULL) {
    return NULL;
  }
  CoverageMask *M = new CoverageMask();
  if (M == NULL) {
    // No mask owns the buffer yet, so it has to be freed here.
    FreePool(Coverage);
    return NULL;
  }
  M->m_bounds = Bounds;
  M->m_rowBytes = RowBytes;
  M->m_coverage = Coverage;
  return M;
}

CoverageMask::~CoverageMask() { FreePool(m_coverage); }

VOID CoverageMask::AddRect(const Rect &R) {
  if (R.IsEmpty()) {
    return;
  }
  double L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom;
  double Lo = m_bounds.Left, Hi = m_bounds.Right, Top = m_bounds.Top, Bot = m_bounds.Bottom;
  // Clipping comes before the conversion to INT32, so huge coordinates cannot overflow it or index
  // outside the buffer.
  L = L < Lo ? Lo : L;
  Rt = Rt > Hi ? Hi : Rt;
  T = T < Top ? Top : T;
  B = B > Bot ? Bot : B;
  if (!(L < Rt && T < B)) {
    return;
  }
  INT32 X0 = (INT32)math::Floor(L), X1 = (INT32)math::Ceil(Rt);
  INT32 Y0 = (INT32)math::Floor(T), Y1 = (INT32)math::Ceil(B);
  for (INT32 Y = Y0; Y < Y1; Y++) {
    double Cy = Overlap(Y, T, B);
    // Shifted back by the left bound so that Dst can be indexed with device X.
    UINT8 *Dst = Row(Y) - m_bounds.Left;
    for (INT32 X = X0; X < X1; X++) {
      double Area = Cy * Overlap(X, L, Rt);
      // Areas of 0.25 and 0.75 in one pixel add 64 and 191, exactly 255. Two halves add 128 each,
      // and the sum of 256 is clamped.
      UINT32 C = (UINT32)(Area * 255 + 0.5) + Dst[X];
      Dst[X] = (UINT8)(C > 255 ? 255 : C);
    }
  }
}

// At returns 0 outside Other's bounds, so coverage there is cleared. The bounds of this mask do
// not shrink.
VOID CoverageMask::Intersect(const CoverageMask &Other) {
  for (INT32 Y = m_bounds.Top; Y < m_bounds.Bottom; Y++) {
    UINT8 *Dst = Row(Y);
    for (INT32 X = m_bounds.Left; X < m_bounds.Right; X++) {
      UINT8 *C = &Dst[X - m_bounds.Left];
      *C = (UINT8)DivideBy255((UINT32)*C * Other.At(X, Y));
    }
  }
}

VOID CoverageMask::IntersectBox(const IRect &Box) {
  for (INT32 Y = m_bounds.Top; Y < m_bounds.Bottom; Y++) {
    UINT8 *Dst = Row(Y);
    for (INT32 X = m_bounds.Left; X < m_bounds.Right; X++) {
      if (!Box.Contains(X, Y)) {
        Dst[X - m_bounds.Left] = 0;
      }
    }
  }
}

VOID WriteSpansToMask(VOID *Context, INT32 Y, const CoverageSpan *Spans, UINTN Count) {
  CoverageMask *Mask = static_cast<CoverageMask *>(Context);
  const IRect &B = Mask->Bounds();
  if (Y < B.Top || Y >= B.Bottom) {
    return;
  }
  UINT8 *Row = Mask->Row(Y);
  for (UINTN I = 0; I < Count; I++) {
    INT32 X0 = Spans[I].X < B.Left ? B.Left : Spans[I].X;
    INT32 X1 = Spans[I].X + Spans[I].Length;
    X1 = X1 > B.Right ? B.Right : X1;
    for (INT32 X = X0; X < X1; X++) {
      // Overwrites instead of adding, so a later span on the same pixel replaces the earlier
      // coverage.
      Row[X - B.Left] = Spans[I].Coverage;
    }
  }
}

}  // namespace gfx
