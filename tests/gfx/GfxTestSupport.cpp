/*
 * Fills and strokes paths by simple geometry and supplies box glyphs, so that expected pixels can
 * be worked out by hand. Both path operations first flatten the shape into directed straight
 * edges. Filling samples each row at its pixel centres and hands the covered runs to the caller's
 * sink; stroking writes one quadrilateral per edge into an outline path, to be filled in turn.
 * Glyph images point into a buffer owned by the typeface, so the next image request overwrites the
 * previous one.
 */
#include "tests/gfx/GfxTestSupport.h"

#include <algorithm>
#include <cmath>

#include "gfx/Matrix.h"
#include "gfx/Path.h"

namespace gfxtest {

namespace {

// The direction from the first point to the second matters: it gives the sign of the winding.
struct Edge {
  double X0, Y0, X1, Y1;
};

constexpr int kCurvePieces = 16;

// Index walks the point array in step with the verbs: a move or line takes one point, a cubic
// three, a close none. Start and Last stay in the path's own coordinates; only finished edges are
// transformed.
std::vector<Edge> Flatten(const gfx::Path &Shape, const gfx::Matrix &Transform) {
  std::vector<Edge> Edges;
  const gfx::Point *P = Shape.Points();
  size_t Index = 0;
  gfx::Point Start = {0, 0}, Last = {0, 0};
  bool Open = false;
  auto Add = [&](gfx::Point A, gfx::Point B) {
    gfx::Point Da = Transform.MapPoint(A.X, A.Y), Db = Transform.MapPoint(B.X, B.Y);
    Edges.push_back({Da.X, Da.Y, Db.X, Db.Y});
  };
  auto CloseContour = [&]() {
    if (Open) {
      Add(Last, Start);
    }
    Open = false;
  };
  for (size_t V = 0; V < Shape.VerbCount(); V++) {
    switch (Shape.VerbAt(V)) {
      case gfx::Path::kVerbMove:
        // A new contour first closes the one before it, since the winding count needs closed
        // loops.
        CloseContour();
        Start = Last = P[Index++];
        Open = true;
        break;
      case gfx::Path::kVerbLine:
        Add(Last, P[Index]);
        Last = P[Index++];
        break;
      case gfx::Path::kVerbCubic: {
        gfx::Point C1 = P[Index], C2 = P[Index + 1], E = P[Index + 2];
        gfx::Point Prev = Last;
        // Last stays the curve's first point while Prev advances. At I = 16 T is 1 and U is 0, so
        // the final piece ends exactly on E.
        for (int I = 1; I <= kCurvePieces; I++) {
          double T = double(I) / kCurvePieces, U = 1 - T;
          gfx::Point Q = {float(U * U * U * Last.X + 3 * U * U * T * C1.X + 3 * U * T * T * C2.X + T * T * T * E.X),
                          float(U * U * U * Last.Y + 3 * U * U * T * C1.Y + 3 * U * T * T * C2.Y + T * T * T * E.Y)};
          Add(Prev, Q);
          Prev = Q;
        }
        Last = E;
        Index += 3;
        break;
      }
      case gfx::Path::kVerbClose:
        CloseContour();
        Last = Start;
        break;
    }
  }
  CloseContour();
  return Edges;
}

}  // namespace

BOOLEAN PolygonRasterizer::FillPath(const gfx::Path &Shape, const gfx::Matrix &Transform, const gfx::IRect &ClipBox,
                                    BOOLEAN AntiAlias, gfx::SpanSink Sink, VOID *Context) {
  FillCalls++;
  std::vector<Edge> Edges = Flatten(Shape, Transform);
  std::vector<std::pair<double, int>> Crossings;
  std::vector<gfx::CoverageSpan> Spans;
  for (int Y = ClipBox.Top; Y < ClipBox.Bottom; Y++) {
    double Yc = Y + 0.5;
    Crossings.clear();
    for (const Edge &E : Edges) {
      double Low = std::min(E.Y0, E.Y1), High = std::max(E.Y0, E.Y1);
      // The half-open range counts a vertex shared by two edges once. It also drops horizontal
      // edges, so the division below never has a zero divisor, and the negated form drops NaN.
      if (!(Yc >= Low && Yc < High)) {
        continue;
      }
      double X = E.X0 + (Yc - E.Y0) * (E.X1 - E.X0) / (E.Y1 - E.Y0);
      if (!std::isfinite(X)) {
        continue;
      }
      Crossings.push_back({X, E.Y1 > E.Y0 ? 1 : -1});
    }
    std::sort(Crossings.begin(), Crossings.end());
    Spans.clear();
    int Winding = 0;
    for (size_t I = 0; I + 1 < Crossings.size(); I++) {
      Winding += Crossings[I].second;
      if (Winding == 0) {
        continue;
      }
      double From = std::max(Crossings[I].first, double(ClipBox.Left) - 1);
      double To = std::min(Crossings[I + 1].first, double(ClipBox.Right) + 1);
      // Finds the first pixel whose centre is at or right of the crossing: 10 gives 10, 10.6 gives
      // 11. The same rounding gives the exclusive end, so neighbouring spans share no pixel.
      int X0 = std::max(int(std::ceil(From - 0.5)), ClipBox.Left);
      int X1 = std::min(int(std::ceil(To - 0.5)), ClipBox.Right);
      if (X1 > X0) {
        Spans.push_back({X0, uint16_t(X1 - X0), 255});
      }
    }
    if (!Spans.empty()) {
      // The span buffer is reused for the next row, so the sink must be done with it on return.
      Sink(Context, Y, Spans.data(), Spans.size());
    }
  }
  return TRUE;
}

BOOLEAN PolygonRasterizer::StrokePath(const gfx::Path &Shape, gfx::Scalar Width, gfx::Path *Outline) {
  std::vector<Edge> Edges = Flatten(Shape, gfx::Matrix());
  for (const Edge &E : Edges) {
    double Dx = E.X1 - E.X0, Dy = E.Y1 - E.Y0;
    double Length = std::sqrt(Dx * Dx + Dy * Dy);
    if (!(Length > 0)) {
      continue;
    }
    // Half the width along the edge's normal. The quadrilaterals all wind the same way whatever
    // the edge's direction, so overlaps add up and do not cancel.
    double Nx = -Dy / Length * Width / 2, Ny = Dx / Length * Width / 2;
    Outline->MoveTo(float(E.X0 + Nx), float(E.Y0 + Ny));
    Outline->LineTo(float(E.X1 + Nx), float(E.Y1 + Ny));
    Outline->LineTo(float(E.X1 - Nx), float(E.Y1 - Ny));
    Outline->LineTo(float(E.X0 - Nx), float(E.Y0 - Ny));
    Outline->Close();
  }
  return Outline->IsValid();
}

BOOLEAN BoxTypeface::GetGlyphMetrics(UINT32 Glyph, gfx::Scalar Size, gfx::GlyphMetrics *Metrics) {
  // Pixels times 65536: size 16 advances by 9 pixels, stored as 589824.
  Metrics->Advance = int32_t((Size / 2 + 1) * 65536);
  Metrics->LsbDelta = 16;
  Metrics->RsbDelta = -16;
  return TRUE;
}

BOOLEAN BoxTypeface::GetFontMetrics(gfx::Scalar Size, gfx::FontMetrics *Metrics) {
  *Metrics = {-Size, Size / 4, 0};
  return TRUE;
}

BOOLEAN BoxTypeface::GetGlyphImage(UINT32 Glyph, gfx::Scalar Size, gfx::GlyphImage *Image) {
  if (!(Size > 0 && Size < 1000)) {
    return FALSE;
  }
  // Glyph 1 is the space from CharToGlyph: it keeps its height but has no width.
  int Height = int(Size), Width = Glyph == 1 ? 0 : int(Size / 2);
  // At least one byte is kept, so a blank glyph still has a valid data pointer.
  m_coverage.assign(size_t(std::max(Width * Height, 1)), 255);
  *Image = {m_coverage.data(), Width, Height, size_t(std::max(Width, 1)), 0, -Height};
  return TRUE;
}

}  // namespace gfxtest
