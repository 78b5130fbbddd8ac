// HII Font over the console font: glyphs, measured and drawn texts.
#include <vector>

#include "sim/devices/Display.h"
#include "sim/devices/GlyphFont.h"
#include "sim/services/PoolMemory.h"
#include "tests/sim/HiiTestSupport.h"

namespace sim::testing {
namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;
// The fields are in the order blue, green, red, reserved, so red has its 0xFF in third place.
constexpr Pixel kRed = {0, 0, 0xFF, 0};
constexpr Pixel kBlue = {0xFF, 0, 0, 0};
constexpr Pixel kGreen = {0, 0xFF, 0, 0};
// The column index reported for a character that was not drawn.
constexpr UINTN kNotShown = ~UINTN(0);

// Leaves the reserved byte out, which carries no colour and may differ between a drawn pixel and a
// constant.
bool Same(const Pixel &A, const Pixel &B) { return A.Blue == B.Blue && A.Green == B.Green && A.Red == B.Red; }

EFI_FONT_DISPLAY_INFO RedOnBlue() {
  // Zeroing first leaves all but the two colours at 0, so no particular font, size or style is
  // requested.
  EFI_FONT_DISPLAY_INFO Info = {};
  Info.ForegroundColor = kRed;
  Info.BackgroundColor = kBlue;
  return Info;
}

// Adds helpers for the images that HII Font hands out. Fnt is the protocol under test and Font the
// simulation's object behind it, which the tests read for its counters.
class HiiFontTest : public HiiTest {
 protected:
  // An image from the font is two pool blocks, and the bitmap's address is stored in the other
  // one, so the bitmap goes first. Not for images whose pixels a test owns in a vector.
  void Free(EFI_IMAGE_OUTPUT *Image) {
    Bs->FreePool(Image->Image.Bitmap);
    Bs->FreePool(Image);
  }
  // Counts the pixels of each colour in an image.
  std::pair<size_t, size_t> Count(const EFI_IMAGE_OUTPUT *Image, const Pixel &Fore, const Pixel &Back) {
    std::pair<size_t, size_t> N = {0, 0};
    // Width and Height are 16 bits wide and would be multiplied as int; the cast keeps the product
    // of large images in range.
    for (size_t I = 0; I < size_t(Image->Width) * Image->Height; I++) {
      // The comparison adds 0 or 1. If Fore and Back are equal, a matching pixel counts in both
      // numbers.
      N.first += Same(Image->Image.Bitmap[I], Fore);
      N.second += Same(Image->Image.Bitmap[I], Back);
    }
    return N;
  }
};

TEST_F(HiiFontTest, GlyphsAreEightOrSixteenPixelsWideAndNineteenHigh) {
  struct Case {
    CHAR16 Char;
    UINT16 Width;
    EFI_STATUS Expected;
  } Cases[] = {
      {u'A', 8, EFI_SUCCESS},
      {u' ', 8, EFI_SUCCESS},
      {u'\x2550', 8, EFI_SUCCESS},  // box drawing
      {u'\x4E2D', 16, GlyphFont::Instance().Get(u'\x4E2D').Known ? EFI_SUCCESS : EFI_WARN_UNKNOWN_GLYPH},
      {u'\xE000', 8, EFI_WARN_UNKNOWN_GLYPH},  // private use: the font has none, a box is drawn
  };
  // Baseline for the leak check: each glyph adds two live blocks, and Free() must bring the count
  // back here.
  size_t Live = M.Memory().LiveCount();
  for (const Case &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Char));
    // Must be null on entry, since GetGlyph allocates the image itself and refuses a pointer that
    // is already set.
    EFI_IMAGE_OUTPUT *Image = nullptr;
    UINTN Baseline = 0;
    ASSERT_EQ(Fnt->GetGlyph(Fnt, C.Char, nullptr, &Image, &Baseline), C.Expected);
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->Width, C.Width);
    EXPECT_EQ(Image->Height, 19);
    EXPECT_EQ(Baseline, HiiFont::kBaseline);
    EXPECT_EQ(M.Memory().LiveCount(), Live + 2) << "a bitmap and its image";
    Free(Image);
  }
  EXPECT_EQ(M.Memory().LiveCount(), Live);
  EXPECT_EQ(Font.GlyphRequests(u'A'), 1u);
  // Cases[3] is U+4E2D, whose result depends on the font at hand. U+E000 is unknown in either
  // case, so the counter is 1 if the font has U+4E2D and 2 if not.
  EXPECT_EQ(Font.Counters().UnknownGlyphs, Cases[3].Expected == EFI_SUCCESS ? 1u : 2u);
  // Any value but null will do: the call has to be refused for the pointer being set, without
  // using the image it points to.
  EFI_IMAGE_OUTPUT *Taken = reinterpret_cast<EFI_IMAGE_OUTPUT *>(0x10);
  EXPECT_EQ(Fnt->GetGlyph(Fnt, u'A', nullptr, &Taken, nullptr), EFI_INVALID_PARAMETER) << "*Blt must be NULL";
}

TEST_F(HiiFontTest, AGlyphIsDrawnInTheDisplayInfosColoursOrWhiteOnBlack) {
  EFI_FONT_DISPLAY_INFO Info = RedOnBlue();
  EFI_IMAGE_OUTPUT *Image = nullptr;
  // An unknown character is drawn as a box, which has pixels of both colours whatever the font
  // contains. The status is a warning, so there is an image to free.
  ASSERT_EQ(Fnt->GetGlyph(Fnt, u'\xE000', &Info, &Image, nullptr), EFI_WARN_UNKNOWN_GLYPH);
  auto Counted = Count(Image, kRed, kBlue);
  EXPECT_GT(Counted.first, 0u);
  EXPECT_GT(Counted.second, 0u);
  EXPECT_EQ(Counted.first + Counted.second, 8u * 19) << "every pixel one of the two";
  Free(Image);

  // The pointer still holds the freed image, and GetGlyph would refuse it.
  Image = nullptr;
  ASSERT_EQ(Fnt->GetGlyph(Fnt, u'\xE000', nullptr, &Image, nullptr), EFI_WARN_UNKNOWN_GLYPH);
  Counted = Count(Image, {0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0});
  EXPECT_EQ(Counted.first + Counted.second, 8u * 19);
  Free(Image);
}

TEST_F(HiiFontTest, ATextMeasuredIntoANewImageDrawsTheSameIntoTheCallersImage) {
  EFI_FONT_DISPLAY_INFO Info = RedOnBlue();
  EFI_IMAGE_OUTPUT *Measured = nullptr;
  EFI_HII_ROW_INFO *Rows = nullptr;
  UINTN RowCount = 0;
  ASSERT_EQ(Fnt->StringToImage(Fnt, EFI_HII_OUT_FLAG_WRAP, u"Hello", &Info, &Measured, 0, 0, &Rows, &RowCount,
                               nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(RowCount, 1u);
  // Five characters of 8 pixels make 40. EndIndex names the last character, not the one behind it,
  // so "Hello" ends at 4.
  EXPECT_EQ(Rows[0].LineWidth, 40u);
  EXPECT_EQ(Rows[0].LineHeight, 19u);
  EXPECT_EQ(Rows[0].StartIndex, 0u);
  EXPECT_EQ(Rows[0].EndIndex, 4u);
  EXPECT_EQ(Rows[0].BaselineOffset, HiiFont::kBaseline);
  EXPECT_EQ(Measured->Width, 40);
  EXPECT_EQ(Measured->Height, 19);

  // The caller's own image of the measured size, as firmware allocates it.
  std::vector<Pixel> Pixels(Rows[0].LineWidth * Rows[0].LineHeight);
  EFI_IMAGE_OUTPUT Own = {static_cast<UINT16>(Rows[0].LineWidth), static_cast<UINT16>(Rows[0].LineHeight), {}};
  Own.Image.Bitmap = Pixels.data();
  // A pointer that is already set means "draw into this image". The call must leave it as it is
  // and allocate nothing in its place.
  EFI_IMAGE_OUTPUT *Target = &Own;
  // One entry for each character of "Hello": its left edge in pixels, so 8 apart.
  UINTN Columns[5];
  ASSERT_EQ(Fnt->StringToImage(Fnt, EFI_HII_OUT_FLAG_WRAP, u"Hello", &Info, &Target, 0, 0, nullptr, nullptr, Columns),
            EFI_SUCCESS);
  EXPECT_EQ(Target, &Own);
  for (size_t I = 0; I < Pixels.size(); I++) {
    ASSERT_TRUE(Same(Pixels[I], Measured->Image.Bitmap[I])) << "pixel " << I;
  }
  EXPECT_EQ(std::vector<UINTN>(Columns, Columns + 5), (std::vector<UINTN>{0, 8, 16, 24, 32})) << "nothing wrapped";
  Free(Measured);
  Bs->FreePool(Rows);
}

TEST_F(HiiFontTest, LineBreaksMakeRowsAndWrappingBreaksAtTheLastSpace) {
  struct Case {
    const char *What;
    const CHAR16 *Text;
    EFI_HII_OUT_FLAGS Flags;
    UINT16 ImageWidth;  // 0: a new image
    // "ab\r\ncde\nf" has c at index 4 and f at 8, so CR LF counts two characters but makes one
    // break. "one two three" in 64 pixels has room for 8 characters and breaks at the space at 7:
    // width 7 * 8 = 56, next row from 8. "abcdefghij kl" in 40 pixels shows 5 letters, drops the
    // rest of the word and goes on at 11.
    std::vector<std::pair<UINTN, UINTN>> Rows;  // (start, width)
  } Cases[] = {
      {"CR LF and LF", u"ab\r\ncde\nf", 0, 0, {{0, 16}, {4, 24}, {8, 8}}},
      {"an empty line", u"a\n\nb", 0, 0, {{0, 8}, {2, 0}, {3, 8}}},
      {"line breaks ignored", u"ab\ncd", EFI_HII_IGNORE_LINE_BREAK, 0, {{0, 32}}},
      {"a new image never wraps", u"one two three", EFI_HII_OUT_FLAG_WRAP, 0, {{0, 104}}},
      {"wrapped at the last space that fits", u"one two three", EFI_HII_OUT_FLAG_WRAP, 64, {{0, 56}, {8, 40}}},
      {"a word too long is cut, the next goes on", u"abcdefghij kl", EFI_HII_OUT_FLAG_WRAP, 40, {{0, 40}, {11, 16}}},
      {"no wrapping without the flag", u"one two three", 0, 64, {{0, 104}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Room for four rows of 19 pixels. With a width of 0 the vector is empty and Own is not used.
    std::vector<Pixel> Pixels(size_t(C.ImageWidth) * 19 * 4);
    EFI_IMAGE_OUTPUT Own = {C.ImageWidth, 19 * 4, {}};
    Own.Image.Bitmap = Pixels.data();
    EFI_IMAGE_OUTPUT *Image = C.ImageWidth ? &Own : nullptr;
    EFI_HII_ROW_INFO *Rows = nullptr;
    UINTN RowCount = 0;
    ASSERT_EQ(Fnt->StringToImage(Fnt, C.Flags, C.Text, nullptr, &Image, 0, 0, &Rows, &RowCount, nullptr),
              EFI_SUCCESS);
    std::vector<std::pair<UINTN, UINTN>> Got;
    for (UINTN R = 0; R < RowCount; R++) {
      Got.push_back({Rows[R].StartIndex, Rows[R].LineWidth});
    }
    EXPECT_EQ(Got, C.Rows);
    if (C.ImageWidth == 0) {
      // A new image is as high as its rows together, empty ones included: three rows give 57.
      EXPECT_EQ(Image->Height, 19 * C.Rows.size());
      Free(Image);
    }
    // The row array is a pool block of its own and is freed whoever owns the image.
    Bs->FreePool(Rows);
  }
}

TEST_F(HiiFontTest, TheCallersImageClipsAndCleanClippingDropsWholeGlyphs) {
  // Three glyphs of 8 pixels need 24, the image has 20: the third covers 16 to 23 and loses its
  // right half. Green is in neither drawing colour, so it marks pixels that were left alone.
  std::vector<Pixel> Pixels(20 * 19, kGreen);
  EFI_IMAGE_OUTPUT Own = {20, 19, {}};
  Own.Image.Bitmap = Pixels.data();
  EFI_IMAGE_OUTPUT *Image = &Own;
  EFI_FONT_DISPLAY_INFO Info = RedOnBlue();
  UINTN Columns[4];
  ASSERT_EQ(Fnt->StringToImage(Fnt, 0, u"\xE000\xE000\xE000", &Info, &Image, 0, 0, nullptr, nullptr, Columns),
            EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINTN>(Columns, Columns + 3), (std::vector<UINTN>{0, 8, 16})) << "the third is cut at 20";
  EXPECT_EQ(Count(&Own, kGreen, kGreen).first, 0u) << "every pixel drawn";

  std::fill(Pixels.begin(), Pixels.end(), kGreen);
  // With clean clipping a glyph that doesn't fit is left out as a whole. Columns 16 to 19 keep
  // their green, and the third entry must say that nothing was shown.
  ASSERT_EQ(Fnt->StringToImage(Fnt, EFI_HII_OUT_FLAG_CLIP_CLEAN_X, u"\xE000\xE000\xE000", &Info, &Image, 0, 0,
                               nullptr, nullptr, Columns),
            EFI_SUCCESS);
  EXPECT_EQ(Columns[2], kNotShown);
  for (int Y = 0; Y < 19; Y++) {
    for (int X = 16; X < 20; X++) {
      EXPECT_TRUE(Same(Pixels[Y * 20 + X], kGreen));
    }
  }

  // Transparent: only the glyph's own pixels change.
  std::fill(Pixels.begin(), Pixels.end(), kGreen);
  ASSERT_EQ(Fnt->StringToImage(Fnt, EFI_HII_OUT_FLAG_TRANSPARENT, u"\xE000", &Info, &Image, 4, 0, nullptr, nullptr,
                               nullptr),
            EFI_SUCCESS);
  // The image holds red and green pixels alone, 20 * 19 = 380 together; a single blue one would
  // make the sum fall short.
  auto Counted = Count(&Own, kRed, kGreen);
  EXPECT_GT(Counted.first, 0u);
  EXPECT_EQ(Counted.first + Counted.second, Pixels.size()) << "no background drawn";

  // Text and image would do on their own; the call is refused for combining these two flags.
  EXPECT_EQ(Fnt->StringToImage(Fnt, EFI_HII_OUT_FLAG_WRAP | EFI_HII_OUT_FLAG_CLIP_CLEAN_X, u"a", nullptr, &Image, 0,
                               0, nullptr, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
}

TEST_F(HiiFontTest, StringIdToImageDrawsAStringOfAList) {
  EFI_HII_HANDLE Handle = Add(hiibuild::PackageListBuilder(kListA).Add(EnglishStrings()).Build());
  EFI_IMAGE_OUTPUT *Image = nullptr;
  // String 3 is "Exit", 4 * 8 = 32 pixels wide, so the width shows that the id led to the right
  // text.
  ASSERT_EQ(Fnt->StringIdToImage(Fnt, 0, Handle, 3, "en-US", nullptr, &Image, 0, 0, nullptr, nullptr, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Image->Width, 32) << "\"Exit\"";
  Free(Image);
  Image = nullptr;
  ASSERT_EQ(Fnt->StringIdToImage(Fnt, 0, Handle, 2, nullptr, nullptr, &Image, 0, 0, nullptr, nullptr, nullptr),
            EFI_SUCCESS)
      << "without a language, the list's first";
  Free(Image);
  Image = nullptr;
  EXPECT_EQ(Fnt->StringIdToImage(Fnt, 0, Handle, 2, "fr-FR", nullptr, &Image, 0, 0, nullptr, nullptr, nullptr),
            EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Fnt->StringIdToImage(Fnt, 0, Handle, 9, "en-US", nullptr, &Image, 0, 0, nullptr, nullptr, nullptr),
            EFI_NOT_FOUND);
  // Failed calls count as well: two successes and two errors make 4. The drawing done for an id
  // must not show up as a StringToImage call.
  EXPECT_EQ(Font.Counters().StringIdToImage, 4u);
  EXPECT_EQ(Font.Counters().StringToImage, 0u);
}

TEST_F(HiiFontTest, DirectToScreenDrawsThroughGraphicsOutput) {
  Display &Screen = M.OwnForBoot<Display>();
  ASSERT_EQ(Screen.Install(), EFI_SUCCESS);
  EFI_IMAGE_OUTPUT Output = {static_cast<UINT16>(Screen.Width()), static_cast<UINT16>(Screen.Height()), {}};
  // The image is a union: with EFI_HII_DIRECT_TO_SCREEN it holds the Graphics Output protocol
  // instead of a bitmap, and no pixel buffer is involved.
  Output.Image.Screen = Screen.Gop();
  EFI_IMAGE_OUTPUT *Target = &Output;
  EFI_FONT_DISPLAY_INFO Info = RedOnBlue();
  ASSERT_EQ(Fnt->StringToImage(Fnt, EFI_HII_DIRECT_TO_SCREEN, u"\xE000", &Info, &Target, 100, 50, nullptr, nullptr,
                               nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Same(Screen.Pixel(100, 50), kBlue)) << "the cell's corner is background";
  bool Foreground = false;
  // The glyph's cell at (100, 50) is 8 by 19 pixels, so x runs to 107 and y to 68. One red pixel
  // in it is enough, whatever the shape of the box.
  for (UINT32 Y = 50; Y < 69; Y++) {
    for (UINT32 X = 100; X < 108; X++) {
      Foreground |= Same(Screen.Pixel(X, Y), kRed);
    }
  }
  EXPECT_TRUE(Foreground);
  // x = 108 is the first column right of the cell and must keep the screen's black.
  EXPECT_TRUE(Same(Screen.Pixel(108, 50), {0, 0, 0, 0})) << "nothing outside the glyph";
}

TEST_F(HiiFontTest, ThereIsOneFont) {
  // A null handle starts the search. The call moves it on, so the second call with the same handle
  // looks for the next font; it is set back to null below to start again.
  EFI_FONT_HANDLE Handle = nullptr;
  EFI_FONT_DISPLAY_INFO *Info = nullptr;
  ASSERT_EQ(Fnt->GetFontInfo(Fnt, &Handle, nullptr, &Info, u"Setup"), EFI_SUCCESS);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FontInfo.FontSize, 19);
  Bs->FreePool(Info);
  EXPECT_EQ(Fnt->GetFontInfo(Fnt, &Handle, nullptr, &Info, nullptr), EFI_NOT_FOUND) << "no second font";
  Handle = nullptr;
  // The search covers fonts that have the characters of the given text, so the one font is passed
  // over here.
  EXPECT_EQ(Fnt->GetFontInfo(Fnt, &Handle, nullptr, &Info, u"\xE000"), EFI_NOT_FOUND) << "a character it lacks";
}

}  // namespace
}  // namespace sim::testing
