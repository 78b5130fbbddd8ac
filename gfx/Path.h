// A path of closed or open contours, filled with the non-zero winding rule.
// Points are in local coordinates; the canvas maps them. A path that could
// not grow (no memory) remembers it and draws nothing.
//
//   Path Triangle;
//   Triangle.MoveTo(10, 10);
//   Triangle.LineTo(50, 10);
//   Triangle.LineTo(30, 40);
//   Triangle.Close();
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/PoolArray.h"

namespace gfx {

class Path {
 public:
  enum Verb : UINT8 {
    kVerbMove,   // one point
    kVerbLine,   // one point
    kVerbCubic,  // two control points, then the end point
    kVerbClose,  // no point
  };

  Path() = default;
  ~Path();
  Path(const Path &) = delete;
  Path &operator=(const Path &) = delete;

  VOID MoveTo(Scalar X, Scalar Y);
  VOID LineTo(Scalar X, Scalar Y);
  // Round corners of round rectangles are cubic curves.
  VOID CubicTo(Scalar X1, Scalar Y1, Scalar X2, Scalar Y2, Scalar X3, Scalar Y3);
  VOID Close();
  // A closed clockwise rectangle contour.
  VOID AddRect(const Rect &R);
  // A closed rectangle with elliptic corners of radii Rx, Ry (clamped to
  // half the sides; 0 gives a plain rectangle).
  VOID AddRoundRect(const Rect &R, Scalar Rx, Scalar Ry);
  VOID Reset();

  BOOLEAN IsEmpty() const { return m_verbs.Count() == 0; }
  // FALSE once an append failed for lack of memory.
  BOOLEAN IsValid() const { return !m_failed; }
  // TRUE with the rectangle when the path is one axis-aligned rectangle.
  BOOLEAN IsRect(Rect *R) const;
  // The bounds of every point (control points included); empty for no point.
  Rect Bounds() const;

  UINTN VerbCount() const { return m_verbs.Count(); }
  Verb VerbAt(UINTN Index) const { return (Verb)m_verbs[Index]; }
  UINTN PointCount() const { return m_points.Count(); }
  const Point *Points() const { return m_points.Data(); }

 private:
  VOID Append(Verb V, const Point *Pts, UINTN Count);

  PoolArray<UINT8> m_verbs;
  PoolArray<Point> m_points;
  BOOLEAN m_failed = FALSE;
};

}  // namespace gfx
