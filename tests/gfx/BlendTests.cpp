// Premultiplied source-over: the arithmetic, paint alpha, opaque copies.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Blend.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::Paint;
using gfx::Pixel;
using gfx::Rect;
using gfxtest::PixelNear;

// Checks the blend arithmetic from the bottom up: first the pure functions over ranges of input,
// then a canvas drawing into small bitmaps whose pixels are read back. The drawing tests share one
// path: create and fill the bitmaps, draw through a canvas on the target, compare, release. The
// whole-bitmap composite computes its expected values with DivideBy255, so it leans on the first
// test, which compares that function with plain division. The last test leaves blending aside and
// covers how bitmaps are created, refused and laid over the caller's memory.
class BlendTest : public FirmwareTest {};

TEST(DivideBy255, IsTheRoundedQuotientForEveryProductOfTwoBytes) {
  for (UINT32 X = 0; X <= 255 * 255; X++) {
    // Adding half the divisor before dividing rounds to nearest, and doubling both sides keeps
    // that half whole: 127 gives 509 / 510 = 0 and 128 gives 511 / 510 = 1. No tie can occur
    // because 255 is odd.
    UINT32 Rounded = (2 * X + 255) / 510;
    ASSERT_EQ(gfx::DivideBy255(X), Rounded) << X;
  }
}

TEST(ScalePixel, ScalesEveryComponentWithExactRounding) {
  for (UINT32 Scale = 0; Scale <= 255; Scale++) {
    // Steps of 5 end exactly on 255. The four components follow different formulas, so a swapped
    // or leaking channel shows up.
    for (UINT32 C = 0; C <= 255; C += 5) {
      Pixel P = (C << 24) | ((255 - C) << 16) | (C / 2 << 8) | (C / 3);
      Pixel S = gfx::ScalePixel(P, Scale);
      ASSERT_EQ(S >> 24, gfx::DivideBy255(C * Scale));
      ASSERT_EQ((S >> 16) & 0xFF, gfx::DivideBy255((255 - C) * Scale));
      ASSERT_EQ((S >> 8) & 0xFF, gfx::DivideBy255(C / 2 * Scale));
      ASSERT_EQ(S & 0xFF, gfx::DivideBy255(C / 3 * Scale));
    }
  }
}

TEST(PremultiplyColor, ScalesTheComponentsByAlpha) {
  struct Case {
    gfx::Color Straight;
    Pixel Premultiplied;
  };
  // The last row exercises the rounding at alpha 127: 51 becomes 25.4, so 0x19; 102 becomes 50.8,
  // so 0x33; 153 becomes 76.2, so 0x4C.
  const Case Cases[] = {
      {0xFFFF0000, 0xFFFF0000},  // opaque stays
      {0x40FF0000, 0x40400000},  // red at 64
      {0x80FFFFFF, 0x80808080},
      {0x00FFFFFF, 0x00000000},  // transparent is zero
      {0x7F336699, 0x7F19334C},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(gfx::PremultiplyColor(C.Straight), C.Premultiplied) << std::hex << C.Straight;
  }
}

TEST_F(BlendTest, SourceOverTableOfCases) {
  struct Case {
    gfx::Color Paint;
    gfx::Color Background;  // opaque
    gfxtest::Rgba Expected;
  };
  // In the first row the source premultiplies to red 64 and 191 / 255 of the background stays: 64
  // + 24 = 88, then 30 and 36.
  const Case Cases[] = {
      {0x40FF0000, 0xFF202830, {88, 30, 36, 255}},  // red at alpha 64 over (32, 40, 48)
      {0xFF00FF00, 0xFF202830, {0, 255, 0, 255}},   // opaque replaces
      {0x00FF00FF, 0xFF202830, {32, 40, 48, 255}},  // transparent leaves
      {0x80000000, 0xFFFFFFFF, {127, 127, 127, 255}},
      {0x80FFFFFF, 0xFF000000, {128, 128, 128, 255}},
      {0x01FFFFFF, 0xFF000000, {1, 1, 1, 255}},
  };
  for (const Case &C : Cases) {
    Bitmap *Target = Bitmap::Create(4, 4);
    ASSERT_NE(Target, nullptr);
    Target->EraseColor(C.Background);
    Canvas *Drawing = Canvas::Create(Target);
    Drawing->DrawRect(Rect::MakeWH(4, 4), Paint(C.Paint));
    EXPECT_TRUE(PixelNear(Target->GetPixel(1, 1), C.Expected, 1)) << std::hex << C.Paint;
    Drawing->Release();
    Target->Release();
  }
}

TEST_F(BlendTest, SourceOverOnTranslucentDestinationAddsAlpha) {
  Bitmap *Target = Bitmap::Create(2, 2);
  Target->EraseColor(0x80FF0000);  // (128, 0, 0, a 128)
  Canvas *Drawing = Canvas::Create(Target);
  Drawing->DrawPaint(Paint(0x800000FF));
  // a = 128 + 128 * 127 / 255 = 192; r = 128 * 127 / 255 = 64; b = 128.
  EXPECT_TRUE(PixelNear(Target->GetPixel(0, 0), {64, 0, 128, 192}, 0));
  Drawing->Release();
  Target->Release();
}

// A 128 x 128 opaque picture composited at paint alpha 64 over a second
// picture: every pixel is s * 64 / 255 + d * (255 - 64) / 255.
TEST_F(BlendTest, AlphaCompositeOfAWholeBitmap) {
  constexpr int kSize = 128;
  Bitmap *Source = Bitmap::Create(kSize, kSize);
  Bitmap *Target = Bitmap::Create(kSize, kSize);
  ASSERT_TRUE(Source != nullptr && Target != nullptr);
  for (int Y = 0; Y < kSize; Y++) {
    for (int X = 0; X < kSize; X++) {
      Source->Row(Y)[X] = 0xFF000000 | (X * 2 << 16) | (Y * 2 << 8) | ((X + Y) & 0xFF);
      Target->Row(Y)[X] = 0xFF000000 | ((255 - X) << 16) | (Y << 8) | 0x40;
    }
  }
  Source->SetOpaque(TRUE);
  // The draw overwrites the target, so its old pixels are saved first. The copy is later indexed
  // by Y * kSize + X, which relies on rows without spare pixels.
  std::vector<Pixel> Before(Target->Pixels(), Target->Pixels() + kSize * kSize);
  Canvas *Drawing = Canvas::Create(Target);
  Paint Half;
  Half.SetAlpha(64);
  Drawing->DrawBitmap(Source, 0, 0, &Half);
  for (int Y = 0; Y < kSize; Y++) {
    for (int X = 0; X < kSize; X++) {
      Pixel S = Source->GetPixel(X, Y), D = Before[size_t(Y) * kSize + X];
      for (int Shift = 0; Shift < 32; Shift += 8) {
        // Source and destination are rounded separately and then added, and the comparison is
        // exact, so a blend that rounds the sum once can fail here. The loop covers alpha too: 64
        // + 191 = 255.
        UINT32 Sc = gfx::DivideBy255(((S >> Shift) & 0xFF) * 64);
        UINT32 Expected = Sc + gfx::DivideBy255(((D >> Shift) & 0xFF) * (255 - 64));
        ASSERT_EQ((Target->GetPixel(X, Y) >> Shift) & 0xFF, Expected) << X << "," << Y << " shift " << Shift;
      }
    }
  }
  Drawing->Release();
  Source->Release();
  Target->Release();
}

TEST_F(BlendTest, OpaqueOneToOneBlitCopiesBytes) {
  Bitmap *Source = Bitmap::Create(37, 23);
  for (int Y = 0; Y < 23; Y++) {
    for (int X = 0; X < 37; X++) {
      // The largest sum, 36 * 7919 + 22 * 104729 = 2589122, fits in 24 bits, so the alpha byte
      // stays 0xFF and the picture really is opaque.
      Source->Row(Y)[X] = 0xFF000000 | UINT32(X * 7919 + Y * 104729);
    }
  }
  Source->SetOpaque(TRUE);
  Bitmap *Target = Bitmap::Create(64, 64);
  Target->EraseColor(0xFF123456);
  Canvas *Drawing = Canvas::Create(Target);
  Drawing->DrawBitmap(Source, 10, 20, nullptr);
  for (int Y = 0; Y < 64; Y++) {
    for (int X = 0; X < 64; X++) {
      // The picture covers columns 10 to 46 and rows 20 to 42; outside it the background must
      // survive unchanged.
      bool Inside = X >= 10 && X < 47 && Y >= 20 && Y < 43;
      Pixel Expected = Inside ? Source->GetPixel(X - 10, Y - 20) : 0xFF123456;
      ASSERT_EQ(Target->GetPixel(X, Y), Expected) << X << "," << Y;
    }
  }
  Drawing->Release();
  Source->Release();
  Target->Release();
}

TEST_F(BlendTest, TranslucentBitmapWithoutPaintBlendsEachPixel) {
  Bitmap *Source = Bitmap::Create(2, 1);
  Source->Row(0)[0] = 0x80400000;  // (64, 0, 0) premultiplied at 128
  Source->Row(0)[1] = 0x00000000;
  Bitmap *Target = Bitmap::Create(2, 1);
  Target->EraseColor(0xFF0000FF);
  Canvas *Drawing = Canvas::Create(Target);
  // With no paint the pixel's own alpha decides: blue keeps 255 * 127 / 255 = 127 and alpha adds
  // up to 128 + 127 = 255. The all-zero pixel leaves its destination alone.
  Drawing->DrawBitmap(Source, 0, 0, nullptr);
  EXPECT_TRUE(PixelNear(Target->GetPixel(0, 0), {64, 0, 127, 255}, 0));
  EXPECT_EQ(Target->GetPixel(1, 0), 0xFF0000FFu);
  Drawing->Release();
  Source->Release();
  Target->Release();
}

TEST_F(BlendTest, BitmapsAreMadeOrAbsent) {
  EXPECT_EQ(Bitmap::Create(0, 10), nullptr);
  EXPECT_EQ(Bitmap::Create(10, -1), nullptr);
  // Each side is positive, but the product is 2^40 pixels, which a 32-bit size calculation would
  // wrap to 0.
  EXPECT_EQ(Bitmap::Create(1 << 20, 1 << 20), nullptr);
  Firmware().FailNextAllocation();
  EXPECT_EQ(Bitmap::Create(10, 10), nullptr);
  Firmware().StopFailingAllocations();
  Pixel Memory[8] = {};
  EXPECT_EQ(Bitmap::CreateOver(Memory, 4, 2, 12), nullptr);  // rows shorter than the width
  EXPECT_EQ(Bitmap::CreateOver(nullptr, 4, 2, 16), nullptr);
  // Rows of 16 bytes hold four pixels and the bitmap is two wide, so its pixels are Memory[0],
  // [1], [4] and [5], with the others spare.
  Bitmap *Over = Bitmap::CreateOver(Memory, 2, 2, 16);
  ASSERT_NE(Over, nullptr);
  Over->EraseColor(0xFFFFFFFF);
  EXPECT_EQ(Memory[0], 0xFFFFFFFFu);
  EXPECT_EQ(Memory[2], 0u);  // the row's spare pixels are not the bitmap's
  EXPECT_EQ(Memory[4], 0xFFFFFFFFu);
  Over->EraseTransparent();
  EXPECT_EQ(Memory[5], 0u);
  Over->Release();
}

}  // namespace
