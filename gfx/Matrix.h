// A 2D affine transform: device = M * local, with
//   x' = ScaleX * x + SkewX * y + TransX
//   y' = SkewY * x + ScaleY * y + TransY
// y points down, so a positive rotation turns clockwise on the screen.
// Rotations by multiples of 90 degrees use exact 0 and +-1 entries.
#pragma once

#include "gfx/GfxTypes.h"

namespace gfx {

class Matrix {
 public:
  static Matrix Identity() { return Matrix(); }
  static Matrix MakeTranslate(Scalar Dx, Scalar Dy);
  static Matrix MakeScale(Scalar Sx, Scalar Sy);
  // Rotation by Degrees about (Px, Py).
  static Matrix MakeRotate(Scalar Degrees, Scalar Px = 0, Scalar Py = 0);
  static Matrix MakeAll(Scalar ScaleX, Scalar SkewX, Scalar TransX, Scalar SkewY, Scalar ScaleY, Scalar TransY);
  // A * B: B applies first.
  static Matrix Concat(const Matrix &A, const Matrix &B);

  // This = this * Other (Other applies first, as the canvas operations do).
  VOID PreConcat(const Matrix &Other) { *this = Concat(*this, Other); }
  VOID PreTranslate(Scalar Dx, Scalar Dy) { PreConcat(MakeTranslate(Dx, Dy)); }
  VOID PreScale(Scalar Sx, Scalar Sy) { PreConcat(MakeScale(Sx, Sy)); }
  VOID PreRotate(Scalar Degrees, Scalar Px = 0, Scalar Py = 0) { PreConcat(MakeRotate(Degrees, Px, Py)); }

  BOOLEAN IsIdentity() const;
  // Only a translation (any amount).
  BOOLEAN IsTranslate() const { return m_skewX == 0 && m_skewY == 0 && m_scaleX == 1 && m_scaleY == 1; }
  // Scale and translation only: rectangles stay axis-aligned rectangles.
  BOOLEAN IsScaleTranslate() const { return m_skewX == 0 && m_skewY == 0; }
  // FALSE for a singular matrix; Inverse is then unchanged.
  BOOLEAN Invert(Matrix *Inverse) const;

  Point MapPoint(Scalar X, Scalar Y) const;
  VOID MapPoints(Point *Points, UINTN Count) const;
  // The bounds of the mapped corners.
  Rect MapRect(const Rect &R) const;

  Scalar ScaleX() const { return m_scaleX; }
  Scalar SkewX() const { return m_skewX; }
  Scalar TransX() const { return m_transX; }
  Scalar SkewY() const { return m_skewY; }
  Scalar ScaleY() const { return m_scaleY; }
  Scalar TransY() const { return m_transY; }

 private:
  Scalar m_scaleX = 1;
  Scalar m_skewX = 0;
  Scalar m_transX = 0;
  Scalar m_skewY = 0;
  Scalar m_scaleY = 1;
  Scalar m_transY = 0;
};

}  // namespace gfx
