/*
 * Applies a 4 x 5 colour matrix in 16.16 fixed point. Create converts and clamps the entries once
 * and notes whether they form the identity, in which case both filter calls leave their input as
 * it is. Pixels are unpremultiplied, sent through FilterColor and premultiplied again, because the
 * matrix works on straight components.
 */
#include "gfx/ColorFilter.h"

namespace gfx {

namespace {

constexpr INT32 kFixedOne = 1 << 16;
// Entries beyond this are clamped so that no sum overflows 32 bits.
constexpr Scalar kMaxEntry = 512;
constexpr Scalar kMaxOffset = 255 * 4;

INT32 ToFixed(Scalar V, Scalar Limit) {
  // The negated test also sends NaN to the lower limit, so the conversion to INT32 below is always
  // in range.
  if (!(V > -Limit)) {
    V = -Limit;
  } else if (V > Limit) {
    V = Limit;
  }
  double F = (double)V * kFixedOne;
  return (INT32)(F < 0 ? F - 0.5 : F + 0.5);
}

UINT32 ClampComponent(INT64 Fixed) {
  // Adding half before the shift rounds to nearest: 0.5 times 255 is 127.5, which becomes 128.
  INT64 V = (Fixed + kFixedOne / 2) >> 16;
  return V < 0 ? 0 : V > 255 ? 255 : (UINT32)V;
}

}  // namespace

ColorMatrixFilter *ColorMatrixFilter::Create(const Scalar Matrix[kMatrixEntries]) {
  if (Matrix == NULL) {
    return NULL;
  }
  ColorMatrixFilter *F = new ColorMatrixFilter();
  if (F == NULL) {
    return NULL;
  }
  BOOLEAN Identity = TRUE;
  for (UINTN I = 0; I < kMatrixEntries; I++) {
    BOOLEAN Offset = (I % 5) == 4;
    // The offset column is in 0-255 units: one fixed unit per component.
    F->m_fixed[I] = ToFixed(Matrix[I], Offset ? kMaxOffset : kMaxEntry);
    Scalar Expected = (!Offset && I / 5 == I % 5) ? 1 : 0;
    Identity = Identity && Matrix[I] == Expected;
  }
  F->m_identity = Identity;
  return F;
}

VOID ColorMatrixFilter::Apply(UINT32 Rgba[4]) const {
  // Every row needs the original components, and Rgba is overwritten row by row.
  UINT32 In[4] = {Rgba[0], Rgba[1], Rgba[2], Rgba[3]};
  for (UINTN Row = 0; Row < 4; Row++) {
    const INT32 *M = &m_fixed[Row * 5];
    INT64 Sum = (INT64)M[0] * In[0] + (INT64)M[1] * In[1] + (INT64)M[2] * In[2] + (INT64)M[3] * In[3] + M[4];
    Rgba[Row] = ClampComponent(Sum);
  }
}

Color ColorMatrixFilter::FilterColor(Color C) const {
  if (m_identity) {
    return C;
  }
  UINT32 Rgba[4] = {ColorRed(C), ColorGreen(C), ColorBlue(C), ColorAlpha(C)};
  Apply(Rgba);
  return MakeColor((UINT8)Rgba[3], (UINT8)Rgba[0], (UINT8)Rgba[1], (UINT8)Rgba[2]);
}

VOID ColorMatrixFilter::FilterPixels(Pixel *Pixels, UINTN Count) const {
  if (m_identity) {
    return;
  }
  // Runs of one pixel value (flat areas) are filtered once.
  Pixel LastIn = 0;
  // The starting pair must be computed, not assumed zero: an offset in the matrix can turn a
  // transparent pixel into a visible one.
  Pixel LastOut = PremultiplyColor(FilterColor(0));
  for (UINTN I = 0; I < Count; I++) {
    Pixel P = Pixels[I];
    if (P != LastIn) {
      LastIn = P;
      LastOut = PremultiplyColor(FilterColor(UnpremultiplyPixel(P)));
    }
    Pixels[I] = LastOut;
  }
}

}  // namespace gfx
