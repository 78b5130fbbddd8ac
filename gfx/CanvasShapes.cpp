// Rectangles, round rectangles, lines and paths. Axis-aligned rectangles
// and lines are filled here; everything else goes through the rasterizer.
#include "gfx/Blend.h"
#include "gfx/Canvas.h"
#include "gfx/CoverageMask.h"
#include "gfx/GfxMath.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/Rasterizer.h"

namespace gfx {

namespace {

// Target points at a DrawTarget on FillShape's stack, so the context is good only for the duration
// of one FillPath call.
struct BlendSinkContext {
  const DrawTarget *Target;
  Pixel Src;
};

// The span sink for fills without a mask filter: the rasterizer calls it with a row of spans, and
// each goes straight to the bitmap. Start and length become a start and an end, so a span at X 10
// of length 5 is passed on as 10 and 15.
VOID BlendSpans(VOID *Context, INT32 Y, const CoverageSpan *Spans, UINTN Count) {
  BlendSinkContext *C = static_cast<BlendSinkContext *>(Context);
  for (UINTN I = 0; I < Count; I++) {
    BlendSolidSpan(*C->Target, Y, Spans[I].X, Spans[I].X + Spans[I].Length, C->Src, Spans[I].Coverage);
  }
}

BOOLEAN IsWholeRect(const Rect &R) {
  return R.Left == math::Floor(R.Left) && R.Right == math::Floor(R.Right) && R.Top == math::Floor(R.Top) &&
         R.Bottom == math::Floor(R.Bottom);
}

// Device rectangles: the frame of width W centred on R's edges. Returns the
// count (1 when the inside is closed, else 4 disjoint bands).
UINTN FrameBands(const Rect &R, Scalar W, Rect Bands[4]) {
  Scalar H = W / 2;
  // For R = (10, 10, 20, 20) and W = 2, Outer is (9, 9, 21, 21) and Inner is (11, 11, 19, 19).
  Rect Outer = {R.Left - H, R.Top - H, R.Right + H, R.Bottom + H};
  Rect Inner = {R.Left + H, R.Top + H, R.Right - H, R.Bottom - H};
  // With W = 12 the same R gives an Inner from 16 to 14, which is empty: the stroke has swallowed
  // the hole and Outer alone is the frame.
  if (Inner.IsEmpty()) {
    Bands[0] = Outer;
    return 1;
  }
  // The top and bottom bands take the full width and the side bands only the height between them.
  // No corner belongs to two bands, which would show as darker squares with a translucent paint.
  Bands[0] = {Outer.Left, Outer.Top, Outer.Right, Inner.Top};
  Bands[1] = {Outer.Left, Inner.Bottom, Outer.Right, Outer.Bottom};
  Bands[2] = {Outer.Left, Inner.Top, Inner.Left, Inner.Bottom};
  Bands[3] = {Inner.Right, Inner.Top, Outer.Right, Inner.Bottom};
  return 4;
}

}  // namespace

// The matrix scales the width by the square root of its absolute determinant, one factor for both
// axes: a scale of (2, 8) has determinant 16, so a width of 3 becomes 12. A rotation leaves the
// width alone, and the sign is dropped because mirroring makes the determinant negative.
Scalar Canvas::DeviceStrokeWidth(const Paint &P) const {
  if (P.GetStrokeWidth() == 0) {
    return 1;
  }
  double Det = (double)m_matrix.ScaleX() * m_matrix.ScaleY() - (double)m_matrix.SkewX() * m_matrix.SkewY();
  return (Scalar)(P.GetStrokeWidth() * math::Sqrt(Det < 0 ? -Det : Det));
}

// Count must be at least 1, since the mask path reads Rects[0] unconditionally. The rectangles are
// blended directly where that gives the right result, else gathered into one mask that is blended
// once.
VOID Canvas::FillDeviceRects(const Rect *Rects, UINTN Count, const Paint &P) {
  DrawTarget T;
  if (!GetDrawTarget(&T)) {
    return;
  }
  BOOLEAN Whole = TRUE;
  for (UINTN I = 0; I < Count; I++) {
    Whole = Whole && IsWholeRect(Rects[I]);
  }
  // Disjoint whole-pixel rectangles blend one by one; shared fractional
  // pixels need one mask so they are blended once.
  if (P.GetMaskFilter() == NULL && (Whole || !P.IsAntiAlias() || Count == 1)) {
    Pixel Src = ShapePixel(P);
    for (UINTN I = 0; I < Count; I++) {
      FillDeviceRect(T, Rects[I], Src, P.IsAntiAlias());
    }
    return;
  }
  // The union of all rectangles, so that a single mask can hold the whole shape.
  Rect Bounds = Rects[0];
  for (UINTN I = 1; I < Count; I++) {
    Bounds.Left = Rects[I].Left < Bounds.Left ? Rects[I].Left : Bounds.Left;
    Bounds.Top = Rects[I].Top < Bounds.Top ? Rects[I].Top : Bounds.Top;
    Bounds.Right = Rects[I].Right > Bounds.Right ? Rects[I].Right : Bounds.Right;
    Bounds.Bottom = Rects[I].Bottom > Bounds.Bottom ? Rects[I].Bottom : Bounds.Bottom;
  }
  CoverageMask *Mask = CreateShapeMask(Bounds, P);
  if (Mask == NULL) {
    return;
  }
  for (UINTN I = 0; I < Count; I++) {
    Rect R = Rects[I];
    // Only a paint with a mask filter gets here without anti-aliasing. Snapping the edges to whole
    // pixels (10.4 to 10, 10.5 to 11) keeps AddRect from producing partial coverage.
    if (!P.IsAntiAlias()) {
      R = {(Scalar)math::Floor(R.Left + 0.5), (Scalar)math::Floor(R.Top + 0.5), (Scalar)math::Floor(R.Right + 0.5),
           (Scalar)math::Floor(R.Bottom + 0.5)};
    }
    Mask->AddRect(R);
  }
  BlendShapeMask(Mask, P);
  Mask->Release();
}

VOID Canvas::DrawRect(const Rect &R, const Paint &P) {
  DrawTarget T;
  if (R.IsEmpty() || !GetDrawTarget(&T)) {
    return;
  }
  // Under rotation or skew the mapped rectangle is no longer axis-aligned, so MapRect would not
  // describe it and the shape has to go through a path.
  if (!m_matrix.IsScaleTranslate()) {
    if (P.GetStyle() == Paint::kFillStyle) {
      Path Outline;
      Outline.AddRect(R);
      FillShape(Outline, m_matrix, P);
      return;
    }
    // The corners are mapped before stroking, so the frame keeps an even width in device pixels
    // instead of being skewed along with the shape. Their order walks round the edge; swapping two
    // would cross the outline.
    Point Corners[4] = {{R.Left, R.Top}, {R.Right, R.Top}, {R.Right, R.Bottom}, {R.Left, R.Bottom}};
    m_matrix.MapPoints(Corners, 4);
    Path Frame;
    Frame.MoveTo(Corners[0].X, Corners[0].Y);
    for (UINTN I = 1; I < 4; I++) {
      Frame.LineTo(Corners[I].X, Corners[I].Y);
    }
    Frame.Close();
    StrokeDeviceShape(Frame, DeviceStrokeWidth(P), P);
    return;
  }
  Rect Device = m_matrix.MapRect(R);
  if (P.GetStyle() == Paint::kFillStyle) {
    FillDeviceRects(&Device, 1, P);
    return;
  }
  Rect Bands[4];
  UINTN Count;
  if (P.GetStrokeWidth() == 0) {
    // A hairline: one device pixel along the inside of the edges.
    Rect Whole = {(Scalar)math::Floor(ClampCoordinate(Device.Left) + 0.5),
                  (Scalar)math::Floor(ClampCoordinate(Device.Top) + 0.5),
                  (Scalar)math::Floor(ClampCoordinate(Device.Right) + 0.5),
                  (Scalar)math::Floor(ClampCoordinate(Device.Bottom) + 0.5)};
    // Rounding can close a thin rectangle: edges at 10.1 and 10.4 both become 10, and no frame is
    // drawn.
    if (Whole.IsEmpty()) {
      return;
    }
    // Insetting by half a pixel makes the outer edge of the one-pixel frame land on Whole again:
    // 10 to 20 becomes 10.5 to 19.5, and FrameBands returns to 10 outside and 11 to 19 inside. The
    // bands therefore have whole-pixel edges and need no shared mask.
    Rect Inside = {Whole.Left + 0.5f, Whole.Top + 0.5f, Whole.Right - 0.5f, Whole.Bottom - 0.5f};
    Count = FrameBands(Inside, 1, Bands);
  } else {
    Count = FrameBands(Device, DeviceStrokeWidth(P), Bands);
  }
  FillDeviceRects(Bands, Count, P);
}

VOID Canvas::DrawRoundRect(const Rect &R, Scalar Rx, Scalar Ry, const Paint &P) {
  if (R.IsEmpty()) {
    return;
  }
  // Written as a negation so that a NaN radius, like a zero or negative one, falls back to the
  // plain rectangle.
  if (!(Rx > 0 && Ry > 0)) {
    DrawRect(R, P);
    return;
  }
  Path Outline;
  Outline.AddRoundRect(R, Rx, Ry);
  DrawPath(Outline, P);
}

VOID Canvas::DrawLine(Scalar X0, Scalar Y0, Scalar X1, Scalar Y1, const Paint &P) {
  DrawTarget T;
  if (!GetDrawTarget(&T)) {
    return;
  }
  Point A = m_matrix.MapPoint(X0, Y0);
  Point B = m_matrix.MapPoint(X1, Y1);
  Scalar Width = DeviceStrokeWidth(P);
  Paint Fill = P;
  Fill.SetStyle(Paint::kFillStyle);
  // Axis-aligned lines are rectangles with butt ends; a hairline covers
  // the pixel row or column its coordinate falls in.
  if (A.Y == B.Y || A.X == B.X) {
    // A line whose ends coincide passes both tests and is treated as horizontal.
    BOOLEAN Horizontal = A.Y == B.Y;
    Scalar Low = Horizontal ? (A.X < B.X ? A.X : B.X) : (A.Y < B.Y ? A.Y : B.Y);
    Scalar High = Horizontal ? (A.X < B.X ? B.X : A.X) : (A.Y < B.Y ? B.Y : A.Y);
    Scalar Across = Horizontal ? A.Y : A.X;
    Scalar From, To;
    if (P.GetStrokeWidth() == 0) {
      // Across 12.7 fills the row or column from 12 to 13, while the ends are rounded to the
      // nearest pixel edge, so 3.4 to 8.5 runs from 3 to 9.
      From = (Scalar)math::Floor(ClampCoordinate(Across));
      To = From + 1;
      Low = (Scalar)math::Floor(ClampCoordinate(Low) + 0.5);
      High = (Scalar)math::Floor(ClampCoordinate(High) + 0.5);
    } else {
      // The width is split evenly about the line: width 4 at 10 covers 8 to 12. The ends are not
      // extended, so a line of zero length gives an empty rectangle and draws nothing.
      From = Across - Width / 2;
      To = Across + Width / 2;
    }
    Rect Line = Horizontal ? Rect{Low, From, High, To} : Rect{From, Low, To, High};
    if (!Line.IsEmpty()) {
      FillDeviceRects(&Line, 1, Fill);
    }
    return;
  }
  Path Segment;
  Segment.MoveTo(A.X, A.Y);
  Segment.LineTo(B.X, B.Y);
  StrokeDeviceShape(Segment, Width, P);
}

VOID Canvas::DrawPoints(PointMode Mode, UINTN Count, const Point *Points, const Paint &P) {
  if (Mode != kPolygonMode || Points == NULL || Count < 2) {
    return;
  }
  // DrawLine maps the points itself, so they are passed unmapped; it also fills axis-aligned lines
  // as rectangles without the stroker.
  if (Count == 2) {
    DrawLine(Points[0].X, Points[0].Y, Points[1].X, Points[1].Y, P);
    return;
  }
  // One path for all points gives one outline and one fill, so a translucent paint is not blended
  // again at every joint as it would be with separate lines.
  Path Line;
  for (UINTN I = 0; I < Count; I++) {
    Point D = m_matrix.MapPoint(Points[I].X, Points[I].Y);
    if (I == 0) {
      Line.MoveTo(D.X, D.Y);
    } else {
      Line.LineTo(D.X, D.Y);
    }
  }
  StrokeDeviceShape(Line, DeviceStrokeWidth(P), P);
}

VOID Canvas::DrawPath(const Path &Shape, const Paint &P) {
  if (!Shape.IsValid() || Shape.IsEmpty()) {
    return;
  }
  if (P.GetStyle() == Paint::kFillStyle) {
    FillShape(Shape, m_matrix, P);
    return;
  }
  // For a stroke the path is rebuilt in device space first, so the width is applied after the
  // matrix and stays even in all directions.
  Path Device;
  UINTN PointIndex = 0;
  const Point *Pts = Shape.Points();
  // PointIndex must advance by exactly what each verb owns: one point for a move or line, three
  // for a cubic, none for a close. Move, line, cubic, close thus uses five points; a wrong step
  // would shift all later ones.
  for (UINTN I = 0; I < Shape.VerbCount(); I++) {
    switch (Shape.VerbAt(I)) {
      case Path::kVerbMove: {
        Point D = m_matrix.MapPoint(Pts[PointIndex].X, Pts[PointIndex].Y);
        Device.MoveTo(D.X, D.Y);
        PointIndex++;
        break;
      }
      case Path::kVerbLine: {
        Point D = m_matrix.MapPoint(Pts[PointIndex].X, Pts[PointIndex].Y);
        Device.LineTo(D.X, D.Y);
        PointIndex++;
        break;
      }
      case Path::kVerbCubic: {
        Point C[3];
        for (UINTN K = 0; K < 3; K++) {
          C[K] = m_matrix.MapPoint(Pts[PointIndex + K].X, Pts[PointIndex + K].Y);
        }
        Device.CubicTo(C[0].X, C[0].Y, C[1].X, C[1].Y, C[2].X, C[2].Y);
        PointIndex += 3;
        break;
      }
      case Path::kVerbClose:
        Device.Close();
        break;
    }
  }
  StrokeDeviceShape(Device, DeviceStrokeWidth(P), P);
}

VOID Canvas::FillShape(const Path &Shape, const Matrix &Transform, const Paint &P) {
  DrawTarget T;
  Rasterizer *R = GetRasterizer();
  if (R == NULL || !Shape.IsValid() || Shape.IsEmpty() || !GetDrawTarget(&T)) {
    return;
  }
  // Without a mask filter, spans can be blended as they arrive. A filter needs the complete
  // coverage first, so the shape is then rendered into a mask.
  if (P.GetMaskFilter() == NULL) {
    BlendSinkContext Context = {&T, ShapePixel(P)};
    R->FillPath(Shape, Transform, T.Clip, P.IsAntiAlias(), BlendSpans, &Context);
    return;
  }
  CoverageMask *Mask = CreateShapeMask(Transform.MapRect(Shape.Bounds()), P);
  if (Mask == NULL) {
    return;
  }
  // A failed fill drops the mask unblended, so a half-rendered shape does not reach the bitmap
  // this way.
  if (R->FillPath(Shape, Transform, Mask->Bounds(), P.IsAntiAlias(), WriteSpansToMask, Mask)) {
    BlendShapeMask(Mask, P);
  }
  Mask->Release();
}

VOID Canvas::StrokeDeviceShape(const Path &DeviceShape, Scalar DeviceWidth, const Paint &P) {
  Rasterizer *R = GetRasterizer();
  if (R == NULL || !(DeviceWidth > 0)) {
    return;
  }
  Path Outline;
  if (!R->StrokePath(DeviceShape, DeviceWidth, &Outline) || !Outline.IsValid()) {
    return;
  }
  // The outline is already in device pixels, hence the identity matrix; m_matrix here would
  // transform it a second time.
  FillShape(Outline, Matrix(), P);
}

}  // namespace gfx
