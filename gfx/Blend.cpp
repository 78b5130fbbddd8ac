/*
 * Blends premultiplied colours and pixels onto a target: the source plus the destination scaled by
 * what the source's alpha leaves over. The row functions work on four pixels at a time, finish the
 * remainder singly and do no clipping. The span, coverage and rectangle functions clip to the
 * target's clip, bring in its optional mask and then call the row functions. Rectangles with
 * fractional edges become spans whose coverage is the area they overlap.
 */
#include "gfx/Blend.h"

#include "gfx/Bitmap.h"
#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"

namespace gfx {

namespace {

// Beyond every bitmap, still far from INT32 overflow.
constexpr double kCoordinateLimit = 1 << 24;

UINT32 CombineCoverage(UINT32 A, UINT32 B) { return DivideBy255(A * B); }

inline U32x4 Coverage4(const UINT8 *C) { return U32x4{C[0], C[1], C[2], C[3]}; }

// Each 16-bit lane (at most 255 * 255) divided by 255, rounded exactly.
inline U16x8 Divide255x8(U16x8 X) {
  // The largest lane, 65025, grows to 65407 at most, so 16 bits suffice. For 255 x 128 = 32640 the
  // steps give 32768, then 32896, and the shift yields 128.
  X += 128;
  return (X + (X >> 8)) >> 8;
}
// Every component of each pixel times that pixel's Scale (0-255) / 255.
inline U32x4 Scale4(U32x4 P, U32x4 Scale) {
  // The scale is repeated in the upper half of each 32-bit lane because two components sit there.
  // Splitting each pixel into two pairs gives every product 16 bits of room.
  U16x8 S = (U16x8)(Scale | (Scale << 16));
  U16x8 Rb = Divide255x8((U16x8)(P & kLaneMask) * S);
  U16x8 Ag = Divide255x8((U16x8)((P >> 8) & kLaneMask) * S);
  return (U32x4)Rb | ((U32x4)Ag << 8);
}
// The plain addition relies on premultiplied sources: no component exceeds its alpha, so each sum
// stays within 255 and never carries into the next component.
inline U32x4 Over4(U32x4 S, U32x4 D) { return S + Scale4(D, 255 - (S >> 24)); }
// A * B / 255 for lanes of bytes.
inline U32x4 Combine4(U32x4 A, U32x4 B) { return (U32x4)Divide255x8((U16x8)A * (U16x8)B); }

}  // namespace

double ClampCoordinate(double V) {
  // The negated test also catches NaN, which fails every comparison, and sends it to the low
  // limit. Later casts to INT32 therefore stay in range.
  if (!(V > -kCoordinateLimit)) {
    return -kCoordinateLimit;
  }
  return V < kCoordinateLimit ? V : kCoordinateLimit;
}

VOID BlendRowSolid(Pixel *Dst, INT32 Count, Pixel Src) {
  UINT32 Alpha = Src >> 24;
  if (Alpha == 255) {
    for (INT32 I = 0; I < Count; I++) {
      Dst[I] = Src;
    }
    return;
  }
  if (Src == 0) {
    return;
  }
  UINT32 Inverse = 255 - Alpha;
  INT32 I = 0;
  U32x4 Source = {Src, Src, Src, Src};
  U32x4 Scale = {Inverse, Inverse, Inverse, Inverse};
  for (; I + 4 <= Count; I += 4) {
    Store4(Dst + I, Source + Scale4(Load4(Dst + I), Scale));
  }
  for (; I < Count; I++) {
    Dst[I] = Src + ScalePixel(Dst[I], Inverse);
  }
}

// The loops have no branches per pixel; the formula is exact for opaque
// (a copy) and transparent (no change) sources alike.
VOID BlendRowSolidCoverage(Pixel *Dst, INT32 Count, Pixel Src, const UINT8 *Coverage) {
  INT32 I = 0;
  U32x4 Source = {Src, Src, Src, Src};
  for (; I + 4 <= Count; I += 4) {
    Store4(Dst + I, Over4(Scale4(Source, Coverage4(Coverage + I)), Load4(Dst + I)));
  }
  for (; I < Count; I++) {
    // Coverage scales the source's alpha along with its colour, so the destination keeps the
    // matching rest: an opaque source at coverage 128 leaves 127/255 of it.
    Pixel S = ScalePixel(Src, Coverage[I]);
    Dst[I] = S + ScalePixel(Dst[I], 255 - (S >> 24));
  }
}

VOID BlendRow(Pixel *Dst, const Pixel *Src, INT32 Count) {
  INT32 I = 0;
  for (; I + 4 <= Count; I += 4) {
    Store4(Dst + I, Over4(Load4(Src + I), Load4(Dst + I)));
  }
  for (; I < Count; I++) {
    Pixel S = Src[I];
    Dst[I] = S + ScalePixel(Dst[I], 255 - (S >> 24));
  }
}

VOID BlendRowAlpha(Pixel *Dst, const Pixel *Src, INT32 Count, UINT32 Alpha) {
  if (Alpha >= 255) {
    BlendRow(Dst, Src, Count);
    return;
  }
  INT32 I = 0;
  U32x4 Scale = {Alpha, Alpha, Alpha, Alpha};
  for (; I + 4 <= Count; I += 4) {
    Store4(Dst + I, Over4(Scale4(Load4(Src + I), Scale), Load4(Dst + I)));
  }
  for (; I < Count; I++) {
    Pixel S = ScalePixel(Src[I], Alpha);
    Dst[I] = S + ScalePixel(Dst[I], 255 - (S >> 24));
  }
}

VOID BlendRowCoverage(Pixel *Dst, const Pixel *Src, INT32 Count, UINT32 Alpha, const UINT8 *Coverage) {
  INT32 I = 0;
  U32x4 Scale = {Alpha, Alpha, Alpha, Alpha};
  for (; I + 4 <= Count; I += 4) {
    // Alpha and coverage become one factor before the pixel is scaled: 128 with 128 gives 64.
    // Alpha must be within 0 to 255, as nothing caps it here.
    U32x4 S = Scale4(Load4(Src + I), Combine4(Scale, Coverage4(Coverage + I)));
    Store4(Dst + I, Over4(S, Load4(Dst + I)));
  }
  for (; I < Count; I++) {
    Pixel S = ScalePixel(Src[I], CombineCoverage(Alpha, Coverage[I]));
    Dst[I] = S + ScalePixel(Dst[I], 255 - (S >> 24));
  }
}

VOID BlendSolidSpan(const DrawTarget &T, INT32 Y, INT32 X0, INT32 X1, Pixel Src, UINT8 Coverage) {
  if (Y < T.Clip.Top || Y >= T.Clip.Bottom || Coverage == 0) {
    return;
  }
  X0 = X0 < T.Clip.Left ? T.Clip.Left : X0;
  X1 = X1 > T.Clip.Right ? T.Clip.Right : X1;
  if (X0 >= X1) {
    return;
  }
  Pixel S = Coverage == 255 ? Src : ScalePixel(Src, Coverage);
  Pixel *Dst = T.Target->Row(Y) + X0;
  if (T.ClipMask != NULL) {
    // Mask rows begin at the mask's own left bound: with Left 40, X0 = 55 reads byte 15. The clip
    // must therefore lie within the mask's bounds.
    BlendRowSolidCoverage(Dst, X1 - X0, S, T.ClipMask->Row(Y) + (X0 - T.ClipMask->Bounds().Left));
  } else {
    BlendRowSolid(Dst, X1 - X0, S);
  }
}

VOID BlendSolidCoverage(const DrawTarget &T, INT32 X, INT32 Y, INT32 Width, INT32 Height, const UINT8 *Coverage,
                        UINTN RowBytes, Pixel Src) {
  if (Coverage == NULL || Width <= 0 || Height <= 0) {
    return;
  }
  IRect Area = {X, Y, X + Width, Y + Height};
  if (!Area.Intersect(T.Clip)) {
    return;
  }
  UINT8 Combined[kChunkPixels];
  for (INT32 Row = Area.Top; Row < Area.Bottom; Row++) {
    // Skips the coverage that clipping cut away. With X = -5 and a clip starting at 0, each row is
    // read from its byte 5.
    const UINT8 *Cov = Coverage + (UINTN)(Row - Y) * RowBytes + (Area.Left - X);
    Pixel *Dst = T.Target->Row(Row) + Area.Left;
    INT32 Count = Area.Width();
    if (T.ClipMask == NULL) {
      BlendRowSolidCoverage(Dst, Count, Src, Cov);
      continue;
    }
    const UINT8 *Clip = T.ClipMask->Row(Row) + (Area.Left - T.ClipMask->Bounds().Left);
    // The combined coverage goes through a fixed stack buffer, so a row of any length is handled
    // in chunks.
    for (INT32 Done = 0; Done < Count; Done += kChunkPixels) {
      INT32 N = Count - Done < kChunkPixels ? Count - Done : kChunkPixels;
      for (INT32 I = 0; I < N; I++) {
        Combined[I] = (UINT8)CombineCoverage(Cov[Done + I], Clip[Done + I]);
      }
      BlendRowSolidCoverage(Dst + Done, N, Src, Combined);
    }
  }
}

VOID FillDeviceRect(const DrawTarget &T, const Rect &R, Pixel Src, BOOLEAN AntiAlias) {
  // Clamped to the clip first: far-out edges cost nothing.
  double L = ClampCoordinate(R.Left), Rt = ClampCoordinate(R.Right);
  double Top = ClampCoordinate(R.Top), B = ClampCoordinate(R.Bottom);
  double ClipL = T.Clip.Left, ClipR = T.Clip.Right, ClipT = T.Clip.Top, ClipB = T.Clip.Bottom;
  L = L < ClipL ? ClipL : L;
  Rt = Rt > ClipR ? ClipR : Rt;
  Top = Top < ClipT ? ClipT : Top;
  B = B > ClipB ? ClipB : B;
  if (!(L < Rt && Top < B) || Src == 0) {
    return;
  }
  BOOLEAN Whole = L == math::Floor(L) && Rt == math::Floor(Rt) && Top == math::Floor(Top) && B == math::Floor(B);
  // Whole edges have no partly covered pixels, so they share the simple path. Otherwise edges are
  // rounded: 1.6 to 3.4 fills only column 2, and rectangles sharing an edge neither overlap nor
  // leave a gap.
  if (!AntiAlias || Whole) {
    // Pixels whose centres lie inside.
    INT32 X0 = (INT32)math::Floor(L + 0.5), X1 = (INT32)math::Floor(Rt + 0.5);
    INT32 Y0 = (INT32)math::Floor(Top + 0.5), Y1 = (INT32)math::Floor(B + 0.5);
    for (INT32 Y = Y0; Y < Y1; Y++) {
      BlendSolidSpan(T, Y, X0, X1, Src, 255);
    }
    return;
  }
  INT32 Xl = (INT32)math::Floor(L), Xr = (INT32)math::Ceil(Rt);
  INT32 Y0 = (INT32)math::Floor(Top), Y1 = (INT32)math::Ceil(B);
  for (INT32 Y = Y0; Y < Y1; Y++) {
    double Ry0 = Top > Y ? Top : Y;
    double Ry1 = B < Y + 1 ? B : Y + 1;
    // The share of this row the rectangle covers: Top = 2.25 gives row 2 a share of 0.75 if the
    // bottom lies beyond the row. Corner pixels multiply it by their horizontal share.
    double Cy = Ry1 - Ry0;
    // Both edges cut the same column here, so it must be drawn once with their distance. From 4.25
    // to 4.75 at full height the coverage is 128.
    if (Xr - Xl == 1) {
      BlendSolidSpan(T, Y, Xl, Xr, Src, (UINT8)((Rt - L) * Cy * 255 + 0.5));
      continue;
    }
    INT32 Mid0 = Xl, Mid1 = Xr;
    // A partial edge column is drawn alone and taken out of the middle, so no pixel is blended
    // twice. L = 4.25 at full height gives column 4 a coverage of 191.
    if (L != Xl) {
      BlendSolidSpan(T, Y, Xl, Xl + 1, Src, (UINT8)((Xl + 1 - L) * Cy * 255 + 0.5));
      Mid0 = Xl + 1;
    }
    if (Rt != Xr) {
      BlendSolidSpan(T, Y, Xr - 1, Xr, Src, (UINT8)((Rt - (Xr - 1)) * Cy * 255 + 0.5));
      Mid1 = Xr - 1;
    }
    // The middle is empty when two partial columns make up the whole width; BlendSolidSpan then
    // returns without drawing.
    BlendSolidSpan(T, Y, Mid0, Mid1, Src, (UINT8)(Cy * 255 + 0.5));
  }
}

}  // namespace gfx
