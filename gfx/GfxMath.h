// The few math functions of the layer (rotations, stroke and bilinear
// set-up), in one place: they forward to the base library's.
#pragma once

#include "platform/Library/MathLib.h"
#include "platform/Uefi.h"

namespace gfx {
namespace math {

constexpr double kPi = 3.14159265358979323846;

// Largest integer value not above X.
inline double Floor(double X) { return ::Floor(X); }
inline double Ceil(double X) { return -::Floor(-X); }
inline double Sqrt(double X) { return ::Sqrt(X); }

// Sine and cosine of an angle in radians.
inline VOID SinCos(double Radians, double *Sin, double *Cos) {
  *Sin = ::Sin(Radians);
  *Cos = ::Cos(Radians);
}
inline double Sin(double Radians) { return ::Sin(Radians); }
inline double Cos(double Radians) { return ::Cos(Radians); }

}  // namespace math
}  // namespace gfx
