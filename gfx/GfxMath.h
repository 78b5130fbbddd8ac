// The few math functions of the layer (rotations, stroke and bilinear
// set-up), in one place so they can move to the base library.
//
// For now accurate double-precision versions of our own.
#pragma once

#include "platform/Uefi.h"

namespace gfx {
namespace math {

constexpr double kPi = 3.14159265358979323846;

// Largest integer value not above X, for |X| < 2^52 (X itself beyond).
inline double Floor(double X) {
  if (!(X > -4503599627370496.0 && X < 4503599627370496.0)) {
    return X;
  }
  double T = (double)(INT64)X;
  return T > X ? T - 1.0 : T;
}

inline double Ceil(double X) { return -Floor(-X); }

inline double Sqrt(double X) {
  if (!(X > 0)) {
    return X == 0 ? 0.0 : 0.0 / 0.0;
  }
  double Result;
  __asm__("sqrtsd %1, %0" : "=x"(Result) : "x"(X));
  return Result;
}

// Polynomials on [-pi/4, pi/4]; the argument is reduced by quarter turns.
inline double SinKernel(double X) {
  double X2 = X * X;
  return X * (1.0 + X2 * (-1.0 / 6 + X2 * (1.0 / 120 + X2 * (-1.0 / 5040 + X2 * (1.0 / 362880 +
         X2 * (-1.0 / 39916800 + X2 * (1.0 / 6227020800.0)))))));
}
inline double CosKernel(double X) {
  double X2 = X * X;
  return 1.0 + X2 * (-1.0 / 2 + X2 * (1.0 / 24 + X2 * (-1.0 / 720 + X2 * (1.0 / 40320 +
         X2 * (-1.0 / 3628800 + X2 * (1.0 / 479001600.0 + X2 * (-1.0 / 87178291200.0)))))));
}

// Sine and cosine of an angle in radians.
inline VOID SinCos(double Radians, double *Sin, double *Cos) {
  double Quarters = Floor(Radians / (kPi / 2) + 0.5);
  double R = Radians - Quarters * (kPi / 2);
  double S = SinKernel(R);
  double C = CosKernel(R);
  INT64 Q = (INT64)Quarters & 3;
  switch (Q) {
    case 0: *Sin = S; *Cos = C; break;
    case 1: *Sin = C; *Cos = -S; break;
    case 2: *Sin = -S; *Cos = -C; break;
    default: *Sin = -C; *Cos = S; break;
  }
}

inline double Sin(double Radians) {
  double S, C;
  SinCos(Radians, &S, &C);
  return S;
}
inline double Cos(double Radians) {
  double S, C;
  SinCos(Radians, &S, &C);
  return C;
}

}  // namespace math
}  // namespace gfx
