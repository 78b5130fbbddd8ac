// The base library's floating-point routines against the host's C library.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/Library/MathLib.h"

namespace {

// Compares the floating-point routines with the host's C library or with known values. Square
// roots, floors and quarter turns have to match exactly, while other sines and cosines get a small
// tolerance. NaN results are tested with isnan, because NaN is unequal even to itself.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(Math, SqrtIsCorrectlyRounded) {
  const double Cases[] = {0.0, -0.0, 1.0, 2.0, 0.25, 1e-300, 1e300, 123456789.0, 3.0};
  for (double Value : Cases) {
    // IEEE 754 requires a correctly rounded square root, so there is one right answer and no
    // tolerance is needed.
    EXPECT_EQ(Sqrt(Value), std::sqrt(Value)) << Value;
  }
  EXPECT_EQ(Sqrt(kInfinity), kInfinity);
  EXPECT_TRUE(std::isnan(Sqrt(-1.0)));
  std::mt19937_64 Random(3);
  std::uniform_real_distribution<double> Spread(0.0, 1e6);
  for (int Index = 0; Index < 1000; Index++) {
    double Value = Spread(Random);
    ASSERT_EQ(Sqrt(Value), std::sqrt(Value)) << Value;
  }
}

TEST(Math, FloorRoundsTowardMinusInfinity) {
  // Negative fractions tell floor from truncation: -1.5 has to give -2, not -1. 4503599627370497
  // is 2^52 + 1, where doubles have no fraction bits left, so the value must come back unchanged.
  struct {
    double Value;
    double Floor;
  } const Cases[] = {
      {0.0, 0.0},        {0.5, 0.0},          {1.0, 1.0},         {1.9999, 1.0},
      {-0.5, -1.0},      {-1.0, -1.0},        {-1.5, -2.0},       {1e15 + 0.5, 1e15},
      {-1e15 - 0.5, -1e15 - 1.0}, {4503599627370497.0, 4503599627370497.0}, {1e300, 1e300},
      {-kInfinity, -kInfinity},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Floor(Case.Value), Case.Floor) << Case.Value;
  }
  // -0.0 equals 0.0 in a comparison, so the sign needs its own check.
  EXPECT_TRUE(std::signbit(Floor(-0.0)));
  EXPECT_FALSE(std::signbit(Floor(0.25)));
  EXPECT_TRUE(std::isnan(Floor(std::nan(""))));
}

// Within two units in the last place of the C library's result, or 1e-16
// absolute near zero.
void ExpectClose(double Actual, double Expected, double Argument) {
  // Near 1.0 one unit is about 2.2e-16, so 4.4e-16 is allowed; below about 0.25 two units come to
  // less than 1e-16 and the absolute limit takes over.
  double Tolerance = std::max(2 * std::abs(std::nextafter(Expected, kInfinity) - Expected), 1e-16);
  EXPECT_NEAR(Actual, Expected, Tolerance) << "at " << Argument;
}

TEST(Math, SinAndCosMatchTheCLibrary) {
  std::mt19937_64 Random(90);
  std::uniform_real_distribution<double> Spread(-1000.0, 1000.0);
  for (int Index = 0; Index < 20000; Index++) {
    // The first 10000 arguments span many whole turns, which have to be reduced away; the rest lie
    // within 1 of zero.
    double X = Index < 10000 ? Spread(Random) : Spread(Random) / 1000.0;
    ExpectClose(Sin(X), std::sin(X), X);
    ExpectClose(Cos(X), std::cos(X), X);
    // EXPECT_NEAR doesn't stop the test, so this leaves at the first bad argument.
    if (HasFailure()) {
      return;
    }
  }
  EXPECT_EQ(Sin(0.0), 0.0);
  EXPECT_EQ(Cos(0.0), 1.0);
  EXPECT_TRUE(std::isnan(Sin(kInfinity)));
  EXPECT_TRUE(std::isnan(Cos(std::nan(""))));
}

TEST(Math, QuarterTurnsInDegreesAreExact) {
  struct {
    double Degrees;
    double Sin;
    double Cos;
  } const Cases[] = {
      {0, 0, 1},   {90, 1, 0},   {180, 0, -1}, {270, -1, 0}, {360, 0, 1},
      {-90, -1, 0}, {450, 1, 0}, {-180, 0, -1}, {720, 0, 1},  {-270, 1, 0},
  };
  // Going through radians in double precision would miss: the double nearest pi has a sine of
  // about 1.2e-16, not 0.
  for (const auto &Case : Cases) {
    double S, C;
    SinCosDegrees(Case.Degrees, &S, &C);
    EXPECT_EQ(S, Case.Sin) << Case.Degrees;
    EXPECT_EQ(C, Case.Cos) << Case.Degrees;
  }
}

TEST(Math, OtherDegreesMatchTheCLibrary) {
  const double Cases[] = {1, 15, 30, 45, 60, 105, 135, 200.5, 315, -30, -105, 1000.25};
  for (double Degrees : Cases) {
    double S, C;
    SinCosDegrees(Degrees, &S, &C);
    // In extended precision: a large angle turned to radians in double
    // precision is off by more than the routine under test.
    long double Radians = static_cast<long double>(Degrees) * 3.14159265358979323846264338327950288L / 180.0L;
    EXPECT_NEAR(S, static_cast<double>(std::sin(Radians)), 4e-16) << Degrees;
    EXPECT_NEAR(C, static_cast<double>(std::cos(Radians)), 4e-16) << Degrees;
  }
  double S, C;
  SinCosDegrees(30, &S, &C);
  // Only 0.5 and the double just below it pass, as the next one above is 1.1e-16 away.
  EXPECT_NEAR(S, 0.5, 1e-16);
}

}  // namespace
