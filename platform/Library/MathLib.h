// Floating-point routines for drawing: square root, floor, sine and
// cosine. Firmware code has no C library; these are exact (square root,
// floor) or within a couple of units in the last place (sine, cosine).
#pragma once

#include "platform/Uefi.h"

// The correctly rounded square root; NaN for a negative argument.
double Sqrt(double Value);
// The largest integral value not above Value; infinities and NaN unchanged.
double Floor(double Value);
// Sine and cosine of an angle in radians.
double Sin(double Radians);
double Cos(double Radians);
// Sine and cosine of an angle in degrees. Multiples of 90 degrees give
// exactly 0, 1 or -1, so quarter turns keep pixels where they were.
VOID SinCosDegrees(double Degrees, double *SinValue, double *CosValue);
