// Rectangles, hairlines, lines, clips and the shapes that go through the
// rasterizer interface.
#include <gtest/gtest.h>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::Paint;
using gfx::Path;
using gfx::Pixel;
using gfx::Rect;
using gfxtest::PixelNear;

class ShapeTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The counts below take any non-zero pixel as painted, so they rely on a new bitmap starting
    // out as zeros.
    m_target = Bitmap::Create(64, 64);
    m_canvas = Canvas::Create(m_target);
  }
  void TearDown() override {
    // The canvas draws into the bitmap, so it is released first.
    m_canvas->Release();
    m_target->Release();
    FirmwareTest::TearDown();
  }
  Pixel At(int X, int Y) const { return m_target->GetPixel(X, Y); }
  // The right and bottom limits are exclusive, and a pixel counts as painted if any of its
  // channels is non-zero.
  int CountPainted(int X0, int Y0, int X1, int Y1) const {
    int N = 0;
    for (int Y = Y0; Y < Y1; Y++) {
      for (int X = X0; X < X1; X++) {
        N += At(X, Y) != 0;
      }
    }
    return N;
  }
  Bitmap *m_target = nullptr;
  Canvas *m_canvas = nullptr;
};

// The centre of pixel 19 is 19.5 and lies inside, while that of pixel 20 is 20.5 and lies outside,
// so the area is 10 x 5 = 50 pixels.
TEST_F(ShapeTest, FilledRectCoversPixelCentresInside) {
  m_canvas->DrawRect(Rect::MakeLTRB(10, 10, 20, 15), Paint(0xFF00FF00));
  EXPECT_EQ(At(10, 10), 0xFF00FF00u);
  EXPECT_EQ(At(19, 14), 0xFF00FF00u);
  EXPECT_EQ(At(20, 14), 0u);
  EXPECT_EQ(At(19, 15), 0u);
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 50);
}

// Pixel 10 is covered from 10.5 to 11, a half, which gives 128. Pixel 12 is covered from 12 to
// 12.25, a quarter, which gives 64. The tolerance of 1 allows for rounding.
TEST_F(ShapeTest, AntiAliasedRectCoversFractionalEdgesByArea) {
  Paint P(0xFFFFFFFF);
  P.SetAntiAlias(TRUE);
  m_canvas->DrawRect(Rect::MakeLTRB(10.5f, 10, 12.25f, 11), P);
  EXPECT_TRUE(PixelNear(At(10, 10), {128, 128, 128, 128}, 1));
  EXPECT_EQ(At(11, 10), 0xFFFFFFFFu);
  EXPECT_TRUE(PixelNear(At(12, 10), {64, 64, 64, 64}, 1));
  EXPECT_EQ(At(13, 10), 0u);
}

TEST_F(ShapeTest, HairlineFrameIsExactlyOnePixelWide) {
  Paint P(0xFFFF0000);
  P.SetStyle(Paint::kStrokeStyle);
  m_canvas->Scale(2, 2);  // a hairline stays one device pixel
  m_canvas->DrawRect(Rect::MakeLTRB(5, 5, 15, 10), P);
  // Device frame (10, 10)-(30, 20): the outermost ring of its pixels.
  for (int Y = 8; Y < 22; Y++) {
    for (int X = 8; X < 32; X++) {
      bool InBox = X >= 10 && X < 30 && Y >= 10 && Y < 20;
      bool Ring = InBox && (X == 10 || X == 29 || Y == 10 || Y == 19);
      ASSERT_EQ(At(X, Y), Ring ? 0xFFFF0000u : 0u) << X << "," << Y;
    }
  }
}

// A pixel blended twice would be stronger, about 0xC0 where once gives 0x80, so a corner that
// differs from its neighbour on the edge shows an overlap.
TEST_F(ShapeTest, TranslucentHairlineFrameBlendsEachPixelOnce) {
  Paint P(0x80FFFFFF);
  P.SetStyle(Paint::kStrokeStyle);
  m_canvas->DrawRect(Rect::MakeLTRB(2, 2, 6, 6), P);
  // Corners belong to one band only.
  EXPECT_EQ(At(2, 2), At(3, 2));
  EXPECT_EQ(At(5, 5), At(5, 3));
}

// A width of 4 puts 2 on each side of the edge: the outer square runs from 18 to 42 and the inner
// one from 22 to 38, hence 24 * 24 - 16 * 16 = 320 pixels.
TEST_F(ShapeTest, StrokedRectIsCentredOnTheEdges) {
  Paint P(0xFF0000FF);
  P.SetStyle(Paint::kStrokeStyle);
  P.SetStrokeWidth(4);
  m_canvas->DrawRect(Rect::MakeLTRB(20, 20, 40, 40), P);
  EXPECT_EQ(At(18, 30), 0xFF0000FFu);
  EXPECT_EQ(At(21, 30), 0xFF0000FFu);
  EXPECT_EQ(At(17, 30), 0u);
  EXPECT_EQ(At(22, 30), 0u);
  EXPECT_EQ(At(30, 30), 0u);
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 24 * 24 - 16 * 16);
}

// The far end is left out, so 5 to 25 paints 20 pixels. The second line is drawn upwards and must
// still cover rows 10 to 29, just as it would when drawn downwards.
TEST_F(ShapeTest, HairlinesAlongTheAxesCoverOneRowOrColumn) {
  Paint P(0xFFFFFFFF);
  m_canvas->DrawLine(5, 7, 25, 7, P);
  m_canvas->DrawLine(40, 30, 40, 10, P);
  EXPECT_EQ(CountPainted(0, 7, 64, 8), 20);
  // The first region lies above the horizontal line; the others lie on both sides of column 40
  // below it.
  EXPECT_EQ(CountPainted(0, 0, 64, 7) + CountPainted(0, 8, 40, 64) + CountPainted(41, 8, 64, 64), 0);
  EXPECT_EQ(CountPainted(40, 10, 41, 30), 20);
}

TEST_F(ShapeTest, EmptyAndNegativeRectsDrawNothing) {
  Paint P(0xFFFFFFFF);
  m_canvas->DrawRect(Rect::MakeLTRB(10, 10, 10, 20), P);
  // The edges are not sorted: a rectangle from 20 back to 10 is empty and is not drawn as a 10 x
  // 10 square.
  m_canvas->DrawRect(Rect::MakeLTRB(20, 20, 10, 10), P);
  P.SetStyle(Paint::kStrokeStyle);
  m_canvas->DrawRect(Rect::MakeLTRB(20, 20, 10, 10), P);
  m_canvas->DrawRoundRect(Rect::MakeLTRB(20, 20, 10, 10), 3, 3, P);
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 0);
}

TEST_F(ShapeTest, ClipRectLimitsEveryDrawingAndRestoreLiftsIt) {
  m_canvas->Save();
  EXPECT_TRUE(m_canvas->ClipRect(Rect::MakeLTRB(10, 10, 20, 20)));
  m_canvas->DrawPaint(Paint(0xFFFFFFFF));
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 100);
  // The new clip is intersected with the one in force, and as the two do not meet, nothing is left
  // and the call returns false. The green paint that follows must leave the white pixel alone.
  EXPECT_FALSE(m_canvas->ClipRect(Rect::MakeLTRB(30, 30, 40, 40)));
  m_canvas->DrawPaint(Paint(0xFF00FF00));
  EXPECT_EQ(At(15, 15), 0xFFFFFFFFu);
  m_canvas->Restore();
  // Both clips were made after the Save, so the single Restore lifts both, and a pixel outside the
  // first clip can be painted again.
  m_canvas->DrawRect(Rect::MakeLTRB(30, 30, 31, 31), Paint(0xFF00FF00));
  EXPECT_EQ(At(30, 30), 0xFF00FF00u);
}

TEST_F(ShapeTest, WithoutARasterizerPathsDrawNothingAndPathClipsClipAll) {
  Path Triangle;
  Triangle.MoveTo(10, 10);
  Triangle.LineTo(50, 10);
  Triangle.LineTo(30, 50);
  Triangle.Close();
  m_canvas->DrawPath(Triangle, Paint(0xFFFFFFFF));
  m_canvas->DrawRoundRect(Rect::MakeLTRB(5, 5, 40, 40), 4, 4, Paint(0xFFFFFFFF));
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 0);
  // A rectangle path needs no rasterizer.
  Path Square;
  Square.AddRect(Rect::MakeLTRB(0, 0, 8, 8));
  EXPECT_TRUE(m_canvas->ClipPath(Square));
  EXPECT_EQ(m_canvas->GetClipBounds().Right, 8);
  // A clip shape that cannot be rasterized leaves an empty clip. Ignoring it would let later
  // drawing spill outside the requested area.
  EXPECT_FALSE(m_canvas->ClipPath(Triangle));
  m_canvas->DrawPaint(Paint(0xFFFFFFFF));
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 0);
}

TEST_F(ShapeTest, PathsFillThroughTheRasterizerWithNonZeroWinding) {
  // The rasterizer has to be in place before the first path is drawn; the test above shows that
  // paths draw nothing without one.
  gfxtest::ScopedRasterizer Rasterizer;
  Path Rings;
  // Two clockwise squares, one inside the other: non-zero fills both;
  // an anticlockwise inner square cuts a hole.
  Rings.AddRect(Rect::MakeLTRB(0, 0, 20, 20));
  Rings.AddRect(Rect::MakeLTRB(5, 5, 15, 15));
  m_canvas->DrawPath(Rings, Paint(0xFFFFFFFF));
  EXPECT_EQ(At(10, 10), 0xFFFFFFFFu);
  Path Hole;
  Hole.AddRect(Rect::MakeLTRB(30, 30, 50, 50));
  // The inner square goes down first and then right, against the direction of AddRect. Its winding
  // of -1 cancels the outer +1 and leaves 0, a hole, whereas the two squares in Rings add up to 2.
  Hole.MoveTo(35, 35);
  Hole.LineTo(35, 45);
  Hole.LineTo(45, 45);
  Hole.LineTo(45, 35);
  Hole.Close();
  m_canvas->DrawPath(Hole, Paint(0xFFFFFFFF));
  EXPECT_EQ(At(32, 32), 0xFFFFFFFFu);
  EXPECT_EQ(At(40, 40), 0u);
}

TEST_F(ShapeTest, PathClipMasksDrawing) {
  gfxtest::ScopedRasterizer Rasterizer;
  Path Triangle;
  Triangle.MoveTo(0, 0);
  Triangle.LineTo(64, 0);
  Triangle.LineTo(0, 64);
  Triangle.Close();
  m_canvas->Save();
  EXPECT_TRUE(m_canvas->ClipPath(Triangle));
  m_canvas->DrawPaint(Paint(0xFFFFFFFF));
  m_canvas->Restore();
  // Pixel centres inside the triangle: x + y < 63.
  for (int Y = 0; Y < 64; Y++) {
    for (int X = 0; X < 64; X++) {
      // The slanted edge is x + y = 64 and the centre of a pixel adds 0.5 to each coordinate, so X
      // + Y + 1 must be below 64. Pixel (31, 31) is inside; (31, 32) has its centre on the edge
      // and stays empty.
      ASSERT_EQ(At(X, Y), X + Y < 63 ? 0xFFFFFFFFu : 0u) << X << "," << Y;
    }
  }
}

TEST_F(ShapeTest, RotatedRectFillsThroughTheRasterizer) {
  gfxtest::ScopedRasterizer Rasterizer;
  // The square has a half side of 10, so its corners lie 14.1 from the centre and the top one
  // reaches y 17.9. The centre of pixel (23, 23) is 8.5 away on both axes, and 17 is more than
  // 14.1, so it falls outside.
  m_canvas->Rotate(45, 32, 32);
  m_canvas->DrawRect(Rect::MakeLTRB(22, 22, 42, 42), Paint(0xFFFFFFFF));
  EXPECT_EQ(At(32, 32), 0xFFFFFFFFu);
  EXPECT_EQ(At(32, 19), 0xFFFFFFFFu);  // a corner now points up (14.1 px from the centre)
  EXPECT_EQ(At(23, 23), 0u);           // the old corner is cut off
  // The count shows that the rotated rectangle went to the rasterizer and was not filled as an
  // upright one.
  EXPECT_GT(Rasterizer.Get().FillCalls, 0);
}

TEST_F(ShapeTest, TextNeedsATypeface) {
  Paint P(0xFFFFFFFF);
  m_canvas->DrawChar('A', 10, 30, P);
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 0);
  gfxtest::BoxTypeface *Face = gfxtest::BoxTypeface::Create();
  P.SetTypeface(Face);
  // The test drops its reference before drawing, so the paint must hold its own for the glyph to
  // appear.
  Face->Release();
  P.SetTextSize(10);
  m_canvas->DrawChar('A', 10, 30, P);
  // A 5 x 10 box standing on the baseline at x 10.
  EXPECT_EQ(CountPainted(0, 0, 64, 64), 50);
  EXPECT_EQ(At(10, 20), 0xFFFFFFFFu);
  EXPECT_EQ(At(14, 29), 0xFFFFFFFFu);
  EXPECT_EQ(At(10, 30), 0u);
  // Right alignment moves the start back by the advance, not by the width of the box: 50 - 6 = 44.
  P.SetTextAlign(Paint::kAlignRight);
  m_canvas->DrawChar('B', 50, 60, P);
  // Advance 6: the box starts at 44.
  EXPECT_EQ(At(44, 55), 0xFFFFFFFFu);
  EXPECT_EQ(At(43, 55), 0u);
}

}  // namespace
