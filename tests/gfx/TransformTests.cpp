// Matrices, rotations and the stretched and rotated blits.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Matrix.h"
#include "gfx/Paint.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::IRect;
using gfx::Matrix;
using gfx::Paint;
using gfx::Pixel;
using gfx::Rect;
using gfxtest::PixelNear;

// For the tests that draw into bitmaps; the Matrix tests work on plain values and use no fixture.
class TransformTest : public FirmwareTest {};

// The comparison is exact on purpose. A sine or cosine of a rounded pi leaves a tiny remainder
// where 0 is due, and that could push a pixel centre over a boundary in a blit. The angles -90 and
// 450 check that turns outside 0 to 360 give the same exact values.
TEST(Matrix, QuarterTurnsAreExact) {
  struct Case {
    float Degrees;
    float X, Y;  // where (1, 0) goes
  };
  // y points down: positive degrees turn clockwise on the screen.
  const Case Cases[] = {{90, 0, 1}, {180, -1, 0}, {270, 0, -1}, {-90, 0, -1}, {450, 0, 1}, {360, 1, 0}};
  for (const Case &C : Cases) {
    Matrix M = Matrix::MakeRotate(C.Degrees);
    gfx::Point P = M.MapPoint(1, 0);
    EXPECT_EQ(P.X, C.X) << C.Degrees;
    EXPECT_EQ(P.Y, C.Y) << C.Degrees;
  }
  Matrix About = Matrix::MakeRotate(90, 205, 125);
  // The offset from the pivot is (0, -25). A clockwise quarter turn takes (x, y) to (-y, x), so it
  // becomes (25, 0), and adding the pivot gives (230, 125).
  gfx::Point P = About.MapPoint(205, 100);  // above the pivot goes to its right
  EXPECT_EQ(P.X, 230);
  EXPECT_EQ(P.Y, 125);
}

TEST(Matrix, OtherAnglesFollowSineAndCosine) {
  for (float Degrees : {1.0f, 15.0f, 30.0f, 45.0f, 105.0f, 200.0f, -33.0f}) {
    Matrix M = Matrix::MakeRotate(Degrees);
    double R = Degrees * M_PI / 180;
    gfx::Point P = M.MapPoint(100, 0);
    EXPECT_NEAR(P.X, 100 * std::cos(R), 1e-4) << Degrees;
    EXPECT_NEAR(P.Y, 100 * std::sin(R), 1e-4) << Degrees;
  }
}

// Checks the round trip through a mix of rotation, scale and translation, not the order in which
// the Pre calls apply.
TEST(Matrix, InvertUndoesAndRefusesSingular) {
  Matrix M = Matrix::MakeRotate(30, 5, 7);
  M.PreScale(2, 3);
  M.PreTranslate(10, -4);
  Matrix Inverse;
  ASSERT_TRUE(M.Invert(&Inverse));
  gfx::Point P = M.MapPoint(3, 4);
  gfx::Point Back = Inverse.MapPoint(P.X, P.Y);
  EXPECT_NEAR(Back.X, 3, 1e-4);
  EXPECT_NEAR(Back.Y, 4, 1e-4);
  // A zero scale flattens x, so the determinant is 0 and there is no inverse to give.
  EXPECT_FALSE(Matrix::MakeScale(0, 1).Invert(&Inverse));
}

// Gives each pixel its own colour, so a misplaced one shows: (3, 2) becomes 0xFF1E1480. The
// components fit their bytes while x and y are at most 25. The caller releases the bitmap.
Bitmap *MakeOpaquePattern(int Width, int Height) {
  Bitmap *B = Bitmap::Create(Width, Height);
  for (int Y = 0; Y < Height; Y++) {
    for (int X = 0; X < Width; X++) {
      B->Row(Y)[X] = 0xFF000000 | UINT32(X * 10 << 16) | UINT32(Y * 10 << 8) | 0x80;
    }
  }
  // True for the pattern because each pixel has alpha 0xFF; a test that changes pixels must keep
  // that alpha.
  B->SetOpaque(TRUE);
  return B;
}

// A quarter turn of a 20 x 10 bitmap about its centre moves every pixel
// exactly: source (x, y) lands at (pivot x - (y - pivot y) - 1, pivot y + (x - pivot x)).
TEST_F(TransformTest, QuarterTurnMovesEveryPixelExactly) {
  Bitmap *Source = MakeOpaquePattern(20, 10);
  Source->Row(2)[3] = 0xFFFFFFFF;  // the marker
  for (int Turn = 1; Turn <= 3; Turn++) {
    Bitmap *Target = Bitmap::Create(60, 60);
    Canvas *Drawing = Canvas::Create(Target);
    // The bitmap covers x 20 to 40 and y 25 to 35, so (30, 30) is its centre and whole pixels land
    // on whole pixels.
    Drawing->Rotate(90.0f * Turn, 30, 30);
    Drawing->DrawBitmap(Source, 20, 25, nullptr);
    int Drawn = 0;
    for (int Y = 0; Y < 10; Y++) {
      for (int X = 0; X < 20; X++) {
        // Pixel centre (20 + X + 0.5, 25 + Y + 0.5) turned about (30, 30).
        double Cx = 20 + X + 0.5 - 30, Cy = 25 + Y + 0.5 - 30;
        // Works out the place independently of the matrix, one quarter turn per pass. For the
        // marker (3, 2) the offset is (-6.5, -2.5); one turn makes it (2.5, -6.5), which is target
        // pixel (32, 23).
        for (int I = 0; I < Turn; I++) {
          double T = Cx;
          Cx = -Cy;
          Cy = T;
        }
        int Dx = int(std::floor(Cx + 30)), Dy = int(std::floor(Cy + 30));
        ASSERT_EQ(Target->GetPixel(Dx, Dy), Source->GetPixel(X, Y)) << "turn " << Turn << " at " << X << "," << Y;
        Drawn++;
      }
    }
    // The loop above proves that the 200 expected pixels are right; this count proves that nothing
    // else was touched. It works because no source pixel is 0.
    int Painted = 0;
    for (int Y = 0; Y < 60; Y++) {
      for (int X = 0; X < 60; X++) {
        Painted += Target->GetPixel(X, Y) != 0;
      }
    }
    EXPECT_EQ(Painted, Drawn) << "turn " << Turn;
    Drawing->Release();
    Target->Release();
  }
  Source->Release();
}

TEST_F(TransformTest, MarkerOfAQuarterTurnLandsOnItsPlace) {
  Bitmap *Source = Bitmap::Create(4, 4);
  Source->EraseColor(0xFF0000FF);
  Source->Row(0)[3] = 0xFFFFFF00;  // top-right corner: yellow
  Bitmap *Target = Bitmap::Create(8, 8);
  Canvas *Drawing = Canvas::Create(Target);
  // Clockwise about the bitmap's centre: the top-right corner goes to the
  // bottom-right.
  Drawing->Rotate(90, 4, 4);
  Drawing->DrawBitmap(Source, 2, 2, nullptr);
  // The corner is drawn at (5, 2), with its centre at (1.5, -1.5) from the pivot. The turn takes
  // that to (1.5, 1.5), which is pixel (5, 5), while the blue top-left corner moves to (5, 2).
  EXPECT_EQ(Target->GetPixel(5, 5), 0xFFFFFF00u);
  EXPECT_EQ(Target->GetPixel(5, 2), 0xFF0000FFu);
  EXPECT_EQ(Target->GetPixel(1, 1), 0u);
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(TransformTest, StretchOfAFlatBitmapStaysFlatAndFillsTheDestination) {
  Bitmap *Source = Bitmap::Create(3, 3);
  Source->EraseColor(0xFF336699);
  Bitmap *Target = Bitmap::Create(40, 40);
  Canvas *Drawing = Canvas::Create(Target);
  Drawing->DrawBitmapRect(Source, nullptr, Rect::MakeXYWH(5, 7, 20, 11), nullptr);
  for (int Y = 0; Y < 40; Y++) {
    for (int X = 0; X < 40; X++) {
      // Exact equality up to the border also shows that samples near the edge do not blend with
      // anything transparent outside the source.
      bool Inside = X >= 5 && X < 25 && Y >= 7 && Y < 18;
      ASSERT_EQ(Target->GetPixel(X, Y), Inside ? 0xFF336699u : 0u) << X << "," << Y;
    }
  }
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(TransformTest, StretchInterpolatesBilinearly) {
  // Two pixels, black and white, stretched to 8: a ramp between the
  // centres, flat beyond them.
  Bitmap *Source = Bitmap::Create(2, 1);
  Source->Row(0)[0] = 0xFF000000;
  Source->Row(0)[1] = 0xFFFFFFFF;
  Bitmap *Target = Bitmap::Create(8, 1);
  Canvas *Drawing = Canvas::Create(Target);
  Drawing->DrawBitmapRect(Source, nullptr, Rect::MakeWH(8, 1), nullptr);
  // Destination centre x + 0.5 samples source x' = (x + 0.5) / 4 - 0.5.
  const int Expected[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  for (int X = 0; X < 8; X++) {
    // For x = 2 the sample is at 2.5 / 4 - 0.5 = 0.125, and 255 * 0.125 is about 32. For x = 0 it
    // is at -0.375, before the first centre, and stays black. A difference of 1 is left for
    // rounding.
    EXPECT_TRUE(PixelNear(Target->GetPixel(X, 0), {Expected[X], Expected[X], Expected[X], 255}, 1)) << X;
  }
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(TransformTest, SourceRectangleSelectsAndIsClippedToTheBitmap) {
  Bitmap *Source = MakeOpaquePattern(10, 10);
  Bitmap *Target = Bitmap::Create(20, 20);
  Canvas *Drawing = Canvas::Create(Target);
  IRect Part = IRect::MakeLTRB(6, 6, 14, 14);  // half outside
  Drawing->DrawBitmapRect(Source, &Part, Rect::MakeXYWH(0, 0, 8, 8), nullptr);
  EXPECT_EQ(Target->GetPixel(0, 0), Source->GetPixel(6, 6));
  // The scale stays that of the whole requested rectangle, 8 to 8, though pixels exist just for 6
  // to 9. Fitting the clipped part to the destination would have stretched it over (4, 4) as well.
  EXPECT_EQ(Target->GetPixel(3, 3), Source->GetPixel(9, 9));
  EXPECT_EQ(Target->GetPixel(4, 4), 0u);  // the part outside the bitmap draws nothing
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(TransformTest, RotatedBlitStaysInsideItsFootprint) {
  Bitmap *Source = Bitmap::Create(40, 20);
  Source->EraseColor(0xFFFF0000);
  Bitmap *Target = Bitmap::Create(100, 100);
  Canvas *Drawing = Canvas::Create(Target);
  Drawing->Rotate(30, 50, 50);
  Drawing->DrawBitmap(Source, 30, 40, nullptr);
  Matrix Inverse;
  // Taking each target centre back through the inverse gives unrotated coordinates, where the
  // footprint is simply x 30 to 70 and y 40 to 60.
  ASSERT_TRUE(Drawing->GetTotalMatrix().Invert(&Inverse));
  int Painted = 0;
  for (int Y = 0; Y < 100; Y++) {
    for (int X = 0; X < 100; X++) {
      gfx::Point Local = Inverse.MapPoint(X + 0.5f, Y + 0.5f);
      bool Inside = Local.X >= 30 && Local.X < 70 && Local.Y >= 40 && Local.Y < 60;
      bool Clear = Local.X < 29.9 || Local.X > 70.1 || Local.Y < 39.9 || Local.Y > 60.1;
      Pixel P = Target->GetPixel(X, Y);
      // Rounding may drop a centre that lies within 0.1 inside an edge, so those are skipped. A
      // centre outside, however near, must still be 0.
      if (Inside && !Clear && (Local.X < 30.1 || Local.X > 69.9 || Local.Y < 40.1 || Local.Y > 59.9)) {
        continue;  // on the edge
      }
      ASSERT_EQ(P, Inside ? 0xFFFF0000u : 0u) << X << "," << Y;
      Painted += P != 0;
    }
  }
  // Rotation keeps the area, 40 * 20 = 800; the margin covers the skipped edge pixels and the
  // sampling of slanted edges.
  EXPECT_NEAR(Painted, 800, 40);
  Drawing->Release();
  Target->Release();
  Source->Release();
}

TEST_F(TransformTest, SaveAndRestoreBringBackMatrixAndClip) {
  Bitmap *Target = Bitmap::Create(10, 10);
  Canvas *Drawing = Canvas::Create(Target);
  // Save returns the count from before the call, the value to hand to RestoreToCount later.
  EXPECT_EQ(Drawing->Save(), 1);
  Drawing->Translate(3, 4);
  Drawing->ClipRect(Rect::MakeWH(2, 2));
  // The clip is given in translated coordinates but reported in those of the target, so its left
  // edge is 3.
  EXPECT_EQ(Drawing->GetClipBounds().Left, 3);
  EXPECT_EQ(Drawing->GetSaveCount(), 2);
  Drawing->Restore();
  EXPECT_TRUE(Drawing->GetTotalMatrix().IsIdentity());
  EXPECT_EQ(Drawing->GetClipBounds().Width(), 10);
  Drawing->Restore();  // unmatched: nothing
  EXPECT_EQ(Drawing->GetSaveCount(), 1);
  for (int I = 0; I < 40; I++) {  // beyond the reserved depth
    Drawing->Save();
    Drawing->Translate(1, 0);
  }
  // Drops the 40 saved states in one call, and with them the 40 single steps of translation.
  Drawing->RestoreToCount(1);
  EXPECT_TRUE(Drawing->GetTotalMatrix().IsIdentity());
  Drawing->Release();
  Target->Release();
}

}  // namespace
