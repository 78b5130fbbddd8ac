// The colour matrix filter and the blur mask filter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/CoverageMask.h"
#include "gfx/MaskFilter.h"
#include "gfx/Paint.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::BlurMaskFilter;
using gfx::Canvas;
using gfx::ColorMatrixFilter;
using gfx::CoverageMask;
using gfx::Paint;
using gfx::Pixel;
using gfx::Rect;
using gfxtest::PixelNear;

class FilterTest : public FirmwareTest {};

// The rows give red, green, blue and alpha in that order. In each row the first four numbers weigh
// the input's red, green, blue and alpha, and the fifth is an offset on the 0 to 255 scale.
const float kIdentity[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
const float kGreyscale[20] = {0.299f, 0.587f, 0.114f, 0, 0, 0.299f, 0.587f, 0.114f, 0, 0,
                              0.299f, 0.587f, 0.114f, 0, 0, 0,      0,      0,      1, 0};
const float kHalfAlpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
const float kInvertPlusOffset[20] = {-1, 0, 0, 0, 255, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
// For 0xFFC01020 red becomes 192 * 2 + 40 = 424 and green 16 - 300 = -284, so one must be clamped
// to 255 and the other to 0, while blue keeps its 32.
const float kOverdrive[20] = {2, 0, 0, 0, 40, 0, 1, 0, 0, -300, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

TEST_F(FilterTest, ColourMatrixTableOfCases) {
  struct Case {
    const char *Name;
    const float *Matrix;
    gfx::Color In;
    gfx::Color Out;  // straight
    int Tolerance;
  };
  const Case Cases[] = {
      {"greyscale red", kGreyscale, 0xFFFF0000, 0xFF4C4C4C, 1},  // (76, 76, 76)
      {"greyscale white", kGreyscale, 0xFFFFFFFF, 0xFFFFFFFF, 1},
      {"identity", kIdentity, 0x80336699, 0x80336699, 0},
      {"half alpha", kHalfAlpha, 0xFF102030, 0x80102030, 0},
      {"invert with offset", kInvertPlusOffset, 0xFF0000FF, 0xFFFF0000, 0},
      {"clamped", kOverdrive, 0xFFC01020, 0xFFFF0020, 0},
  };
  for (const Case &C : Cases) {
    ColorMatrixFilter *Filter = ColorMatrixFilter::Create(C.Matrix);
    ASSERT_NE(Filter, nullptr);
    gfx::Color Out = Filter->FilterColor(C.In);
    // PixelNear compares plain bytes, so it serves straight colours as well as premultiplied
    // pixels. The half alpha case allows no tolerance and so fixes the rounding: 255 * 0.5 = 127.5
    // must give 128.
    EXPECT_TRUE(PixelNear(Out, gfxtest::Components(C.Out), C.Tolerance)) << C.Name;
    Filter->Release();
  }
}

TEST_F(FilterTest, GreyscaleMatrixOnABitmapDraw) {
  Bitmap *Source = Bitmap::Create(4, 4);
  Source->EraseColor(0xFFFF0000);
  Bitmap *Target = Bitmap::Create(4, 4);
  Canvas *Drawing = Canvas::Create(Target);
  ColorMatrixFilter *Filter = ColorMatrixFilter::Create(kGreyscale);
  Paint P;
  P.SetColorFilter(Filter);
  Filter->Release();  // the paint holds it
  Drawing->DrawBitmap(Source, 0, 0, &P);
  EXPECT_TRUE(PixelNear(Target->GetPixel(2, 2), {76, 76, 76, 255}, 1));
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(FilterTest, IdentityMatrixLeavesEveryPremultipliedPixelUnchanged) {
  ColorMatrixFilter *Filter = ColorMatrixFilter::Create(kIdentity);
  EXPECT_TRUE(Filter->IsIdentity());
  // Also through the arithmetic itself: an identity with a zero offset
  // written differently is not detected but must round-trip.
  float Almost[20];
  std::copy(kIdentity, kIdentity + 20, Almost);
  // Index 4 is the red row's offset: not zero, so the matrix is no exact identity, yet far too
  // small to move a rounded component.
  Almost[4] = 1e-9f;
  ColorMatrixFilter *Arithmetic = ColorMatrixFilter::Create(Almost);
  EXPECT_FALSE(Arithmetic->IsIdentity());
  std::srand(7);
  for (int I = 0; I < 20000; I++) {
    UINT32 A = UINT32(std::rand() % 256);
    // The modulus A + 1 keeps a component at or below alpha, which a premultiplied pixel requires;
    // with alpha 0 the only valid component is 0.
    auto Component = [A]() { return A == 0 ? 0u : UINT32(std::rand()) % (A + 1); };
    Pixel P = (A << 24) | (Component() << 16) | (Component() << 8) | Component();
    Pixel Copy = P;
    Filter->FilterPixels(&Copy, 1);
    ASSERT_EQ(Copy, P);
    // Copy still equals P after the assertion above, so the second filter starts from the same
    // pixel.
    Arithmetic->FilterPixels(&Copy, 1);
    ASSERT_EQ(Copy, P) << std::hex << P;
  }
  Arithmetic->Release();
  Filter->Release();
}

TEST_F(FilterTest, BlurFiltersAreMadeForKnownStylesOnly) {
  EXPECT_EQ(BlurMaskFilter::Create(4, 4), nullptr);
  EXPECT_EQ(BlurMaskFilter::Create(-1, 0), nullptr);
  // A radius that is too large is cut to kMaxRadius, not refused like the arguments above.
  BlurMaskFilter *Huge = BlurMaskFilter::Create(1e9f, BlurMaskFilter::kBlurNormal);
  ASSERT_NE(Huge, nullptr);
  EXPECT_EQ(Huge->Radius(), BlurMaskFilter::kMaxRadius);
  Huge->Release();
}

// A 40 x 40 square at (60, 60) in a 160 x 160 bitmap, drawn white with a
// blur of the given style and radius; returns the bitmap.
Bitmap *DrawBlurredSquare(UINT32 Style, float Radius) {
  Bitmap *Target = Bitmap::Create(160, 160);
  Canvas *Drawing = Canvas::Create(Target);
  BlurMaskFilter *Blur = BlurMaskFilter::Create(Radius, Style);
  Paint P(0xFFFFFFFF);
  P.SetMaskFilter(Blur);
  Blur->Release();
  Drawing->DrawRect(Rect::MakeXYWH(60, 60, 40, 40), P);
  Drawing->Release();
  return Target;
}

// Distance in pixels from (X, Y) to the square (0 inside).
int DistanceOutside(int X, int Y) {
  int Dx = X < 60 ? 60 - X : X >= 100 ? X - 99 : 0;
  int Dy = Y < 60 ? 60 - Y : Y >= 100 ? Y - 99 : 0;
  return Dx > Dy ? Dx : Dy;
}

TEST_F(FilterTest, OuterBlurLeavesInkOutsideAndNoneBeyondItsRadius) {
  Bitmap *Target = DrawBlurredSquare(BlurMaskFilter::kBlurOuter, 8);
  int InkJustOutside = 0;
  for (int Y = 0; Y < 160; Y++) {
    for (int X = 0; X < 160; X++) {
      int D = DistanceOutside(X, Y);
      UINT32 Alpha = Target->GetPixel(X, Y) >> 24;
      if (D == 0) {
        ASSERT_EQ(Alpha, 0u) << "inside at " << X << "," << Y;
      } else if (D > 8) {
        ASSERT_EQ(Alpha, 0u) << "beyond the radius at " << X << "," << Y;
      } else if (D <= 2) {
        InkJustOutside += Alpha > 0;
      }
    }
  }
  // The ring of distances 1 and 2 has 44 * 44 - 40 * 40 = 336 pixels, so at most 35 of them, such
  // as those near the corners, may be left without ink.
  EXPECT_GT(InkJustOutside, 300);
  EXPECT_GT(Target->GetPixel(80, 59) >> 24, 64u);  // next to the edge, clearly inked
  EXPECT_GT(Target->GetPixel(80, 52) >> 24, 0u);   // 8 px out: a trace
  Target->Release();
}

TEST_F(FilterTest, BlurStylesTableOfCases) {
  struct Case {
    UINT32 Style;
    bool InkInsideCentre;  // at (80, 80)
    bool FullInsideEdge;   // (61, 80) fully covered
    bool InkOutside;       // at (56, 80)
  };
  // The edge pixel (61, 80) is the second column inside the square. A normal blur mixes in the
  // empty area beside it and so must leave it below 255, while the solid style keeps it full. The
  // outside pixel is 4 away, well within the radius of 8.
  const Case Cases[] = {
      {BlurMaskFilter::kBlurNormal, true, false, true},
      {BlurMaskFilter::kBlurSolid, true, true, true},
      {BlurMaskFilter::kBlurOuter, false, false, true},
      {BlurMaskFilter::kBlurInner, true, false, false},
  };
  for (const Case &C : Cases) {
    Bitmap *Target = DrawBlurredSquare(C.Style, 8);
    UINT32 Centre = Target->GetPixel(80, 80) >> 24;
    UINT32 Edge = Target->GetPixel(61, 80) >> 24;
    UINT32 Outside = Target->GetPixel(56, 80) >> 24;
    EXPECT_EQ(Centre > 0, C.InkInsideCentre) << C.Style;
    EXPECT_EQ(Edge == 255, C.FullInsideEdge) << C.Style;
    EXPECT_EQ(Outside > 0, C.InkOutside) << C.Style;
    Target->Release();
  }
}

// The helper uses the filter without a null check, so Create must accept a radius of 0. The
// square's edge then stays hard: column 60 is full and column 59 empty.
TEST_F(FilterTest, RadiusZeroIsNoBlur) {
  Bitmap *Target = DrawBlurredSquare(BlurMaskFilter::kBlurNormal, 0);
  EXPECT_EQ(Target->GetPixel(60, 60), 0xFFFFFFFFu);
  EXPECT_EQ(Target->GetPixel(59, 60), 0u);
  Target->Release();
}

TEST_F(FilterTest, BlurOfAMaskKeepsItsInk) {
  CoverageMask *Mask = CoverageMask::Create(gfx::IRect::MakeLTRB(0, 0, 64, 64));
  // The square keeps 20 pixels of room on each side, more than the blur radius of 6, so no ink is
  // lost at the mask's border. It covers 24 * 24 = 576 pixels, and the 1 % allowed below is worth
  // about 6 full ones.
  Mask->AddRect(Rect::MakeLTRB(20, 20, 44, 44));
  UINT64 Before = 0, After = 0;
  for (int Y = 0; Y < 64; Y++) {
    for (int X = 0; X < 64; X++) {
      Before += Mask->At(X, Y);
    }
  }
  BlurMaskFilter *Blur = BlurMaskFilter::Create(6, BlurMaskFilter::kBlurNormal);
  // The blur is written back into the same mask, so Before has to be summed ahead of this call.
  ASSERT_TRUE(Blur->FilterMask(Mask));
  for (int Y = 0; Y < 64; Y++) {
    for (int X = 0; X < 64; X++) {
      After += Mask->At(X, Y);
    }
  }
  EXPECT_NEAR(double(After), double(Before), double(Before) * 0.01);
  Blur->Release();
  Mask->Release();
}

}  // namespace
