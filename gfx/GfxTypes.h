// Scalars, points, rectangles and colours of the 2D layer.
//
// Colours handed to the layer are straight (not premultiplied) ARGB
// numbers, 0xAARRGGBB. Pixels are premultiplied and lie in memory as the
// bytes B, G, R, A: the GOP Blt pixel with its reserved byte as alpha, so a
// bitmap goes to Blt unchanged. Read as a little-endian UINT32 a pixel is
// 0xAARRGGBB with every colour component at most its alpha.
#pragma once

#include "platform/Uefi.h"

namespace gfx {

typedef float Scalar;
typedef UINT32 Color;  // straight ARGB
typedef UINT32 Pixel;  // premultiplied, B G R A in memory

constexpr Color kColorTransparent = 0x00000000;
constexpr Color kColorBlack = 0xFF000000;
constexpr Color kColorWhite = 0xFFFFFFFF;

constexpr UINT8 ColorAlpha(Color C) { return (UINT8)(C >> 24); }
constexpr UINT8 ColorRed(Color C) { return (UINT8)(C >> 16); }
constexpr UINT8 ColorGreen(Color C) { return (UINT8)(C >> 8); }
constexpr UINT8 ColorBlue(Color C) { return (UINT8)C; }
constexpr Color MakeColor(UINT8 A, UINT8 R, UINT8 G, UINT8 B) {
  return ((Color)A << 24) | ((Color)R << 16) | ((Color)G << 8) | (Color)B;
}

// x / 255 rounded to nearest, exact for 0 <= x <= 255 * 255.
constexpr UINT32 DivideBy255(UINT32 X) { return (X + 128 + ((X + 128) >> 8)) >> 8; }

// The premultiplied pixel of a straight colour.
Pixel PremultiplyColor(Color C);
// The straight colour of a premultiplied pixel (0 for alpha 0).
Color UnpremultiplyPixel(Pixel P);

struct Point {
  Scalar X;
  Scalar Y;
};

// A rectangle in local or device coordinates: Left and Top inside, Right
// and Bottom outside. Empty when Right <= Left or Bottom <= Top (or NaN).
struct Rect {
  Scalar Left;
  Scalar Top;
  Scalar Right;
  Scalar Bottom;

  static Rect MakeLTRB(Scalar L, Scalar T, Scalar R, Scalar B) { return {L, T, R, B}; }
  static Rect MakeXYWH(Scalar X, Scalar Y, Scalar W, Scalar H) { return {X, Y, X + W, Y + H}; }
  static Rect MakeWH(Scalar W, Scalar H) { return {0, 0, W, H}; }
  Scalar Width() const { return Right - Left; }
  Scalar Height() const { return Bottom - Top; }
  BOOLEAN IsEmpty() const { return !(Left < Right && Top < Bottom); }
  // Intersects this with Other; FALSE (and this unchanged) when they do not meet.
  BOOLEAN Intersect(const Rect &Other);
};

// A whole-pixel rectangle, same conventions as Rect.
struct IRect {
  INT32 Left;
  INT32 Top;
  INT32 Right;
  INT32 Bottom;

  static IRect MakeLTRB(INT32 L, INT32 T, INT32 R, INT32 B) { return {L, T, R, B}; }
  static IRect MakeXYWH(INT32 X, INT32 Y, INT32 W, INT32 H) { return {X, Y, X + W, Y + H}; }
  static IRect MakeWH(INT32 W, INT32 H) { return {0, 0, W, H}; }
  INT32 Width() const { return Right - Left; }
  INT32 Height() const { return Bottom - Top; }
  BOOLEAN IsEmpty() const { return Right <= Left || Bottom <= Top; }
  BOOLEAN Contains(INT32 X, INT32 Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
  // Intersects this with Other; FALSE (and this empty) when they do not meet.
  BOOLEAN Intersect(const IRect &Other);
  Rect ToRect() const { return {(Scalar)Left, (Scalar)Top, (Scalar)Right, (Scalar)Bottom}; }
};

}  // namespace gfx
