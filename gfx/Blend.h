// Pixel arithmetic and the row blenders every drawing operation ends in.
// Internal to the layer.
//
// Premultiplied source-over: d = s + d * (255 - sa) / 255 per component,
// the division rounded exactly. Two components are worked at once in the
// 0x00FF00FF lanes of a 32-bit word.
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

class Bitmap;
class CoverageMask;

constexpr UINT32 kLaneMask = 0x00FF00FF;

// Every component of P times Scale / 255, rounded exactly.
inline Pixel ScalePixel(Pixel P, UINT32 Scale) {
  UINT32 Rb = (P & kLaneMask) * Scale + 0x00800080;
  UINT32 Ag = ((P >> 8) & kLaneMask) * Scale + 0x00800080;
  Rb = ((Rb + ((Rb >> 8) & kLaneMask)) >> 8) & kLaneMask;
  Ag = (Ag + ((Ag >> 8) & kLaneMask)) & ~kLaneMask;
  return Rb | Ag;
}

inline Pixel BlendPixel(Pixel Src, Pixel Dst) { return Src + ScalePixel(Dst, 255 - (Src >> 24)); }

// Four pixels at a time in the compiler's vector types (SSE2 on x86_64):
// 16-bit lanes hold one component each, so every product of two bytes
// fits and the exact division by 255 works per lane as in ScalePixel.
typedef UINT32 U32x4 __attribute__((vector_size(16)));
typedef UINT16 U16x8 __attribute__((vector_size(16)));

inline U32x4 Load4(const Pixel *P) {
  U32x4 V;
  __builtin_memcpy(&V, P, sizeof(V));
  return V;
}
inline VOID Store4(Pixel *P, U32x4 V) { __builtin_memcpy(P, &V, sizeof(V)); }

// Source-over of Src on every pixel of the row; a copy when Src is opaque.
VOID BlendRowSolid(Pixel *Dst, INT32 Count, Pixel Src);
// The same with a coverage per pixel.
VOID BlendRowSolidCoverage(Pixel *Dst, INT32 Count, Pixel Src, const UINT8 *Coverage);
// Source-over of a row of pixels; opaque pixels copy, transparent ones skip.
VOID BlendRow(Pixel *Dst, const Pixel *Src, INT32 Count);
// The source scaled by Alpha first.
VOID BlendRowAlpha(Pixel *Dst, const Pixel *Src, INT32 Count, UINT32 Alpha);
// The source scaled by Alpha and a coverage per pixel.
VOID BlendRowCoverage(Pixel *Dst, const Pixel *Src, INT32 Count, UINT32 Alpha, const UINT8 *Coverage);

// Where a drawing operation may write: the bitmap's pixels within Clip
// (already inside the bitmap), times the clip mask's coverage when there
// is one (its bounds hold Clip).
struct DrawTarget {
  Bitmap *Target;
  IRect Clip;
  const CoverageMask *ClipMask;
};

// Rows are worked in chunks of this many pixels through stack buffers.
constexpr INT32 kChunkPixels = 256;

// Source-over of Src with Coverage on row Y, pixels [X0, X1).
VOID BlendSolidSpan(const DrawTarget &T, INT32 Y, INT32 X0, INT32 X1, Pixel Src, UINT8 Coverage);
// Source-over of Src through a coverage image whose top-left pixel lies at
// device (X, Y).
VOID BlendSolidCoverage(const DrawTarget &T, INT32 X, INT32 Y, INT32 Width, INT32 Height, const UINT8 *Coverage,
                        UINTN RowBytes, Pixel Src);
// A device rectangle in Src: pixel centres inside it, or with AntiAlias
// the exact area at fractional edges.
VOID FillDeviceRect(const DrawTarget &T, const Rect &R, Pixel Src, BOOLEAN AntiAlias);

// Clamps a device coordinate into a range where pixel arithmetic cannot
// overflow; NaN goes to the low end.
double ClampCoordinate(double V);

}  // namespace gfx
