/*
 * Records contours as two parallel arrays, one of verbs and one of the points they use, and
 * answers questions about their shape. The drawing calls all store through Append, which keeps the
 * arrays in step and turns the path empty and failed when memory runs out. Once failed, further
 * appends do nothing until Reset.
 */
#include "gfx/Path.h"

namespace gfx {

namespace {

// A quarter ellipse as one cubic: the control points lie this fraction of
// the radius from the ends.
constexpr Scalar kQuarterArcControl = 0.5522847498f;

}  // namespace

Path::~Path() { Reset(); }

VOID Path::Reset() {
  m_verbs.Free();
  m_points.Free();
  m_failed = FALSE;
}

VOID Path::Append(Verb V, const Point *Pts, UINTN Count) {
  if (m_failed) {
    return;
  }
  BOOLEAN Ok = !EFI_ERROR(m_verbs.Append((UINT8)V));
  for (UINTN I = 0; Ok && I < Count; I++) {
    Ok = !EFI_ERROR(m_points.Append(Pts[I]));
  }
  if (!Ok) {
    // A half-appended verb would mislead every reader: drop the path.
    m_verbs.Free();
    // Both arrays go together, since readers match points to verbs purely by order.
    m_points.Free();
    m_failed = TRUE;
  }
}

VOID Path::MoveTo(Scalar X, Scalar Y) {
  Point P = {X, Y};
  Append(kVerbMove, &P, 1);
}

VOID Path::LineTo(Scalar X, Scalar Y) {
  if (m_verbs.Count() == 0 || VerbAt(m_verbs.Count() - 1) == kVerbClose) {
    // A contour starts at its first point.
    MoveTo(X, Y);
    return;
  }
  Point P = {X, Y};
  Append(kVerbLine, &P, 1);
}

VOID Path::CubicTo(Scalar X1, Scalar Y1, Scalar X2, Scalar Y2, Scalar X3, Scalar Y3) {
  // With no open contour there is no current point, so the curve starts at its own first control
  // point.
  if (m_verbs.Count() == 0 || VerbAt(m_verbs.Count() - 1) == kVerbClose) {
    MoveTo(X1, Y1);
  }
  Point P[3] = {{X1, Y1}, {X2, Y2}, {X3, Y3}};
  Append(kVerbCubic, P, 3);
}

VOID Path::Close() {
  // Closing an empty path or closing twice adds nothing, so a close verb always follows a contour.
  if (m_verbs.Count() == 0 || VerbAt(m_verbs.Count() - 1) == kVerbClose) {
    return;
  }
  Append(kVerbClose, NULL, 0);
}

VOID Path::AddRect(const Rect &R) {
  MoveTo(R.Left, R.Top);
  LineTo(R.Right, R.Top);
  LineTo(R.Right, R.Bottom);
  LineTo(R.Left, R.Bottom);
  Close();
}

VOID Path::AddRoundRect(const Rect &R, Scalar Rx, Scalar Ry) {
  Scalar HalfW = R.Width() / 2;
  Scalar HalfH = R.Height() / 2;
  // Radii stop at half a side, so opposite corners cannot overlap: width 10 with Rx 8 uses 5.
  Rx = Rx < HalfW ? Rx : HalfW;
  Ry = Ry < HalfH ? Ry : HalfH;
  if (!(Rx > 0 && Ry > 0)) {
    AddRect(R);
    return;
  }
  // Distance from an arc's end to its control point, along the side: a radius of 10 gives about
  // 5.52.
  Scalar Cx = Rx * kQuarterArcControl;
  Scalar Cy = Ry * kQuarterArcControl;
  Scalar L = R.Left, T = R.Top, Rt = R.Right, B = R.Bottom;
  MoveTo(L + Rx, T);
  LineTo(Rt - Rx, T);
  CubicTo(Rt - Rx + Cx, T, Rt, T + Ry - Cy, Rt, T + Ry);
  LineTo(Rt, B - Ry);
  CubicTo(Rt, B - Ry + Cy, Rt - Rx + Cx, B, Rt - Rx, B);
  LineTo(L + Rx, B);
  CubicTo(L + Rx - Cx, B, L, B - Ry + Cy, L, B - Ry);
  LineTo(L, T + Ry);
  CubicTo(L, T + Ry - Cy, L + Rx - Cx, T, L + Rx, T);
  Close();
}

BOOLEAN Path::IsRect(Rect *R) const {
  if (m_failed) {
    return FALSE;
  }
  // move, three or four lines, optional close; corners on alternating axes.
  UINTN Verbs = m_verbs.Count();
  // Four verbs are a move and three lines; six are a move, four lines and a close.
  if (Verbs < 4 || Verbs > 6 || VerbAt(0) != kVerbMove) {
    return FALSE;
  }
  UINTN Lines = 0;
  for (UINTN I = 1; I < Verbs; I++) {
    Verb V = VerbAt(I);
    if (V == kVerbLine) {
      Lines++;
    } else if (!(V == kVerbClose && I == Verbs - 1)) {
      return FALSE;
    }
  }
  const Point *P = m_points.Data();
  UINTN Count = m_points.Count();
  if (Lines == 4) {
    // A fourth line must return to the start; its repeated point is then left out of the corner
    // check.
    if (P[4].X != P[0].X || P[4].Y != P[0].Y) {
      return FALSE;
    }
    Count = 4;
  } else if (Lines != 3) {
    return FALSE;
  }
  // The first edge sets which axis the even edges follow; the odd ones take the other.
  BOOLEAN FirstHorizontal = P[0].Y == P[1].Y;
  for (UINTN I = 0; I < Count; I++) {
    const Point &A = P[I];
    // The modulo adds the edge from the last corner back to the first, even when no close verb was
    // recorded.
    const Point &B = P[(I + 1) % Count];
    BOOLEAN Horizontal = ((I % 2) == 0) == FirstHorizontal;
    // An edge must keep one coordinate and change the other, so zero-length edges are refused as
    // well.
    if (Horizontal ? (A.Y != B.Y || A.X == B.X) : (A.X != B.X || A.Y == B.Y)) {
      return FALSE;
    }
  }
  if (R != NULL) {
    *R = Bounds();
  }
  return TRUE;
}

Rect Path::Bounds() const {
  UINTN Count = m_points.Count();
  if (Count == 0) {
    return {};
  }
  const Point *P = m_points.Data();
  Rect B = {P[0].X, P[0].Y, P[0].X, P[0].Y};
  for (UINTN I = 1; I < Count; I++) {
    B.Left = P[I].X < B.Left ? P[I].X : B.Left;
    B.Right = P[I].X > B.Right ? P[I].X : B.Right;
    B.Top = P[I].Y < B.Top ? P[I].Y : B.Top;
    B.Bottom = P[I].Y > B.Bottom ? P[I].Y : B.Bottom;
  }
  return B;
}

}  // namespace gfx
