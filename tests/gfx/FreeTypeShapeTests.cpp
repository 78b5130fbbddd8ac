// Anti-aliased shapes through the FreeType rasterizer and stroker: round
// rectangles, path clips, hairlines and stroked polylines.
#include <gtest/gtest.h>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/FreeTypeRasterizer.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::Paint;
using gfx::Pixel;
using gfx::Rect;

// Draws with the FreeType rasterizer registered for the whole layer. Each test gets a fresh 128 x
// 128 bitmap and its canvas.
class FreeTypeShapeTest : public FirmwareTest {
 protected:
  static constexpr int kSize = 128;
  void SetUp() override {
    FirmwareTest::SetUp();
    m_rasterizer = gfx::FreeTypeRasterizer::Create();
    ASSERT_NE(m_rasterizer, nullptr);
    gfx::RegisterRasterizer(m_rasterizer);
    m_target = Bitmap::Create(kSize, kSize);
    m_canvas = Canvas::Create(m_target);
  }
  // The rasterizer is unregistered before its release, so the layer never keeps a pointer to a
  // released object. The base class comes last because its pool check expects everything to be
  // freed.
  void TearDown() override {
    m_canvas->Release();
    m_target->Release();
    gfx::RegisterRasterizer(nullptr);
    m_rasterizer->Release();
    FirmwareTest::TearDown();
  }
  // The ink is white, so alpha alone tells how far a pixel is covered.
  int Alpha(int X, int Y) const { return int(m_target->GetPixel(X, Y) >> 24); }
  // A negative width, the default, means a filled shape. Zero is a valid stroke width, the
  // hairline, hence the test for >= 0.
  static Paint White(gfx::Scalar StrokeWidth = -1) {
    Paint P(gfx::kColorWhite);
    P.SetAntiAlias(TRUE);
    if (StrokeWidth >= 0) {
      P.SetStyle(Paint::kStrokeStyle);
      P.SetStrokeWidth(StrokeWidth);
    }
    return P;
  }
  gfx::FreeTypeRasterizer *m_rasterizer = nullptr;
  Bitmap *m_target = nullptr;
  Canvas *m_canvas = nullptr;
};

TEST_F(FreeTypeShapeTest, AntiAliasedRoundRectIsFullInsideAndEmptyOutsideItsCorners) {
  m_canvas->DrawRoundRect(Rect::MakeLTRB(20, 20, 120, 80), 15, 15, White());
  EXPECT_EQ(m_target->GetPixel(70, 50), 0xFFFFFFFFu);
  EXPECT_EQ(Alpha(21, 50), 255);  // on the straight edge, inside
  EXPECT_EQ(Alpha(70, 21), 255);
  // Outside the corner's arc, inside its bounding square.
  for (auto [X, Y] : {std::pair{20, 20}, {21, 21}, {23, 22}, {118, 21}, {21, 78}, {118, 78}}) {
    EXPECT_EQ(Alpha(X, Y), 0) << X << ", " << Y;
  }
  EXPECT_EQ(Alpha(19, 50), 0);
  EXPECT_EQ(Alpha(120, 50), 0);
  // The arc's pixels are partly covered.
  int Partial = 0;
  // The arc crosses the diagonal at 35 - 15 / sqrt(2) = 24.4, so pixel (24, 24) is the one to be
  // partly covered.
  for (int I = 20; I < 35; I++) {
    int A = Alpha(I, I);
    Partial += A > 0 && A < 255;
  }
  EXPECT_GE(Partial, 1);
}

TEST_F(FreeTypeShapeTest, FilledPathsUseTheNonZeroRule) {
  // Two overlapping squares wound the same way: the overlap stays filled.
  gfx::Path P;
  P.AddRect(Rect::MakeLTRB(10, 10, 50, 50));
  P.AddRect(Rect::MakeLTRB(30, 30, 70, 70));
  m_canvas->DrawPath(P, White());
  // The winding number is 2 here; an even-odd rule would leave a hole.
  EXPECT_EQ(Alpha(40, 40), 255);
  EXPECT_EQ(Alpha(15, 15), 255);
  EXPECT_EQ(Alpha(65, 65), 255);
  EXPECT_EQ(Alpha(60, 15), 0);
  // Whole-pixel edges are exact.
  EXPECT_EQ(Alpha(9, 20), 0);
  EXPECT_EQ(Alpha(10, 20), 255);
}

TEST_F(FreeTypeShapeTest, PathClipIsAntiAliasedAndLimitsDrawing) {
  gfx::Path Clip;
  Clip.AddRoundRect(Rect::MakeLTRB(10, 10, 110, 110), 30, 30);
  m_canvas->Save();
  EXPECT_TRUE(m_canvas->ClipPath(Clip));
  m_canvas->DrawColor(gfx::kColorWhite);
  m_canvas->Restore();
  EXPECT_EQ(Alpha(60, 60), 255);
  // The clip's corner arc has its centre at (40, 40) and radius 30, and this pixel is more than 39
  // away from it.
  EXPECT_EQ(Alpha(11, 11), 0);
  EXPECT_EQ(Alpha(5, 60), 0);
  EXPECT_EQ(Alpha(60, 115), 0);
}

TEST_F(FreeTypeShapeTest, HairlinePolylineAtPixelCentresIsExactlyOnePixelWide) {
  // A line at y = 30.5 that is one pixel wide spans 30 to 31, exactly row 30. At a whole y it
  // would cover two rows by half.
  gfx::Point Points[] = {{10, 30.5f}, {100.5f, 30.5f}, {100.5f, 20.5f}};
  m_canvas->DrawPoints(Canvas::kPolygonMode, 3, Points, White(0));
  for (int X = 12; X < 98; X++) {
    ASSERT_EQ(Alpha(X, 30), 255) << X;
    ASSERT_EQ(Alpha(X, 29), 0) << X;
    ASSERT_EQ(Alpha(X, 31), 0) << X;
  }
  EXPECT_EQ(Alpha(100, 25), 255);
  EXPECT_EQ(Alpha(99, 25), 0);
  EXPECT_EQ(Alpha(101, 25), 0);
}

TEST_F(FreeTypeShapeTest, SlantedHairlineCoversOnePixelAcrossTheLine) {
  // Slope 1/2: each column is crossed over sqrt(1 + 1/4) pixels of height.
  m_canvas->DrawLine(10, 10, 110, 60, White(0));
  for (int X = 20; X < 100; X++) {
    int Sum = 0, Rows = 0;
    for (int Y = 0; Y < kSize; Y++) {
      Sum += Alpha(X, Y);
      Rows += Alpha(X, Y) != 0;
    }
    // The height is the line's width divided by the cosine of its slope, 1.118 pixels, so a
    // column's alphas add up to about 285. Within a column the line also moves by half a pixel;
    // the 1.618 pixels it spans can touch three rows at most.
    EXPECT_NEAR(Sum, 255 * 1.118, 12) << X;
    EXPECT_LE(Rows, 3) << X;
  }
}

TEST_F(FreeTypeShapeTest, TwoPixelPolylineInksBothSidesOfItsPoints) {
  gfx::Point Points[] = {{10, 20}, {60, 20}, {60, 70}, {20, 110}};
  m_canvas->DrawPoints(Canvas::kPolygonMode, 4, Points, White(2));
  // Width 2 around y = 20 spans 19 to 21, so rows 19 and 20 are full. The loop stays clear of the
  // line's end and of the joint, which are checked separately.
  for (int X = 12; X < 58; X++) {
    ASSERT_EQ(Alpha(X, 18), 0) << X;
    ASSERT_EQ(Alpha(X, 19), 255) << X;
    ASSERT_EQ(Alpha(X, 20), 255) << X;
    ASSERT_EQ(Alpha(X, 21), 0) << X;
  }
  for (int Y = 22; Y < 68; Y++) {
    ASSERT_EQ(Alpha(58, Y), 0) << Y;
    ASSERT_EQ(Alpha(59, Y), 255) << Y;
    ASSERT_EQ(Alpha(60, Y), 255) << Y;
    ASSERT_EQ(Alpha(61, Y), 0) << Y;
  }
  // The first segment ends at x = 60 and the second starts at y = 20, so neither reaches this
  // pixel and only the join can fill it.
  EXPECT_EQ(Alpha(60, 19), 255);  // the joint's outer corner is filled
  EXPECT_GT(Alpha(40, 90), 0);    // the slanted piece
  EXPECT_EQ(Alpha(30, 60), 0);
  // A square cap would extend the line by half its width, to x = 9, and fill this pixel.
  EXPECT_EQ(Alpha(9, 20), 0);     // butt end
}

TEST_F(FreeTypeShapeTest, StrokedRoundRectHairlineLeavesTheInsideEmpty) {
  // The half-pixel coordinates put the hairline on pixel centres, so the top edge falls exactly on
  // row 20.
  m_canvas->DrawRoundRect(Rect::MakeLTRB(20.5f, 20.5f, 100.5f, 80.5f), 10, 10, White(0));
  EXPECT_EQ(Alpha(60, 20), 255);
  EXPECT_EQ(Alpha(60, 50), 0);
  EXPECT_EQ(Alpha(60, 19), 0);
  EXPECT_EQ(Alpha(20, 20), 0);
}

TEST_F(FreeTypeShapeTest, ShapesFarOutsideOrHugeStayInsideThePixels) {
  gfxtest::GuardedBitmap Guarded(40, 30);
  Canvas *C = Canvas::Create(Guarded.Get());
  // FreeType outlines use 1/64 pixel units, in which 1e9 is 6.4e10 and no longer fits 32 bits.
  C->DrawRoundRect(Rect::MakeLTRB(-1e9f, -1e9f, 1e9f, 1e9f), 1e8f, 1e8f, White());
  C->DrawRoundRect(Rect::MakeLTRB(-50, -50, 90, 80), 20, 20, White(3));
  C->DrawLine(-1e7f, 5, 1e7f, 25, White(4));
  gfx::Point Points[] = {{-100, -100}, {200, 15}, {-30, 60}};
  C->DrawPoints(Canvas::kPolygonMode, 3, Points, White(0));
  C->Release();
  // What was drawn does not matter here, only that no write left the 40 x 30 pixels.
  EXPECT_TRUE(Guarded.GuardsIntact());
}

}  // namespace
