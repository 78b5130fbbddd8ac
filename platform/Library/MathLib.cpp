#include "platform/Library/MathLib.h"

namespace {

constexpr double kTwoPow52 = 4503599627370496.0;
// pi/2 in three parts (Cody and Waite): the first two have trailing zero
// bits, so k * part is exact for the k this code meets.
constexpr double kPiOver2Hi = 1.57079632673412561417e+00;
constexpr double kPiOver2Mid = 6.07710050650619224932e-11;
constexpr double kPiOver2Lo = 2.02226624879595063154e-21;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// Beyond this the reduction above loses accuracy; no drawing needs it.
constexpr double kLargestReducedArgument = 1.0e9;

bool IsNaN(double Value) { return Value != Value; }

// Minimax polynomials on [-pi/4, pi/4].
double KernelSin(double X) {
  constexpr double S1 = -1.66666666666666324348e-01;
  constexpr double S2 = 8.33333333332248946124e-03;
  constexpr double S3 = -1.98412698298579493134e-04;
  constexpr double S4 = 2.75573137070700676789e-06;
  constexpr double S5 = -2.50507602534068634195e-08;
  constexpr double S6 = 1.58969099521155010221e-10;
  double Z = X * X;
  return X + X * Z * (S1 + Z * (S2 + Z * (S3 + Z * (S4 + Z * (S5 + Z * S6)))));
}

double KernelCos(double X) {
  constexpr double C1 = 4.16666666666666019037e-02;
  constexpr double C2 = -1.38888888888741095749e-03;
  constexpr double C3 = 2.48015872894767294178e-05;
  constexpr double C4 = -2.75573143513906633035e-07;
  constexpr double C5 = 2.08757232129817482790e-09;
  constexpr double C6 = -1.13596475577881948265e-11;
  double Z = X * X;
  double R = Z * (C1 + Z * (C2 + Z * (C3 + Z * (C4 + Z * (C5 + Z * C6)))));
  double HalfZ = 0.5 * Z;
  double W = 1.0 - HalfZ;
  return W + (((1.0 - W) - HalfZ) + Z * R);
}

double RoundToNearest(double Value) {
  return Value >= 0 ? Floor(Value + 0.5) : -Floor(-Value + 0.5);
}

// Sine (or cosine, with Quadrant + 1) of X after reduction to a quarter.
double SinOfQuadrant(double Reduced, long long Quadrant) {
  switch (Quadrant & 3) {
    case 0:
      return KernelSin(Reduced);
    case 1:
      return KernelCos(Reduced);
    case 2:
      return -KernelSin(Reduced);
    default:
      return -KernelCos(Reduced);
  }
}

// X = Quadrant * pi/2 + Reduced, |Reduced| <= pi/4.
double Reduce(double X, long long *Quadrant) {
  double K = RoundToNearest(X * kTwoOverPi);
  *Quadrant = static_cast<long long>(K);
  return ((X - K * kPiOver2Hi) - K * kPiOver2Mid) - K * kPiOver2Lo;
}

double SinOrCos(double Radians, long long QuadrantOffset) {
  if (IsNaN(Radians) || Radians - Radians != 0.0) {
    return Radians - Radians;  // NaN for NaN and the infinities
  }
  if (Radians > kLargestReducedArgument || Radians < -kLargestReducedArgument) {
    return 0.0 * Radians / 0.0;
  }
  long long Quadrant;
  double Reduced = Reduce(Radians, &Quadrant);
  return SinOfQuadrant(Reduced, Quadrant + QuadrantOffset);
}

}  // namespace

double Sqrt(double Value) {
  double Root;
  __asm__("sqrtsd %1, %0" : "=x"(Root) : "x"(Value));
  return Root;
}

double Floor(double Value) {
  if (IsNaN(Value) || Value >= kTwoPow52 || Value <= -kTwoPow52) {
    return Value;  // already integral, or NaN or an infinity
  }
  double Truncated = static_cast<double>(static_cast<long long>(Value));
  if (Truncated > Value) {
    Truncated -= 1.0;
  }
  // 0 keeps the sign of Value: floor(-0.0) is -0.0.
  return Truncated == 0.0 ? Value * 0.0 : Truncated;
}

double Sin(double Radians) { return SinOrCos(Radians, 0); }
double Cos(double Radians) { return SinOrCos(Radians, 1); }

VOID SinCosDegrees(double Degrees, double *SinValue, double *CosValue) {
  if (IsNaN(Degrees) || Degrees - Degrees != 0.0) {
    *SinValue = *CosValue = Degrees - Degrees;
    return;
  }
  // Whole quarter turns come off exactly, in degrees, before any rounding.
  double Turns = Floor(Degrees / 360.0);
  double Rest = Degrees - Turns * 360.0;  // [0, 360)
  double Quarter = RoundToNearest(Rest / 90.0);
  double Offset = Rest - Quarter * 90.0;  // [-45, 45], exact
  long long Quadrant = static_cast<long long>(Quarter);
  if (Offset == 0.0) {
    static const double kExactSin[4] = {0.0, 1.0, 0.0, -1.0};
    *SinValue = kExactSin[Quadrant & 3];
    *CosValue = kExactSin[(Quadrant + 1) & 3];
    return;
  }
  constexpr double kRadiansPerDegree = 1.74532925199432957692e-02;
  double Reduced = Offset * kRadiansPerDegree;
  *SinValue = SinOfQuadrant(Reduced, Quadrant);
  *CosValue = SinOfQuadrant(Reduced, Quadrant + 1);
}
