// Random drawing with wild coordinates, sizes and matrices never writes
// outside the pixels (guard bytes around and between the rows). Run under
// the sanitizers too, where a read outside a buffer also fails.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/ColorFilter.h"
#include "gfx/MaskFilter.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "tests/gfx/GfxTestSupport.h"

namespace {

using fake::FirmwareTest;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::Paint;
using gfx::Path;
using gfx::Rect;

// The parameter says whether the run registers a polygon rasterizer.
class RobustnessTest : public FirmwareTest, public ::testing::WithParamInterface<bool> {};

class WildValues {
 public:
  // A fixed seed repeats the same sequence, so a failing step number can be reached again with the
  // same build.
  explicit WildValues(unsigned Seed) : m_random(Seed) {}

  float Coordinate() {
    // These sit on and around the limits of integer conversion. 2147483647.0f rounds up to 2^31,
    // one more than an int can hold, while -2147483648.0f fits exactly.
    static const float kWild[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 63.0f, 64.0f, 65.0f, 1e6f, -1e6f,
                                  3e9f, -3e9f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), 2147483647.0f, -2147483648.0f};
    // A quarter of the values are wild, a quarter are whole numbers from -70 to 129, and half are
    // hundredths from -70.00 to 129.99, so plenty of drawing still lands on the bitmap.
    switch (m_random() % 4) {
      case 0:
        return kWild[m_random() % (sizeof(kWild) / sizeof(kWild[0]))];
      case 1:
        return float(int(m_random() % 200) - 70);
      default:
        return float(int(m_random() % 20000) - 7000) / 100.0f;
    }
  }
  int Integer() {
    static const int kWild[] = {0, -1, 1, 63, 64, 65, 1 << 20, -(1 << 20), 2147483647, -2147483647 - 1};
    // A third are extremes; the others run from -30 to 69.
    return m_random() % 3 == 0 ? kWild[m_random() % (sizeof(kWild) / sizeof(kWild[0]))]
                               : int(m_random() % 100) - 30;
  }
  // Gives 0 to Limit - 1; Limit must not be zero.
  unsigned Next(unsigned Limit) { return unsigned(m_random() % Limit); }
  // The edges are drawn independently, so a rectangle may be inverted, endless or contain a NaN.
  Rect AnyRect() { return {Coordinate(), Coordinate(), Coordinate(), Coordinate()}; }
  gfx::Color AnyColor() { return gfx::Color(m_random()); }

 private:
  std::mt19937 m_random;
};

// Four rows of five, for red, green, blue and alpha. The three colour rows share weights that add
// up to 1, and the alpha row passes alpha through unchanged.
const float kGreyscale[20] = {0.299f, 0.587f, 0.114f, 0, 0, 0.299f, 0.587f, 0.114f, 0, 0,
                              0.299f, 0.587f, 0.114f, 0, 0, 0,      0,      0,      1, 0};

TEST_P(RobustnessTest, RandomOperationsStayInsideThePixels) {
  bool WithRasterizer = GetParam();
  // The rasterizer is global, so the one found here is put back at the end.
  gfx::Rasterizer *Previous = gfx::GetRasterizer();
  gfxtest::PolygonRasterizer Polygons;
  if (WithRasterizer) {
    gfx::RegisterRasterizer(&Polygons);
  }
  gfxtest::GuardedBitmap Guarded(61, 47);
  ASSERT_NE(Guarded.Get(), nullptr);
  Canvas *C = Canvas::Create(Guarded.Get());
  // One source is translucent and the other is flagged opaque, so bitmap drawing meets both kinds.
  Bitmap *Source = Bitmap::Create(13, 9);
  Source->EraseColor(0xC0FF8040);
  Bitmap *Opaque = Bitmap::Create(20, 20);
  Opaque->EraseColor(0xFF00FF00);
  Opaque->SetOpaque(TRUE);
  gfx::ColorMatrixFilter *Grey = gfx::ColorMatrixFilter::Create(kGreyscale);
  gfxtest::BoxTypeface *Face = gfxtest::BoxTypeface::Create();
  WildValues W(WithRasterizer ? 1234 : 4321);

  // The run must draw, not only refuse: count the steps that changed pixels.
  int ChangedSteps = 0;
  std::vector<gfx::Pixel> Before;
  // Only the visible width of each row is copied; the guard bytes are left to GuardsIntact.
  auto Snapshot = [&]() {
    std::vector<gfx::Pixel> Now;
    for (int Y = 0; Y < Guarded.Get()->Height(); Y++) {
      Now.insert(Now.end(), Guarded.Get()->Row(Y), Guarded.Get()->Row(Y) + Guarded.Get()->Width());
    }
    return Now;
  };
  Before = Snapshot();
  // Episodes of a few steps each start from a fresh state; clips only
  // happen inside a save, so the canvas never stays clipped away.
  int EpisodeLeft = 0;
  for (int Step = 0; Step < 20000; Step++) {
    // The value set below is 0 to 11 and is tested before it is lowered, so an episode lasts 1 to
    // 12 steps: a 3 allows three more steps after this one. The initial 0 makes the first step
    // start an episode.
    if (EpisodeLeft-- <= 0) {
      C->RestoreToCount(1);
      // Restoring to the first state does not undo matrix changes made while the save count was
      // already 1, so the matrix is reset separately.
      C->ResetMatrix();
      C->Save();
      EpisodeLeft = int(W.Next(12));
    }
    Paint P(W.AnyColor());
    P.SetAntiAlias(W.Next(2) == 0);
    if (W.Next(3) == 0) {
      P.SetStyle(Paint::kStrokeStyle);
      // Half of the strokes are hairlines of width 0; the others may have a negative, infinite or
      // NaN width.
      P.SetStrokeWidth(W.Next(2) == 0 ? 0 : W.Coordinate());
    }
    if (W.Next(6) == 0) {
      gfx::BlurMaskFilter *Blur = gfx::BlurMaskFilter::Create(float(W.Next(12)), W.Next(4));
      P.SetMaskFilter(Blur);
      // Create may return null for some arguments. Otherwise the test gives up its own reference
      // before drawing, so the paint has to keep one.
      if (Blur != nullptr) {
        Blur->Release();
      }
    }
    if (W.Next(6) == 0) {
      P.SetColorFilter(Grey);
    }
    switch (W.Next(18)) {
      case 0:
        C->Save();
        break;
      case 1:
        // This can also come when the save count is already 1, with nothing left to restore.
        C->Restore();
        break;
      case 2:
        C->Translate(W.Coordinate(), W.Coordinate());
        break;
      case 3:
        // The division brings the ordinary factors down to about -4.4 to 8.1, so repeated scaling
        // does not throw every shape off the bitmap at once.
        C->Scale(W.Coordinate() / 16, W.Coordinate() / 16);
        break;
      case 4:
        C->Rotate(W.Coordinate(), W.Coordinate(), W.Coordinate());
        break;
      case 5:
        // A clip made at save count 1 would outlive RestoreToCount(1) and could block all later
        // drawing.
        if (C->GetSaveCount() > 1) {
          C->ClipRect(W.AnyRect());
        }
        break;
      case 6: {
        if (C->GetSaveCount() == 1) {
          break;
        }
        Path Clip;
        Clip.MoveTo(W.Coordinate(), W.Coordinate());
        Clip.LineTo(W.Coordinate(), W.Coordinate());
        Clip.LineTo(W.Coordinate(), W.Coordinate());
        Clip.Close();
        C->ClipPath(Clip);
        break;
      }
      case 7:
        C->DrawPaint(P);
        break;
      case 8:
        C->DrawRect(W.AnyRect(), P);
        break;
      case 9:
        C->DrawRoundRect(W.AnyRect(), W.Coordinate(), W.Coordinate(), P);
        break;
      case 10:
        C->DrawBitmap(W.Next(2) == 0 ? Source : Opaque, W.Coordinate(), W.Coordinate(), W.Next(2) ? &P : nullptr);
        break;
      case 11: {
        // The part may be negative, inverted or far outside the source bitmap, and a third of the
        // calls pass null in its place.
        gfx::IRect Part = {W.Integer(), W.Integer(), W.Integer(), W.Integer()};
        C->DrawBitmapRect(W.Next(2) == 0 ? Source : Opaque, W.Next(3) == 0 ? nullptr : &Part, W.AnyRect(),
                          W.Next(2) ? &P : nullptr);
        break;
      }
      case 12:
        C->DrawLine(W.Coordinate(), W.Coordinate(), W.Coordinate(), W.Coordinate(), P);
        break;
      case 13: {
        gfx::Point Points[5];
        for (auto &Pt : Points) {
          Pt = {W.Coordinate(), W.Coordinate()};
        }
        // The count is 1 to 5 and so never exceeds the array; a single point is a case as well.
        C->DrawPoints(Canvas::kPolygonMode, 1 + W.Next(5), Points, P);
        break;
      }
      case 14: {
        Path Shape;
        Shape.MoveTo(W.Coordinate(), W.Coordinate());
        Shape.CubicTo(W.Coordinate(), W.Coordinate(), W.Coordinate(), W.Coordinate(), W.Coordinate(),
                      W.Coordinate());
        Shape.LineTo(W.Coordinate(), W.Coordinate());
        if (W.Next(2)) {
          Shape.Close();
        }
        C->DrawPath(Shape, P);
        break;
      }
      case 15:
        P.SetTypeface(Face);
        P.SetTextSize(W.Coordinate());
        P.SetTextAlign(Paint::TextAlign(W.Next(3)));
        C->DrawChar('W', W.Coordinate(), W.Coordinate(), P);
        break;
      case 16:
        C->ResetMatrix();
        break;
      default:
        C->RestoreToCount(1);
        break;
    }
    // Checking after each step makes the message name the very operation that wrote outside.
    ASSERT_TRUE(Guarded.GuardsIntact()) << "after step " << Step;
    std::vector<gfx::Pixel> After = Snapshot();
    ChangedSteps += After != Before;
    Before = std::move(After);
  }
  // That is 4 percent of the steps, a floor that a canvas refusing most work would miss.
  EXPECT_GT(ChangedSteps, 800);
  C->Release();
  Source->Release();
  Opaque->Release();
  Grey->Release();
  Face->Release();
  // Putting back the earlier rasterizer ends the global use of Polygons before that local object
  // goes away.
  gfx::RegisterRasterizer(Previous);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRasterizer, RobustnessTest, ::testing::Bool());

class CanvasWithoutBitmapTest : public FirmwareTest {};

TEST_F(CanvasWithoutBitmapTest, DrawsNothing) {
  // A canvas without a bitmap is still created; its clip is empty, and each draw call has to cope
  // with having no pixels.
  Canvas *C = Canvas::Create(nullptr);
  ASSERT_NE(C, nullptr);
  C->DrawPaint(Paint(0xFFFFFFFF));
  C->DrawRect(Rect::MakeWH(10, 10), Paint(0xFFFFFFFF));
  C->DrawBitmap(nullptr, 0, 0, nullptr);
  EXPECT_TRUE(C->IsClipEmpty());
  C->Release();
}

}  // namespace
