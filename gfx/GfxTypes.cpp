/*
 * Converts colours between straight and premultiplied form, with shortcuts for alpha 255 and 0,
 * and intersects rectangles in place.
 */
#include "gfx/GfxTypes.h"

namespace gfx {

Pixel PremultiplyColor(Color C) {
  UINT32 A = ColorAlpha(C);
  if (A == 255) {
    return C;
  }
  if (A == 0) {
    return 0;
  }
  // Half-transparent red 0x80FF0000 becomes 0x80800000: 255 * 128 / 255 is 128.
  return ((Pixel)A << 24) | (DivideBy255(ColorRed(C) * A) << 16) | (DivideBy255(ColorGreen(C) * A) << 8) |
         DivideBy255(ColorBlue(C) * A);
}

Color UnpremultiplyPixel(Pixel P) {
  UINT32 A = P >> 24;
  if (A == 255) {
    return P;
  }
  if (A == 0) {
    return 0;
  }
  // Rounded, and clamped for pixels whose components exceed their alpha.
  auto Unscale = [A](UINT32 Component) -> UINT32 {
    // Adding A / 2 rounds to nearest: component 64 at alpha 128 gives (16320 + 64) / 128 = 128.
    UINT32 V = (Component * 255 + A / 2) / A;
    return V > 255 ? 255 : V;
  };
  return (A << 24) | (Unscale((P >> 16) & 0xFF) << 16) | (Unscale((P >> 8) & 0xFF) << 8) | Unscale(P & 0xFF);
}

BOOLEAN Rect::Intersect(const Rect &Other) {
  Scalar L = Left > Other.Left ? Left : Other.Left;
  Scalar T = Top > Other.Top ? Top : Other.Top;
  Scalar R = Right < Other.Right ? Right : Other.Right;
  Scalar B = Bottom < Other.Bottom ? Bottom : Other.Bottom;
  // Written as a negation so that a NaN edge taken from Other also returns FALSE. Rectangles that
  // only touch do not meet.
  if (!(L < R && T < B)) {
    return FALSE;
  }
  *this = {L, T, R, B};
  return TRUE;
}

BOOLEAN IRect::Intersect(const IRect &Other) {
  INT32 L = Left > Other.Left ? Left : Other.Left;
  INT32 T = Top > Other.Top ? Top : Other.Top;
  INT32 R = Right < Other.Right ? Right : Other.Right;
  INT32 B = Bottom < Other.Bottom ? Bottom : Other.Bottom;
  if (R <= L || B <= T) {
    *this = {};
    return FALSE;
  }
  *this = {L, T, R, B};
  return TRUE;
}

}  // namespace gfx
