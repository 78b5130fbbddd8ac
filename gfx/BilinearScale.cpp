/*
 * Resizes a 32-bit image into the caller's buffer, walking the target row by row and mixing four
 * source pixels for each colour byte. The whole part of a position picks the pixels and its
 * fraction weighs them. Both images are packed, with rows exactly width x 4 bytes apart.
 */
#include "gfx/BilinearScale.h"

namespace gfx {

namespace {

constexpr UINT32 kFractionBits = 8;
constexpr UINT64 kFractionMask = 0xFF;
constexpr UINT32 kColourBytes = 3;  // Blue, Green, Red; the fourth is left alone

}  // namespace

VOID ScaleImageBilinear(const UINT32 *Source, UINTN SourceWidth, UINTN SourceHeight, UINT32 *Target,
                        UINTN TargetWidth, UINTN TargetHeight) {
  if (Source == NULL || Target == NULL || SourceWidth == 0 || SourceHeight == 0 || TargetWidth == 0 ||
      TargetHeight == 0) {
    return;
  }
  // Rounding down keeps the last position inside the source. For 100 pixels stretched to 300 the
  // step is 85, and column 299 lands on 25415: pixel 99, fraction 71.
  const UINT64 StepX = (UINT64)SourceWidth * 256 / TargetWidth;
  const UINT64 StepY = (UINT64)SourceHeight * 256 / TargetHeight;
  const UINT8 *From = reinterpret_cast<const UINT8 *>(Source);
  UINT8 *To = reinterpret_cast<UINT8 *>(Target);
  UINT64 Py = 0;
  for (UINTN R = 0; R < TargetHeight; R++, Py += StepY) {
    UINT64 Iy = Py >> kFractionBits;
    // Differences go negative: the blend is signed.
    INT64 Fy = (INT64)(Py & kFractionMask);
    UINT64 Below = Iy + 1 < SourceHeight ? Iy + 1 : Iy;
    const UINT8 *Upper = From + Iy * SourceWidth * 4;
    const UINT8 *Lower = From + Below * SourceWidth * 4;
    UINT8 *Out = To + (UINT64)R * TargetWidth * 4;
    UINT64 Px = 0;
    for (UINTN C = 0; C < TargetWidth; C++, Px += StepX) {
      UINT64 Ix = Px >> kFractionBits;
      INT64 Fx = (INT64)(Px & kFractionMask);
      UINT64 Right = Ix + 1 < SourceWidth ? Ix + 1 : Ix;
      for (UINT32 K = 0; K < kColourBytes; K++) {
        INT64 P = Upper[Ix * 4 + K];
        INT64 Pr = Upper[Right * 4 + K];
        INT64 B = Lower[Ix * 4 + K];
        INT64 Br = Lower[Right * 4 + K];
        INT64 Top = P * 256 + Fx * (Pr - P);
        INT64 Bottom = B * 256 + Fx * (Br - B);
        // Top and Bottom are already scaled by 256 and Fy adds another 256, hence the shift by 16.
        // With P = 100, Pr = 200 and Fx = 128, Top is 38400, which is 150 x 256.
        Out[C * 4 + K] = (UINT8)((Top * 256 + Fy * (Bottom - Top)) >> 16);
      }
    }
  }
}

}  // namespace gfx
