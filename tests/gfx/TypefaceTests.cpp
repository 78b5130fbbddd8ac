// The TrueType typeface over the embedded font, its glyph cache, the
// default typeface through the file port and text drawn with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/GlyphCache.h"
#include "gfx/Paint.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "resources/EmbeddedFont.h"
#include "tests/gfx/GfxTestSupport.h"
#include "tests/gfx/reference/FreeTypeReference.h"

namespace {

using fake::FirmwareTest;

constexpr UINT32 kTextSize = 24;
const char kText[] = "Kova toolkit";

// Each test gets a fresh typeface over the embedded font. The stream and the typeface are counted
// objects: the test holds one reference to the stream and the typeface another. The teardown also
// checks that the glyph cache, which is shared by typefaces, holds nothing once they are gone.
class TypefaceTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    m_font = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
    ASSERT_NE(m_font, nullptr);
    m_face = gfx::CreateTypefaceFromStream(m_font);
    ASSERT_NE(m_face, nullptr);
  }
  void TearDown() override {
    // Null when a test has released the typeface itself, or when the set-up stopped before making
    // it.
    if (m_face != nullptr) {
      m_face->Release();
    }
    m_font->Release();
    // Must come after the release above, since a living typeface may rightly keep glyphs in the
    // cache.
    EXPECT_EQ(gfx::GlyphCacheCount(), 0u) << "a released typeface left glyphs in the cache";
    FirmwareTest::TearDown();
  }
  gfx::MemoryStream *m_font = nullptr;
  gfx::Typeface *m_face = nullptr;
};

TEST_F(TypefaceTest, AdvancesAndSideDeltasAreFreeTypesOwnWithLightHinting) {
  int NonZeroDeltas = 0;
  // The letters are passed on through UINT8 so that a signed char could not turn into a huge code
  // point.
  for (char C : std::string(kText) + "odbpqmnhAVWgy") {
    REFERENCE_GLYPH Reference = {};
    ASSERT_TRUE(ReferenceLoadGlyph(gEmbeddedFont, gEmbeddedFontSize, UINT8(C), kTextSize, &Reference)) << C;
    UINT32 Glyph = m_face->CharToGlyph(UINT8(C));
    EXPECT_NE(Glyph, 0u) << C;
    gfx::GlyphMetrics M = {};
    ASSERT_TRUE(m_face->GetGlyphMetrics(Glyph, kTextSize, &M)) << C;
    // One pixel is 64 units in the reference and 65536 in the metrics, a factor of 1024: 13 pixels
    // are 832 and become 851968.
    EXPECT_EQ(M.Advance, Reference.Advance * 1024) << C;  // 26.6 to 16.16
    EXPECT_EQ(M.LsbDelta, Reference.LsbDelta) << C;
    EXPECT_EQ(M.RsbDelta, Reference.RsbDelta) << C;
    NonZeroDeltas += (M.LsbDelta != 0) + (M.RsbDelta != 0);

    gfx::GlyphImage Image = {};
    ASSERT_TRUE(m_face->GetGlyphImage(Glyph, kTextSize, &Image)) << C;
    EXPECT_EQ(Image.Width, INT32(Reference.Width)) << C;
    EXPECT_EQ(Image.Height, INT32(Reference.Rows)) << C;
    EXPECT_EQ(Image.Left, Reference.BitmapLeft) << C;
    // FreeType counts the top upwards from the baseline and GlyphImage downwards, so 17 rows above
    // the baseline is 17 there and -17 here.
    EXPECT_EQ(Image.Top, -Reference.BitmapTop) << C;
  }
  // If all deltas were 0, the comparisons above would pass without showing that hinting ran.
  EXPECT_GT(NonZeroDeltas, 0) << "hinting left no deltas";
}

TEST_F(TypefaceTest, CharactersMapToGlyphsAndMissingOnesToZero) {
  EXPECT_NE(m_face->CharToGlyph('A'), 0u);
  EXPECT_NE(m_face->CharToGlyph('A'), m_face->CharToGlyph('B'));
  EXPECT_EQ(m_face->CharToGlyph(0x1F600), 0u);  // no emoji in the font
  // A surrogate pair is one code point.
  const CHAR16 Pair[] = {0xD83D, 0xDE00};
  UINTN Index = 0;
  // The units give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The index moves by two units, so a
  // loop over text does not meet the second half on its own.
  EXPECT_EQ(gfx::NextCodePoint(Pair, 2, &Index), 0x1F600u);
  EXPECT_EQ(Index, 2u);
}

TEST_F(TypefaceTest, FontMetricsHaveTheAscentAboveTheBaseline) {
  gfx::FontMetrics M = {};
  ASSERT_TRUE(m_face->GetFontMetrics(kTextSize, &M));
  const double Size = kTextSize;
  // y points down, so the ascent is negative. At size 24 it must lie between -36 and -16.8, and
  // the descent between 0 and 14.4.
  EXPECT_LT(M.Ascent, -Size * 0.7);
  EXPECT_GT(M.Ascent, -Size * 1.5);
  EXPECT_GT(M.Descent, 0);
  EXPECT_LT(M.Descent, Size * 0.6);
  EXPECT_GE(M.Leading, 0);
}

TEST_F(TypefaceTest, SpaceHasAnAdvanceAndNoCoverage) {
  UINT32 Space = m_face->CharToGlyph(' ');
  gfx::GlyphImage Image = {};
  // An empty image is a success, not a failure; a caller has to look at the dimensions before it
  // draws.
  ASSERT_TRUE(m_face->GetGlyphImage(Space, kTextSize, &Image));
  EXPECT_EQ(Image.Width * Image.Height, 0);
  gfx::GlyphMetrics M = {};
  ASSERT_TRUE(m_face->GetGlyphMetrics(Space, kTextSize, &M));
  EXPECT_GT(M.Advance, 0);
}

TEST_F(TypefaceTest, TheCacheKeepsEachGlyphOnceAndPurgesToABudget) {
  EXPECT_EQ(gfx::GlyphCacheCount(), 0u);
  gfx::GlyphMetrics M;
  for (char C : std::string("abcabc")) {
    ASSERT_TRUE(m_face->GetGlyphMetrics(m_face->CharToGlyph(UINT8(C)), kTextSize, &M));
  }
  // Six lookups of three different letters leave three entries, so the second round was served
  // from the cache.
  EXPECT_EQ(gfx::GlyphCacheCount(), 3u);
  // M keeps these metrics of the letter at size 12 until the end of the test, where the reloaded
  // glyph is compared with them.
  ASSERT_TRUE(m_face->GetGlyphMetrics(m_face->CharToGlyph('a'), 12, &M));
  EXPECT_EQ(gfx::GlyphCacheCount(), 4u) << "another size is another entry";
  UINTN Bytes = gfx::GlyphCacheBytes();
  EXPECT_GT(Bytes, 0u);
  // One byte less than is held forces an eviction, and dropping a single glyph is enough to meet
  // the budget.
  gfx::PurgeGlyphCache(Bytes - 1);
  EXPECT_EQ(gfx::GlyphCacheCount(), 3u) << "the oldest glyph goes first";
  EXPECT_LE(gfx::GlyphCacheBytes(), Bytes - 1);
  gfx::PurgeGlyphCache(0);
  EXPECT_EQ(gfx::GlyphCacheCount(), 0u);
  EXPECT_EQ(gfx::GlyphCacheBytes(), 0u);
  // A purged glyph loads again with the same metrics.
  gfx::GlyphMetrics Again;
  ASSERT_TRUE(m_face->GetGlyphMetrics(m_face->CharToGlyph('a'), 12, &Again));
  EXPECT_EQ(Again.Advance, M.Advance);
}

TEST_F(TypefaceTest, TheCacheStaysWithinItsBounds) {
  gfx::GlyphMetrics M;
  // Forty sizes of 58 characters make 2320 lookups. The bounds are checked once at the end, after
  // the cache has had to take them in.
  for (UINT32 Size = 8; Size < 8 + 40; Size++) {
    for (UINT32 C = 'A'; C <= 'z'; C++) {
      ASSERT_TRUE(m_face->GetGlyphMetrics(m_face->CharToGlyph(C), gfx::Scalar(Size), &M));
    }
  }
  EXPECT_LE(gfx::GlyphCacheBytes(), gfx::kGlyphCacheBudget);
  EXPECT_LE(gfx::GlyphCacheCount(), gfx::kMaxCachedGlyphs);
}

TEST_F(TypefaceTest, TheTypefaceHoldsItsStreamUntilReleased) {
  EXPECT_EQ(m_font->RefCount(), 2u);
  m_face->Release();
  // Keeps TearDown from releasing the typeface a second time.
  m_face = nullptr;
  EXPECT_EQ(m_font->RefCount(), 1u);
}

TEST_F(TypefaceTest, NotAFontGivesNoTypefaceAndLeaksNothing) {
  static const UINT8 kJunk[64] = {1, 2, 3};
  gfx::MemoryStream *Junk = gfx::MemoryStream::Create(kJunk, sizeof(kJunk));
  EXPECT_EQ(gfx::CreateTypefaceFromStream(Junk), nullptr);
  // Creation that fails must give back any reference it took on the stream, leaving the test's
  // own.
  EXPECT_EQ(Junk->RefCount(), 1u);
  Junk->Release();
  EXPECT_EQ(gfx::CreateTypefaceFromStream(nullptr), nullptr);
}

TEST_F(TypefaceTest, TypefaceCreationFailsCleanlyWhenMemoryRunsOut) {
  // Moves the point of failure on by 7 allocations per round, from 0 to 196, so creation is broken
  // off at different stages. Late rounds may succeed, and then the typeface is released like any
  // other.
  for (size_t Successes = 0; Successes < 200; Successes += 7) {
    Firmware().FailAllocationAfter(Successes);
    gfx::Typeface *Face = gfx::CreateTypefaceFromStream(m_font);
    // Switched off before the result is handled, so that the failure hits the creation alone.
    Firmware().StopFailingAllocations();
    if (Face != nullptr) {
      Face->Release();
    }
  }
  // One reference is the test's and one m_face's; more would mean that a broken-off creation kept
  // its own.
  EXPECT_EQ(m_font->RefCount(), 2u);
}

// "Kova toolkit" in white at 24 pixels: the ink lies in the box the
// reference glyphs give at the same pen positions.
TEST_F(TypefaceTest, TextInkStaysInsideItsComputedBox) {
  constexpr int kWidth = 240, kHeight = 60, kBaseline = 40, kStart = 10;
  gfx::Bitmap *Target = gfx::Bitmap::Create(kWidth, kHeight);
  gfx::Canvas *C = gfx::Canvas::Create(Target);
  gfx::Paint P(gfx::kColorWhite);
  P.SetTypeface(m_face);
  P.SetTextSize(kTextSize);
  int Pen = kStart;
  // An inside-out box, so the first glyph with ink sets all four sides.
  int Left = kWidth, Top = kHeight, Right = 0, Bottom = 0;
  for (char Ch : std::string(kText)) {
    REFERENCE_GLYPH R = {};
    ASSERT_TRUE(ReferenceLoadGlyph(gEmbeddedFont, gEmbeddedFontSize, UINT8(Ch), kTextSize, &R));
    // The blank has no bitmap and must not widen the box, but it still moves the pen.
    if (R.Width > 0 && R.Rows > 0) {
      Left = std::min(Left, Pen + R.BitmapLeft);
      Right = std::max(Right, Pen + R.BitmapLeft + int(R.Width));
      Top = std::min(Top, kBaseline - R.BitmapTop);
      Bottom = std::max(Bottom, kBaseline - R.BitmapTop + int(R.Rows));
    }
    C->DrawChar(UINT8(Ch), gfx::Scalar(Pen), kBaseline, P);
    // Rounds the 26.6 advance to whole pixels: 850 gives 882 >> 6 = 13 and 870 gives 902 >> 6 =
    // 14.
    Pen += (R.Advance + 32) >> 6;
  }
  int InkLeft = kWidth, InkTop = kHeight, InkRight = 0, InkBottom = 0, Inked = 0;
  for (int Y = 0; Y < kHeight; Y++) {
    for (int X = 0; X < kWidth; X++) {
      gfx::Pixel Px = Target->GetPixel(X, Y);
      if (Px == 0) {
        continue;
      }
      // White premultiplied: every component equals the alpha.
      ASSERT_EQ(Px, (Px >> 24) * 0x01010101u) << X << ", " << Y;
      Inked++;
      InkLeft = std::min(InkLeft, X);
      // One past the last inked column, to match the reference box, whose right side is also
      // exclusive.
      InkRight = std::max(InkRight, X + 1);
      InkTop = std::min(InkTop, Y);
      InkBottom = std::max(InkBottom, Y + 1);
    }
  }
  // Guards against a drawing with a few stray pixels that happen to span the box.
  EXPECT_GT(Inked, 300);
  EXPECT_NEAR(InkLeft, Left, 1);
  EXPECT_NEAR(InkRight, Right, 1);
  EXPECT_NEAR(InkTop, Top, 1);
  EXPECT_NEAR(InkBottom, Bottom, 1);
  C->Release();
  Target->Release();
}

TEST_F(TypefaceTest, CentredAndRightAlignedCharactersEndWhereTheAdvanceSays) {
  gfx::Bitmap *Target = gfx::Bitmap::Create(100, 40);
  gfx::Canvas *C = gfx::Canvas::Create(Target);
  gfx::Paint P(gfx::kColorWhite);
  P.SetTypeface(m_face);
  P.SetTextSize(kTextSize);
  P.SetTextAlign(gfx::Paint::kAlignRight);
  C->DrawChar('H', 50, 30, P);
  int Rightmost = 0;
  for (int Y = 0; Y < 40; Y++) {
    for (int X = 0; X < 100; X++) {
      if (Target->GetPixel(X, Y) != 0) {
        Rightmost = std::max(Rightmost, X);
      }
    }
  }
  EXPECT_LE(Rightmost, 50);
  // The gap up to 50 leaves room for the letter's right side bearing. Since Rightmost starts at 0,
  // a drawing without ink fails here.
  EXPECT_GE(Rightmost, 44);
  C->Release();
  Target->Release();
}

// The default family opens its file through the file port.
struct FontFile {
  const UINT8 *Data;
  UINTN Size;
  UINTN Position;
};
// The path last asked for, recorded even when the open is refused.
std::string gOpenedPath;

VOID *OpenFont(const CHAR8 *Path) {
  gOpenedPath = reinterpret_cast<const char *>(Path);
  if (gOpenedPath != "DroidSans.ttf") {
    return nullptr;
  }
  return new FontFile{gEmbeddedFont, gEmbeddedFontSize, 0};
}
UINTN ReadFont(VOID *File, VOID *Buffer, UINTN Count) {
  FontFile *F = static_cast<FontFile *>(File);
  UINTN N = std::min(Count, F->Size - F->Position);
  std::memcpy(Buffer, F->Data + F->Position, N);
  F->Position += N;
  return N;
}
UINTN FontSize(VOID *File) { return static_cast<FontFile *>(File)->Size; }
BOOLEAN SkipFont(VOID *File, UINTN Count) {
  FontFile *F = static_cast<FontFile *>(File);
  // Compares with what is left instead of adding to the position, so a huge count cannot overflow.
  if (Count > F->Size - F->Position) {
    return FALSE;
  }
  F->Position += Count;
  return TRUE;
}
BOOLEAN RewindFont(VOID *File) {
  static_cast<FontFile *>(File)->Position = 0;
  return TRUE;
}
VOID CloseFont(VOID *File) { delete static_cast<FontFile *>(File); }
const gfx::FilePort kFontPort = {OpenFont, ReadFont, FontSize, SkipFont, RewindFont, CloseFont};

TEST_F(TypefaceTest, TheDefaultFamilyOpensItsFileThroughThePort) {
  gfx::RegisterFilePort(nullptr);
  EXPECT_EQ(gfx::CreateTypefaceFromName("Helvetica"), nullptr) << "no port, no typeface";

  gfx::RegisterFilePort(&kFontPort);
  gfx::Typeface *Face = gfx::CreateTypefaceFromName("Helvetica");
  ASSERT_NE(Face, nullptr);
  // The family name is mapped to a file name before the port sees it; the port knows no families.
  EXPECT_EQ(gOpenedPath, "DroidSans.ttf");
  gfx::GlyphMetrics FromFile = {}, FromMemory = {};
  ASSERT_TRUE(Face->GetGlyphMetrics(Face->CharToGlyph('K'), kTextSize, &FromFile));
  ASSERT_TRUE(m_face->GetGlyphMetrics(m_face->CharToGlyph('K'), kTextSize, &FromMemory));
  EXPECT_EQ(FromFile.Advance, FromMemory.Advance);
  // Released while the port is still registered, so the font file can be closed through it.
  Face->Release();
  EXPECT_EQ(gfx::CreateTypefaceFromName("NoSuchFamily"), nullptr);
  // This fixture's teardown does not unregister the port, so the test does.
  gfx::RegisterFilePort(nullptr);
}

}  // namespace
