#include "gfx/MaskFilter.h"

#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// Three box passes approach a Gaussian; their radii add up to the reach.
constexpr UINTN kBoxPasses = 3;

// Sum / Window rounded, through a reciprocal: no division per pixel. Sums
// stay below 255 * Window, so the product fits 32 bits.
struct BoxDivisor {
  UINT32 Reciprocal;
  explicit BoxDivisor(UINT32 Window) : Reciprocal(((1U << 24) + Window / 2) / Window) {}
  UINT8 Divide(UINT32 Sum) const { return (UINT8)((Sum * Reciprocal + (1U << 23)) >> 24); }
};

// One horizontal box pass of radius R from Src to Dst (same layout). The
// window enters the row, slides along it and leaves it in three loops
// without tests per pixel.
VOID BoxRows(const UINT8 *Src, UINT8 *Dst, INT32 Width, INT32 Height, UINTN RowBytes, INT32 R) {
  BoxDivisor Div(2 * R + 1);
  for (INT32 Y = 0; Y < Height; Y++) {
    const UINT8 *In = Src + (UINTN)Y * RowBytes;
    UINT8 *Out = Dst + (UINTN)Y * RowBytes;
    UINT32 Sum = 0;
    for (INT32 X = 0; X < R && X < Width; X++) {
      Sum += In[X];
    }
    // Pixels whose window starts before the row.
    INT32 X = 0;
    for (; X <= R && X < Width; X++) {
      if (X + R < Width) {
        Sum += In[X + R];
      }
      Out[X] = Div.Divide(Sum);
    }
    // Windows wholly inside the row.
    for (; X + R < Width; X++) {
      Sum += In[X + R];
      Sum -= In[X - R - 1];
      Out[X] = Div.Divide(Sum);
    }
    // Windows that run past its end.
    for (; X < Width; X++) {
      Sum -= In[X - R - 1];
      Out[X] = Div.Divide(Sum);
    }
  }
}

// Four columns at a time: the running sums of a row of columns.
typedef UINT32 U32x4 __attribute__((vector_size(16)));

inline U32x4 LoadBytes4(const UINT8 *P) { return U32x4{P[0], P[1], P[2], P[3]}; }

// One vertical box pass of radius R, with a running sum per column.
VOID BoxColumns(const UINT8 *Src, UINT8 *Dst, INT32 Width, INT32 Height, UINTN RowBytes, INT32 R, UINT32 *Sums) {
  BoxDivisor Div(2 * R + 1);
  INT32 Wide = Width & ~3;
  for (INT32 X = 0; X < Width; X++) {
    Sums[X] = 0;
  }
  for (INT32 Y = 0; Y < R && Y < Height; Y++) {
    const UINT8 *In = Src + (UINTN)Y * RowBytes;
    for (INT32 X = 0; X < Width; X++) {
      Sums[X] += In[X];
    }
  }
  for (INT32 Y = 0; Y < Height; Y++) {
    const UINT8 *Enter = Y + R < Height ? Src + (UINTN)(Y + R) * RowBytes : NULL;
    const UINT8 *Leave = Y - R - 1 >= 0 ? Src + (UINTN)(Y - R - 1) * RowBytes : NULL;
    UINT8 *Out = Dst + (UINTN)Y * RowBytes;
    for (INT32 X = 0; X < Wide; X += 4) {
      U32x4 Sum;
      __builtin_memcpy(&Sum, Sums + X, sizeof(Sum));
      if (Enter != NULL) {
        Sum += LoadBytes4(Enter + X);
      }
      if (Leave != NULL) {
        Sum -= LoadBytes4(Leave + X);
      }
      __builtin_memcpy(Sums + X, &Sum, sizeof(Sum));
      U32x4 Value = (Sum * Div.Reciprocal + (1U << 23)) >> 24;
      Out[X] = (UINT8)Value[0];
      Out[X + 1] = (UINT8)Value[1];
      Out[X + 2] = (UINT8)Value[2];
      Out[X + 3] = (UINT8)Value[3];
    }
    for (INT32 X = Wide; X < Width; X++) {
      if (Enter != NULL) {
        Sums[X] += Enter[X];
      }
      if (Leave != NULL) {
        Sums[X] -= Leave[X];
      }
      Out[X] = Div.Divide(Sums[X]);
    }
  }
}

}  // namespace

BlurMaskFilter *BlurMaskFilter::Create(Scalar Radius, UINT32 Style) {
  if (Style > kBlurInner || !(Radius >= 0)) {
    return NULL;
  }
  BlurMaskFilter *F = new BlurMaskFilter();
  if (F == NULL) {
    return NULL;
  }
  Scalar Clamped = Radius > kMaxRadius ? (Scalar)kMaxRadius : Radius;
  F->m_radius = (INT32)math::Ceil(Clamped);
  F->m_style = (BlurStyle)Style;
  return F;
}

BOOLEAN BlurMaskFilter::FilterMask(CoverageMask *Mask) const {
  if (Mask == NULL || m_radius == 0) {
    return TRUE;
  }
  INT32 Width = Mask->Bounds().Width();
  INT32 Height = Mask->Bounds().Height();
  UINTN RowBytes = Mask->RowBytes();
  UINTN Size = RowBytes * (UINTN)Height;
  UINT8 *Work = Mask->Data();
  UINT8 *Temp = static_cast<UINT8 *>(AllocateZeroPool(Size));
  UINT32 *Sums = static_cast<UINT32 *>(AllocateZeroPool((UINTN)Width * sizeof(UINT32)));
  UINT8 *Original = NULL;
  if (m_style != kBlurNormal) {
    Original = static_cast<UINT8 *>(AllocateCopyPool(Size, Work));
  }
  if (Temp == NULL || Sums == NULL || (m_style != kBlurNormal && Original == NULL)) {
    FreePool(Temp);
    FreePool(Sums);
    FreePool(Original);
    return FALSE;
  }
  INT32 Radii[kBoxPasses] = {(m_radius + 2) / 3, (m_radius + 1) / 3, m_radius / 3};
  for (UINTN Pass = 0; Pass < kBoxPasses; Pass++) {
    if (Radii[Pass] == 0) {
      continue;
    }
    BoxRows(Work, Temp, Width, Height, RowBytes, Radii[Pass]);
    BoxColumns(Temp, Work, Width, Height, RowBytes, Radii[Pass], Sums);
  }
  if (Original != NULL) {
    for (UINTN I = 0; I < Size; I++) {
      UINT32 Blur = Work[I];
      UINT32 Shape = Original[I];
      switch (m_style) {
        case kBlurSolid:
          Work[I] = (UINT8)(Shape + DivideBy255(Blur * (255 - Shape)));
          break;
        case kBlurOuter:
          Work[I] = (UINT8)DivideBy255(Blur * (255 - Shape));
          break;
        case kBlurInner:
          Work[I] = (UINT8)DivideBy255(Blur * Shape);
          break;
        default:
          break;
      }
    }
  }
  FreePool(Temp);
  FreePool(Sums);
  FreePool(Original);
  return TRUE;
}

}  // namespace gfx
