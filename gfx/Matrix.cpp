/*
 * Builds, combines, inverts and applies affine transforms. The Make functions end in MakeAll,
 * which takes the entries in row order. Products, inverses and mapped points are worked out in
 * double and narrowed to Scalar only at the end. MapRect goes through MapPoints and MapPoint, so
 * rectangles and points follow the same arithmetic.
 */
#include "gfx/Matrix.h"

#include "gfx/GfxMath.h"

namespace gfx {

namespace {

// Sine and cosine of an angle in degrees; exact at multiples of 90 so that
// quarter turns move pixels without rounding.
VOID DegreesSinCos(Scalar Degrees, double *Sin, double *Cos) {
  double D = Degrees;
  // Written as a negated range test so that NaN also lands here; such angles give no rotation.
  if (!(D > -1e9 && D < 1e9)) {
    *Sin = 0;
    *Cos = 1;
    return;
  }
  // Wraps the angle to one turn: -90 becomes 270, quarter 3, sine -1 and cosine 0.
  D -= 360.0 * math::Floor(D / 360.0);
  static constexpr double kQuarterSin[4] = {0, 1, 0, -1};
  static constexpr double kQuarterCos[4] = {1, 0, -1, 0};
  double Quarter = D / 90.0;
  if (Quarter == math::Floor(Quarter)) {
    // A tiny negative angle can round up to a full 360, which is quarter 4; the mask brings it
    // back to entry 0.
    INT32 Index = (INT32)Quarter & 3;
    *Sin = kQuarterSin[Index];
    *Cos = kQuarterCos[Index];
    return;
  }
  math::SinCos(D * (math::kPi / 180.0), Sin, Cos);
}

}  // namespace

Matrix Matrix::MakeTranslate(Scalar Dx, Scalar Dy) { return MakeAll(1, 0, Dx, 0, 1, Dy); }

Matrix Matrix::MakeScale(Scalar Sx, Scalar Sy) { return MakeAll(Sx, 0, 0, 0, Sy, 0); }

Matrix Matrix::MakeRotate(Scalar Degrees, Scalar Px, Scalar Py) {
  double S, C;
  DegreesSinCos(Degrees, &S, &C);
  // Rotation about the pivot: translate(P) * rotate * translate(-P).
  double Tx = Px - C * Px + S * Py;
  // For 90 degrees about (10, 0) the offsets are Tx = 10 and Ty = -10, so the pivot maps back to
  // (10, 0).
  double Ty = Py - S * Px - C * Py;
  return MakeAll((Scalar)C, (Scalar)-S, (Scalar)Tx, (Scalar)S, (Scalar)C, (Scalar)Ty);
}

Matrix Matrix::MakeAll(Scalar ScaleX, Scalar SkewX, Scalar TransX, Scalar SkewY, Scalar ScaleY, Scalar TransY) {
  Matrix M;
  M.m_scaleX = ScaleX;
  M.m_skewX = SkewX;
  M.m_transX = TransX;
  M.m_skewY = SkewY;
  M.m_scaleY = ScaleY;
  M.m_transY = TransY;
  return M;
}

Matrix Matrix::Concat(const Matrix &A, const Matrix &B) {
  // Double products keep quarter turns and whole-pixel offsets exact.
  double A0 = A.m_scaleX, A1 = A.m_skewX, A2 = A.m_transX;
  double A3 = A.m_skewY, A4 = A.m_scaleY, A5 = A.m_transY;
  double B0 = B.m_scaleX, B1 = B.m_skewX, B2 = B.m_transX;
  double B3 = B.m_skewY, B4 = B.m_scaleY, B5 = B.m_transY;
  // B's offset passes through A's linear part: a scale by 2 after a translation by 5 gives an
  // offset of 10, the reverse order 5.
  return MakeAll((Scalar)(A0 * B0 + A1 * B3), (Scalar)(A0 * B1 + A1 * B4), (Scalar)(A0 * B2 + A1 * B5 + A2),
                 (Scalar)(A3 * B0 + A4 * B3), (Scalar)(A3 * B1 + A4 * B4), (Scalar)(A3 * B2 + A4 * B5 + A5));
}

BOOLEAN Matrix::IsIdentity() const { return IsTranslate() && m_transX == 0 && m_transY == 0; }

BOOLEAN Matrix::Invert(Matrix *Inverse) const {
  double Det = (double)m_scaleX * m_scaleY - (double)m_skewX * m_skewY;
  // The limit is absolute: a uniform scale of 1e-7 has determinant 1e-14 and counts as singular.
  // NaN fails both comparisons and is refused too.
  if (!(Det > 1e-12 || Det < -1e-12)) {
    return FALSE;
  }
  double InvDet = 1.0 / Det;
  double A = m_scaleY * InvDet;
  double B = -m_skewX * InvDet;
  double C = -m_skewY * InvDet;
  double D = m_scaleX * InvDet;
  // The inverse offset is the negated offset taken through the inverse linear part: scale 2 with
  // offset 10 gives scale 0.5 with offset -5.
  double Tx = -(A * m_transX + B * m_transY);
  double Ty = -(C * m_transX + D * m_transY);
  *Inverse = MakeAll((Scalar)A, (Scalar)B, (Scalar)Tx, (Scalar)C, (Scalar)D, (Scalar)Ty);
  return TRUE;
}

Point Matrix::MapPoint(Scalar X, Scalar Y) const {
  return {(Scalar)((double)m_scaleX * X + (double)m_skewX * Y + m_transX),
          (Scalar)((double)m_skewY * X + (double)m_scaleY * Y + m_transY)};
}

VOID Matrix::MapPoints(Point *Points, UINTN Count) const {
  for (UINTN I = 0; I < Count; I++) {
    Points[I] = MapPoint(Points[I].X, Points[I].Y);
  }
}

Rect Matrix::MapRect(const Rect &R) const {
  // All four corners are needed, since a rotation or negative scale changes which one is leftmost
  // or topmost.
  Point Corners[4] = {{R.Left, R.Top}, {R.Right, R.Top}, {R.Right, R.Bottom}, {R.Left, R.Bottom}};
  MapPoints(Corners, 4);
  Rect Bounds = {Corners[0].X, Corners[0].Y, Corners[0].X, Corners[0].Y};
  for (UINTN I = 1; I < 4; I++) {
    Bounds.Left = Corners[I].X < Bounds.Left ? Corners[I].X : Bounds.Left;
    Bounds.Right = Corners[I].X > Bounds.Right ? Corners[I].X : Bounds.Right;
    Bounds.Top = Corners[I].Y < Bounds.Top ? Corners[I].Y : Bounds.Top;
    Bounds.Bottom = Corners[I].Y > Bounds.Bottom ? Corners[I].Y : Bounds.Bottom;
  }
  return Bounds;
}

}  // namespace gfx
