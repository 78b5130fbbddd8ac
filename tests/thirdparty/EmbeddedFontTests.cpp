// The font the firmware carries is the installed font file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "resources/EmbeddedFont.h"

namespace {

TEST(EmbeddedFont, HoldsTheInstalledFontFile) {
  std::ifstream File(KOVA_EMBEDDED_FONT_FILE, std::ios::binary);
  ASSERT_TRUE(File) << KOVA_EMBEDDED_FONT_FILE;
  std::vector<unsigned char> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_EQ(gEmbeddedFontSize, Bytes.size());
  EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), gEmbeddedFont));
  // A TrueType file: version 1.0 in the offset table.
  EXPECT_EQ(gEmbeddedFont[0], 0x00);
  EXPECT_EQ(gEmbeddedFont[1], 0x01);
}

}  // namespace
