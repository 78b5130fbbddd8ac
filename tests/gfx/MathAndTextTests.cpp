// The layer's own math functions and the code points of UTF-16 text.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/GfxMath.h"
#include "gfx/Typeface.h"

namespace {

namespace math = gfx::math;

// The comparison is by value, so the sign of a zero result is not checked. 1e15 + 0.5 is still
// exact in a double but far beyond a 32-bit integer, so rounding through an int would fail here.
TEST(GfxMath, FloorCeilAndSqrtTableOfCases) {
  const double Values[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.999, -2.999, 1e15 + 0.5, -1e15 - 0.5, 123456.75};
  for (double V : Values) {
    EXPECT_EQ(math::Floor(V), std::floor(V)) << V;
    EXPECT_EQ(math::Ceil(V), std::ceil(V)) << V;
    if (V >= 0) {
      EXPECT_EQ(math::Sqrt(V), std::sqrt(V)) << V;
    }
  }
  EXPECT_TRUE(std::isnan(math::Sqrt(-1)));
}

TEST(GfxMath, SineAndCosineAreAccurateOverManyTurns) {
  // Forty radians is a little over six turns each way, so range reduction is tested for both
  // signs.
  for (double R = -40; R <= 40; R += 0.0137) {
    double S, C;
    math::SinCos(R, &S, &C);
    ASSERT_NEAR(S, std::sin(R), 1e-12) << R;
    ASSERT_NEAR(C, std::cos(R), 1e-12) << R;
  }
}

TEST(NextCodePoint, CombinesSurrogatePairs) {
  const CHAR16 Text[] = {u'A', 0xD83D, 0xDE00, 0xDC00, 0xD800, u'B'};
  UINTN Index = 0;
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), UINT32('A'));
  // 0xD83D gives 0x3D and 0xDE00 gives 0x200, so the pair is 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, and Index moves by two.
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), 0x1F600u);
  EXPECT_EQ(Index, 3u);
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), 0xDC00u);  // a lone low surrogate
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), 0xD800u);  // a high one not followed by a low one
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), UINT32('B'));
  EXPECT_EQ(gfx::NextCodePoint(Text, 6, &Index), 0u);
  EXPECT_EQ(Index, 6u);
}

}  // namespace
