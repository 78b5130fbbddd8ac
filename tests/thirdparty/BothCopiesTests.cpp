// The firmware's FreeType and libpng live in the same program as the
// system's copies the simulator uses (its console font and its PNG
// writer). Each side reaches its own copy: the firmware's code sits in
// this executable and takes its memory from the pool, the system's sits in
// the shared libraries; and the two agree on what they produce.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/EmbeddedFont.h"
#include "sim/formats/PngWriter.h"
#include "tests/platform/FakeFirmware.h"
#include "tests/thirdparty/probe/OwnCopies.h"

namespace {

using fake::FirmwareTest;
using BothCopies = FirmwareTest;

// The file (executable or shared library) that holds Address.
std::string ObjectOf(const void *Address) {
  Dl_info Info = {};
  if (dladdr(Address, &Info) == 0 || Info.dli_fname == nullptr) {
    return "?";
  }
  return Info.dli_fname;
}

const void *ThisExecutable() { return reinterpret_cast<const void *>(&ObjectOf); }

TEST_F(BothCopies, EachSideCallsItsOwnFreeType) {
  std::string Host = ObjectOf(reinterpret_cast<const void *>(&FT_Init_FreeType));
  EXPECT_NE(Host.find("libfreetype"), std::string::npos) << Host;
  EXPECT_EQ(ObjectOf(OwnFreeTypeEntry()), ObjectOf(ThisExecutable()));
  EXPECT_NE(OwnFreeTypeEntry(), reinterpret_cast<const void *>(&FT_Init_FreeType));

  // Both are the same release, so they must draw the same glyph; only the
  // firmware's copy takes pool memory for it.
  FT_Library Library;
  ASSERT_EQ(FT_Init_FreeType(&Library), 0);
  FT_Face Face;
  ASSERT_EQ(FT_New_Memory_Face(Library, gEmbeddedFont, static_cast<FT_Long>(gEmbeddedFontSize), 0, &Face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(Face, 0, 40), 0);
  ASSERT_EQ(FT_Load_Char(Face, 'g', FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
  EXPECT_EQ(Firmware().AllocationCount(), 0u) << "the system's copy used the pool";

  static OWN_GLYPH Own;
  ASSERT_TRUE(OwnRenderGlyph(gEmbeddedFont, gEmbeddedFontSize, 'g', 40, &Own));
  EXPECT_GT(Firmware().AllocationCount(), 0u) << "the firmware's copy did not use the pool";
  EXPECT_EQ(Firmware().LiveAllocations(), 0u);

  const FT_Bitmap &Bitmap = Face->glyph->bitmap;
  ASSERT_EQ(Own.Width, Bitmap.width);
  ASSERT_EQ(Own.Rows, Bitmap.rows);
  EXPECT_EQ(Own.Left, Face->glyph->bitmap_left);
  EXPECT_EQ(Own.Top, Face->glyph->bitmap_top);
  size_t Inked = 0;
  for (unsigned Row = 0; Row < Bitmap.rows; Row++) {
    for (unsigned Column = 0; Column < Bitmap.width; Column++) {
      unsigned char Expected = Bitmap.buffer[Row * Bitmap.pitch + Column];
      ASSERT_EQ(Own.Coverage[Row * Own.Width + Column], Expected) << "at " << Column << ", " << Row;
      Inked += Expected != 0;
    }
  }
  EXPECT_GT(Inked, 100u);
  FT_Done_Face(Face);
  FT_Done_FreeType(Library);

  int Major, Minor, Patch;
  FT_Library_Version(nullptr, &Major, &Minor, &Patch);
  INT32 OwnMajor, OwnMinor, OwnPatch;
  OwnFreeTypeVersion(&OwnMajor, &OwnMinor, &OwnPatch);
  EXPECT_EQ(OwnMajor, FREETYPE_MAJOR);
  EXPECT_EQ(OwnMinor, FREETYPE_MINOR);
}

// The firmware's copy hints lightly with the auto-hinter, which reports
// how far it moved each glyph's edges; unhinted loading would give zeros.
TEST_F(BothCopies, LightHintingGivesSideDeltas) {
  int NonZero = 0;
  for (char Char : std::string("odbpqmnhAVW")) {
    INT32 Left = 0, Right = 0;
    ASSERT_TRUE(OwnLightHintingDeltas(gEmbeddedFont, gEmbeddedFontSize, static_cast<UINT8>(Char), 13,
                                      &Left, &Right))
        << Char;
    EXPECT_LE(std::abs(Left), 32) << Char;  // under half a pixel
    EXPECT_LE(std::abs(Right), 32) << Char;
    NonZero += (Left != 0) + (Right != 0);
  }
  EXPECT_GT(NonZero, 0);
  EXPECT_EQ(Firmware().LiveAllocations(), 0u);
}

std::vector<unsigned char> ReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

TEST_F(BothCopies, EachSideCallsItsOwnLibpng) {
  std::string Host = ObjectOf(reinterpret_cast<const void *>(&png_create_write_struct));
  EXPECT_NE(Host.find("libpng"), std::string::npos) << Host;
  EXPECT_EQ(ObjectOf(OwnPngEntry()), ObjectOf(ThisExecutable()));
  EXPECT_EQ(OwnPngVersion() / 100, png_access_version_number() / 100);

  // The simulator's writer (the system's libpng) makes a picture that the
  // firmware's libpng reads back.
  constexpr uint32_t kWidth = 37, kHeight = 21;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Pixels(kWidth * kHeight);
  for (uint32_t Y = 0; Y < kHeight; Y++) {
    for (uint32_t X = 0; X < kWidth; X++) {
      Pixels[Y * kWidth + X] = {static_cast<UINT8>(X * 7), static_cast<UINT8>(Y * 11),
                                static_cast<UINT8>((X + Y) * 3), 0};
    }
  }
  std::string Path = ::testing::TempDir() + "both-copies.png";
  ASSERT_TRUE(sim::WritePng(Path, Pixels.data(), kWidth, kHeight, kWidth));
  std::vector<unsigned char> File = ReadFile(Path);
  std::remove(Path.c_str());
  ASSERT_GT(File.size(), 8u);
  EXPECT_EQ(Firmware().AllocationCount(), 0u) << "the system's copy used the pool";

  std::vector<UINT32> Decoded(kWidth * kHeight);
  UINT32 Width = 0, Height = 0;
  ASSERT_TRUE(OwnDecodePng(File.data(), File.size(), Decoded.data(), Decoded.size(), &Width, &Height));
  EXPECT_GT(Firmware().AllocationCount(), 0u) << "the firmware's copy did not use the pool";
  ASSERT_EQ(Width, kWidth);
  ASSERT_EQ(Height, kHeight);
  for (uint32_t Index = 0; Index < kWidth * kHeight; Index++) {
    const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = Pixels[Index];
    UINT32 Expected = 0xFF000000u | (UINT32(P.Red) << 16) | (UINT32(P.Green) << 8) | P.Blue;
    ASSERT_EQ(Decoded[Index], Expected) << "pixel " << Index;
  }

  // A truncated file ends in libpng's error jump, with nothing left over.
  for (size_t Cut : {File.size() / 2, size_t{40}, size_t{9}}) {
    EXPECT_FALSE(OwnDecodePng(File.data(), Cut, Decoded.data(), Decoded.size(), &Width, &Height)) << Cut;
    EXPECT_EQ(Firmware().LiveAllocations(), 0u) << Cut;
  }
}

}  // namespace
