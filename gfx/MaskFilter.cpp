#include "gfx/MaskFilter.h"

#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

// Three box passes approach a Gaussian; their radii add up to the reach.
constexpr UINTN kBoxPasses = 3;

// Sum / Window rounded, through a reciprocal: no division per pixel.
struct BoxDivisor {
  UINT64 Reciprocal;
  explicit BoxDivisor(UINT32 Window) : Reciprocal(((1ULL << 24) + Window / 2) / Window) {}
  UINT8 Divide(UINT32 Sum) const { return (UINT8)((Sum * Reciprocal + (1ULL << 23)) >> 24); }
};

// One horizontal box pass of radius R from Src to Dst (same layout).
VOID BoxRows(const UINT8 *Src, UINT8 *Dst, INT32 Width, INT32 Height, UINTN RowBytes, INT32 R) {
  BoxDivisor Div(2 * R + 1);
  for (INT32 Y = 0; Y < Height; Y++) {
    const UINT8 *In = Src + (UINTN)Y * RowBytes;
    UINT8 *Out = Dst + (UINTN)Y * RowBytes;
    UINT32 Sum = 0;
    for (INT32 X = 0; X < R && X < Width; X++) {
      Sum += In[X];
    }
    for (INT32 X = 0; X < Width; X++) {
      if (X + R < Width) {
        Sum += In[X + R];
      }
      Out[X] = Div.Divide(Sum);
      if (X - R >= 0) {
        Sum -= In[X - R];
      }
    }
  }
}

// One vertical box pass of radius R, with a running sum per column.
VOID BoxColumns(const UINT8 *Src, UINT8 *Dst, INT32 Width, INT32 Height, UINTN RowBytes, INT32 R, UINT32 *Sums) {
  BoxDivisor Div(2 * R + 1);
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
    if (Y + R < Height) {
      const UINT8 *In = Src + (UINTN)(Y + R) * RowBytes;
      for (INT32 X = 0; X < Width; X++) {
        Sums[X] += In[X];
      }
    }
    UINT8 *Out = Dst + (UINTN)Y * RowBytes;
    for (INT32 X = 0; X < Width; X++) {
      Out[X] = Div.Divide(Sums[X]);
    }
    if (Y - R >= 0) {
      const UINT8 *Old = Src + (UINTN)(Y - R) * RowBytes;
      for (INT32 X = 0; X < Width; X++) {
        Sums[X] -= Old[X];
      }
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
