// Text labels with a typeface of fixed boxes: measuring, line breaking,
// colour sequences, the line records, auto-size, the font table, the
// tooltip's bubble and the cursor.
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Typeface.h"
#include "gfx/Stream.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/toolkit/FixedTypeface.h"
#include "resources/EmbeddedFont.h"
#include "tests/gfx/reference/FreeTypeReference.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/controls/FontTable.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/Tooltip.h"

namespace toolkit::testing {
namespace {

// Advance 10 px at size 18.
constexpr INT32 kSize = 18;
// 18 / 2 + 1 = 10, so a text of n characters is n x 10 px wide at this size.
constexpr INT32 kAdvance = kSize / 2 + 1;

// Every glyph is the same box, so expected widths, breaks and ink can be worked out by hand. Two
// typefaces are registered under two ids, with Face first and therefore the fallback. Some tests
// call the text functions directly with Paint, others go through labels and read the screen.
class TextLabelTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    SetUpToolkitScreen();
    Face = FixedTypeface::Create();
    Other = FixedTypeface::Create();
    Entries[0] = {kFirstId, Face};
    Entries[1] = {kSecondId, Other};
    RegisterFontTable(Entries, 2);
    Paint.SetTypeface(Face);
    Paint.SetTextSize(kSize);
  }
  void TearDown() override {
    // The base teardown comes first, while the font table and both typefaces still exist; only
    // then is the table emptied and are the local references released.
    ToolkitTest::TearDown();
    RegisterFontTable(NULL, 0);
    Paint.SetTypeface(NULL);
    Face->Release();
    Other->Release();
  }
  // Returns how many UTF-16 units of the text go on the first line, counting the spaces or the
  // line feed that end it.
  UINTN Words(const char16_t *Text, INT32 Width) {
    const CHAR16 *T = reinterpret_cast<const CHAR16 *>(Text);
    return TextFitByWords(T, T + std::char_traits<char16_t>::length(Text), Paint, Width);
  }
  UINTN Characters(const char16_t *Text, INT32 Width) {
    const CHAR16 *T = reinterpret_cast<const CHAR16 *>(Text);
    return TextFitByCharacters(T, T + std::char_traits<char16_t>::length(Text), Paint, Width);
  }
  // The ink a label at (kInkX, kInkY) on a black page shows, relative to
  // the label: left, top, right, bottom (inclusive); all -1 without ink.
  static constexpr UINT32 kInkX = 100;
  static constexpr UINT32 kInkY = 100;
  struct INK_BOX {
    int Left = -1, Top = -1, Right = -1, Bottom = -1;
  };
  CTextLabel *MakeInkLabel(INT32 W, INT32 H) {
    // One black page is shared by all the labels of a test. Its colour reads back as 0, which
    // InkOf takes as no ink.
    if (Page == nullptr) {
      Page = MakeView(Content(), 0, 0, kScreenWidth, kScreenHeight, 0xFF000000);
    }
    CTextLabel *Label = CTextLabel::Create(Page);
    Label->DropReference();
    Label->GetView()->SetX((INT32)kInkX);
    Label->GetView()->SetY((INT32)kInkY);
    Label->GetView()->SetWidth(W);
    Label->GetView()->SetHeight(H);
    Label->GetView()->SetForegroundColor(0xFFFFFFFF);
    Label->SetFontId(&kFirstId);
    Label->SetFontSize(kSize);
    return Label;
  }
  // Draws, then scans the label's area and 5 px around it, so ink that spills over the edges is
  // found too. Rows are visited from top to bottom, so the first hit gives the top and the last
  // one the bottom.
  INK_BOX InkOf(INT32 W, INT32 H) {
    RunPasses(2);
    INK_BOX Box;
    for (int Y = -5; Y < H + 5; Y++) {
      for (int X = -5; X < W + 5; X++) {
        if (ScreenColor(Display, kInkX + X, kInkY + Y) == 0) {
          continue;
        }
        Box.Left = Box.Left < 0 || X < Box.Left ? X : Box.Left;
        Box.Right = X > Box.Right ? X : Box.Right;
        Box.Top = Box.Top < 0 ? Y : Box.Top;
        Box.Bottom = Y;
      }
    }
    return Box;
  }

  // A label on the content view for tests that look at sizes and state; it keeps the default font
  // size, unlike MakeInkLabel.
  CTextLabel *MakeLabel(INT32 W, INT32 H) {
    CTextLabel *Label = CTextLabel::Create(Content());
    Label->DropReference();
    Label->GetView()->SetWidth(W);
    Label->GetView()->SetHeight(H);
    Label->SetFontId(&kFirstId);
    return Label;
  }

  static constexpr EFI_GUID kFirstId = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static constexpr EFI_GUID kSecondId = {0x2, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Never registered, so a lookup with it has to miss.
  static constexpr EFI_GUID kUnknownId = {0x3, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  FixedTypeface *Face = nullptr;
  FixedTypeface *Other = nullptr;
  FONT_TABLE_ENTRY Entries[2] = {};
  gfx::Paint Paint;
  CView *Page = nullptr;
};

TEST_F(TextLabelTest, TheWidthIsTheSumOfTheAdvances) {
  const CHAR16 *Text = u"Storage";
  EXPECT_EQ(TextMeasureWidth(Text, Text + 7, Paint), 7 * kAdvance);
  // Three units but two characters, so the width is 20 px and not 30.
  const CHAR16 Pair[] = {0xD83D, 0xDE00, u'a', 0};
  EXPECT_EQ(TextMeasureWidth(Pair, Pair + 3, Paint), 2 * kAdvance) << "a surrogate pair is one character";
}

TEST_F(TextLabelTest, TheAutomaticKerningIsRoundedDownPerCharacter) {
  // lsb 40, rsb 10 (26.6): the first glyph (40 - 0 + 32) / 64 = 1, every
  // later one (40 - 10 + 32) / 64 = 0.
  FixedTypeface *Kerned = FixedTypeface::Create(40, 10);
  Paint.SetTypeface(Kerned);
  const CHAR16 *Text = u"abcd";
  // Only the first glyph gains a pixel: 40 + 1 = 41.
  EXPECT_EQ(TextMeasureWidth(Text, Text + 4, Paint), 4 * kAdvance + 1);
  Paint.SetTypeface(NULL);
  Kerned->Release();
}

TEST_F(TextLabelTest, LinesBreakAtWordsAndSpacesStayOnTheFirstLine) {
  struct Case {
    const char16_t *Text;
    INT32 Width;
    UINTN Units;
  } Cases[] = {
      {u"aaaa bbbb", 45, 5},   // the width runs out at the space: it stays
      {u"aaaa   bbbb", 45, 7},  // with the whole run of spaces
      {u"aa bbbbb", 45, 3},    // before the word that does not fit
      {u"aaaaaaa", 45, 4},     // one long word: before the overflowing character
      {u"abc", 5, 1},          // the first character always goes
      {u"ab\ncd", 100, 3},     // the first line feed ends the line
      {u"ab cd", 100, 5},      // all of it fits
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(Words(C.Text, C.Width), C.Units) << (const char *)nullptr << C.Width;
  }
}

TEST_F(TextLabelTest, FittingByCharactersStopsAtTheCharacterThatReachesTheWidth) {
  // The third character reaches 30 exactly, so the count stops with it. At 31 the third falls
  // short by one, and the fourth is taken although it ends at 40.
  EXPECT_EQ(Characters(u"abcdef", 30), 3u);
  EXPECT_EQ(Characters(u"abcdef", 31), 4u);
  EXPECT_EQ(Characters(u"ab", 100), 2u);
}

// The returned length is what the text has to skip. With one separator or none a sequence is
// skipped but sets no colour; with too many it is no sequence and the length is 0. The escape may
// also be spelled out as the four characters \x1b, which makes that case 12 units long instead of
// 9. An unknown code such as 99 gives black.
TEST_F(TextLabelTest, ColourSequencesWithTwoSeparatorsSetTheColour) {
  struct Case {
    const char16_t *Text;
    UINTN Length;
    BOOLEAN HasColor;
    UINT32 Color;
  } Cases[] = {
      {u"\x1b[0;31;0mtoolkit", 9, TRUE, 0xFFFF0037},  {u"\\x1b[0;45;0m", 12, TRUE, 0xFFFFFFFF},
      {u"\x1b[0;99;0m", 9, TRUE, 0xFF000000},         {u"\x1b[0;31m", 7, FALSE, 0},
      {u"\x1b[31m", 5, FALSE, 0},                     {u"\x1b[0;31;0;0;0;0m", 0, FALSE, 0},
      {u"plain", 0, FALSE, 0},
  };
  for (const Case &C : Cases) {
    BOOLEAN HasColor = FALSE;
    UINT32 Color = 0;
    const CHAR16 *T = reinterpret_cast<const CHAR16 *>(C.Text);
    EXPECT_EQ(TextColorSequence(T, std::char_traits<char16_t>::length(C.Text), &HasColor, &Color), C.Length);
    EXPECT_EQ(HasColor, C.HasColor);
    if (C.HasColor) {
      EXPECT_EQ(Color, C.Color);
    }
  }
}

TEST_F(TextLabelTest, SixtyLinesKeepFiftyRecordsAndAreAllDrawn) {
  std::u16string Text;
  for (int Line = 0; Line < 60; Line++) {
    Text += u"ab\n";
  }
  // 2400 rows are more than the 60 lines need at 22 px each, so no line is lost for lack of room.
  gfx::Bitmap *Target = gfx::Bitmap::Create(100, 60 * 40);
  gfx::Canvas *Canvas = gfx::Canvas::Create(Target);
  auto *Layout = static_cast<TEXT_LAYOUT *>(AllocateZeroPool(sizeof(TEXT_LAYOUT)));
  Layout->Box = gfx::Rect::MakeWH(100, 60 * 40);
  Layout->LineSpacing = 1;
  Layout->LineGap = 4;
  Layout->WrapMode = TEXT_WRAP_WORDS;
  ASSERT_TRUE(TextLayoutSetText(Layout, reinterpret_cast<const CHAR16 *>(Text.c_str()), Text.size(), &Paint));
  // Set after the layout was made: the colour plays no part in measuring and is needed only for
  // the drawing.
  Paint.SetColor(0xFFFFFFFF);
  TextDrawLines(Layout, Canvas);
  EXPECT_EQ(Layout->LineCount, TEXT_LAYOUT_MAX_LINES);
  // Each line is three units with its line feed, so the last record starts at 147.
  EXPECT_EQ(Layout->Lines[49].Start, 49u * 3);
  // The 60th line's ink: its baseline is 18 + 59 x 22.
  INT32 Baseline = kSize + 59 * (kSize + 4);
  // 18 + 59 x 22 = 1316, so the pixel is read at row 1314, just inside the last line's boxes. A
  // nonzero alpha is enough to show that something was drawn.
  EXPECT_NE(Target->GetPixel(2, Baseline - 2) >> 24, 0u) << "lines past the records are drawn";
  // Frees what the layout holds before the block of the layout itself is freed.
  TextLayoutFree(Layout);
  FreePool(Layout);
  Canvas->Release();
  Target->Release();
}

TEST_F(TextLabelTest, AnEmptyTextOnALabelWithoutTextRequestsNoRepaint) {
  CTextLabel *Label = MakeLabel(100, 30);
  // The pass uses up the change made by creating the label; otherwise the checks could not tell
  // whether SetText caused one.
  RunPasses(1);
  ASSERT_FALSE(Label->GetView()->IsChanged());
  Label->SetText(u"");
  EXPECT_FALSE(Label->GetView()->IsChanged());
  Label->SetText(NULL);
  EXPECT_FALSE(Label->GetView()->IsChanged()) << "null is the empty text";
  EXPECT_EQ(Label->TextLength(), 0);
  Label->SetText(u"x");
  EXPECT_TRUE(Label->GetView()->IsChanged());
}

TEST_F(TextLabelTest, AutoSizeAddsTheInsetsAndTheShadowsPadding) {
  CTextLabel *Label = MakeLabel(10, 10);
  Label->SetInsets(5, 0);
  Label->GetView()->SetAutoSize(TRUE);
  Label->GetView()->SetProperty(kViewDrawShadow, VIEW_PROPERTY_VALUE::OfNumber(1));
  Label->SetText(u"twelve chars");  // 12 x 10 = 120 px
  // The text takes 120 px; the other 18 are the insets and the shadow's padding.
  EXPECT_EQ(Label->GetView()->GetWidth(), 138);
}

TEST_F(TextLabelTest, AutoSizeWidthMeasuresOneLine) {
  CTextLabel *Label = MakeLabel(10, 10);
  Label->GetView()->SetAutoSizeWidth(TRUE);
  Label->SetText(u"Fans");
  EXPECT_EQ(Label->GetView()->GetWidth(), 4 * kAdvance);
}

// An id that is not in the table and a null id both fall back to the first entry, so a label is
// not left without a typeface.
TEST_F(TextLabelTest, TheFontIdChoosesTheTableEntryElseTheFirst) {
  CTextLabel *Label = MakeLabel(10, 10);
  Label->SetFontId(&kSecondId);
  EXPECT_EQ(Label->Typeface(), Other);
  Label->SetFontId(&kUnknownId);
  EXPECT_EQ(Label->Typeface(), Face);
  Label->SetFontId(NULL);
  EXPECT_EQ(Label->Typeface(), Face);
}

TEST_F(TextLabelTest, TheTooltipBubbleIsTheLabelAndThreePixelsAround) {
  auto *Tooltip = static_cast<CTooltip *>(GetRootComponent()->TooltipComponent());
  ASSERT_NE(Tooltip, nullptr);
  CView *Bubble = Tooltip->GetView();
  EXPECT_FALSE(Bubble->IsVisible());
  EXPECT_EQ(Bubble->GetBackgroundColor(), 0xFFFFFFFFu);
  CView *Label = Tooltip->Label()->GetView();
  EXPECT_EQ(Label->GetWidth(), 100 - 6) << "the 100-px bubble's width handler narrowed it";
  // Wide enough for both lines, so the height below comes from the line feed and not from
  // wrapping.
  Label->SetWidth(300);
  Tooltip->SetText(u"Temperature: 25\u00B0C\nFan Power Duty: 50%");
  EXPECT_EQ(Label->GetWidth(), 300);
  // The 6 is the 3-px border on both sides: a label of 300 gives a bubble of 306. The label keeps
  // its own width, so sizing the bubble to the label must not narrow the label again.
  EXPECT_EQ(Bubble->GetWidth(), Label->GetWidth() + 6);
  EXPECT_EQ(Bubble->GetHeight(), Label->GetHeight() + 6);
  EXPECT_EQ(Label->GetX(), 3);
  EXPECT_EQ(Label->GetY(), 3);
  // Two lines of 12 + 4 px, and the 4 px allowance.
  EXPECT_EQ(Label->GetHeight(), 2 * 16 + 4);
}

TEST_F(TextLabelTest, TheTooltipsLabelNeverShowsAFreedCopy) {
  auto *Tooltip = static_cast<CTooltip *>(GetRootComponent()->TooltipComponent());
  Tooltip->SetText(u"first");
  // Kept only to ask later whether the block is live; it is not read after the second SetText.
  const CHAR16 *First = Tooltip->Text();
  Tooltip->SetText(u"second");
  EXPECT_FALSE(M.Memory().IsLive(First));
  // The label shares the tooltip's buffer instead of holding its own copy, so it has to be pointed
  // at the new text whenever the tooltip replaces the old one.
  EXPECT_EQ(Tooltip->Label()->Text(), Tooltip->Text());
  EXPECT_TRUE(M.Memory().IsLive(Tooltip->Label()->Text()));
}

TEST_F(TextLabelTest, TheCursorIsA32PixelViewShowingItsImage) {
  CView *Cursor = Manager()->CursorView();
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetWidth(), 32);
  EXPECT_EQ(Cursor->GetHeight(), 32);
  EXPECT_EQ(Cursor->GetProperty(kViewShowBackgroundImage).Number, 1);
  EXPECT_EQ(GetRootComponent()->CursorComponent()->GetView(), Cursor);
}

TEST_F(TextLabelTest, TheEmbeddedFontsWidthsAreTheAdvancesPlusTheRoundedDownKerning) {
  gfx::MemoryStream *File = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
  gfx::Typeface *Embedded = gfx::CreateTypefaceFromStream(File);
  // The typeface is used after the local reference to the stream is gone.
  File->Release();
  ASSERT_NE(Embedded, nullptr);
  Paint.SetTypeface(Embedded);
  for (UINT32 Size : {12u, 18u, 24u}) {
    Paint.SetTextSize((gfx::Scalar)Size);
    for (const char16_t *Text : {u"Storage", u"Fan Power Duty: 50%", u"AVAWAY To, Ty. fi ff", u"Wolf 1234567890"}) {
      // FreeType on its own: 26.6 advances and deltas, summed in 16.16.
      INT32 Sum = 0;
      INT32 PreviousRsb = 0;
      UINTN Length = std::char_traits<char16_t>::length(Text);
      for (UINTN Index = 0; Index < Length; Index++) {
        REFERENCE_GLYPH Glyph = {};
        ASSERT_TRUE(ReferenceLoadGlyph(gEmbeddedFont, gEmbeddedFontSize, Text[Index], Size, &Glyph));
        // Adding 32 and shifting by 6 rounds a 26.6 difference to whole pixels: (40 - 0 + 32) >> 6
        // = 1. The factor 65536 then brings it to 16.16.
        Sum += ((Glyph.LsbDelta - PreviousRsb + 32) >> 6) * 65536;
        // From 26.6 to 16.16 is a factor of 65536 / 64 = 1024, so an advance of 10 px, 640,
        // becomes 655360.
        Sum += Glyph.Advance * 1024;
        PreviousRsb = Glyph.RsbDelta;
      }
      const CHAR16 *T = reinterpret_cast<const CHAR16 *>(Text);
      // The fraction is cut once, from the whole sum. Cutting each advance would lose up to a
      // pixel per character.
      EXPECT_EQ(TextMeasureWidth(T, T + Length, Paint), Sum >> 16)
          << std::string(Text, Text + Length) << " at " << Size;
    }
  }
  // Paint goes back to the fixed face before the local reference to the embedded one is released.
  Paint.SetTypeface(Face);
  Embedded->Release();
}

TEST_F(TextLabelTest, EachAlignmentPutsTheInkWhereItPutsTheTextBox) {
  // "abcd": four 9 x 18 boxes 10 px apart, 40 px of text; one line is
  // 22 px (18 x 1.0 + 4) and its ink the 18 rows above the baseline.
  constexpr INT32 W = 200, H = 60;
  constexpr int kLine = kSize + 4;
  struct Case {
    UINT32 Vertical, Horizontal;
    // The last box starts at 30 and is 9 px wide, so the ink of a left-aligned text ends at column
    // 38. The bottom line starts at 60 - 22 = 38 and its ink ends at row 55.
    INK_BOX Expected;
  } Cases[] = {
      // Top: the baseline 18 below the box top.
      {CTextLabel::kVerticalTop, CTextLabel::kHorizontalLeft, {0, 0, 38, kSize - 1}},
      // Middle: the box moves down by half the room, then the line sits
      // at the bottom of what is left.
      {CTextLabel::kVerticalMiddle, CTextLabel::kHorizontalLeft, {0, H - kLine, 38, H - kLine + kSize - 1}},
      {CTextLabel::kVerticalBottom, CTextLabel::kHorizontalLeft, {0, H - kLine, 38, H - kLine + kSize - 1}},
      {CTextLabel::kVerticalTop, CTextLabel::kHorizontalCentre, {W / 2 - 20, 0, W / 2 - 20 + 38, kSize - 1}},
      {CTextLabel::kVerticalTop, CTextLabel::kHorizontalRight, {W - 40, 0, W - 40 + 38, kSize - 1}},
      {CTextLabel::kVerticalBottom, CTextLabel::kHorizontalRight, {W - 40, H - kLine, W - 2, H - kLine + kSize - 1}},
  };
  for (const Case &C : Cases) {
    CTextLabel *Label = MakeInkLabel(W, H);
    Label->SetVerticalMode(C.Vertical);
    Label->SetHorizontalMode(C.Horizontal);
    Label->SetText(u"abcd");
    INK_BOX Ink = InkOf(W, H);
    SCOPED_TRACE(::testing::Message() << "vertical " << C.Vertical << ", horizontal " << C.Horizontal);
    // One pixel of tolerance on each side, since InkOf counts even a faintly covered edge pixel as
    // ink.
    EXPECT_NEAR(Ink.Left, C.Expected.Left, 1);
    EXPECT_NEAR(Ink.Top, C.Expected.Top, 1);
    EXPECT_NEAR(Ink.Right, C.Expected.Right, 1);
    EXPECT_NEAR(Ink.Bottom, C.Expected.Bottom, 1);
    // The labels of all cases lie on the same spot, so an old one left visible would add its ink
    // to the next case.
    Label->GetView()->SetVisible(FALSE);
  }
}

TEST_F(TextLabelTest, TheCaretIsA16PixelLineEndingAtTheBaseline) {
  constexpr INT32 W = 200, H = 80;
  struct Case {
    const char *What;
    const char16_t *Text;
    UINT16 Index;
    int X;         // the caret's column
    int Baseline;  // its last row is the one above
  } Cases[] = {
      {"after the last character", u"abcd", 4, 40, kSize},
      {"on the empty line after a final line feed", u"ab\n", 3, 0, kSize + kSize + 4},
      {"in an empty text", u"", 0, 0, kSize},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    CTextLabel *Label = MakeInkLabel(W, H);
    Label->SetVerticalMode(CTextLabel::kVerticalTop);
    // Set before the text, so the caret's index may lie past the end of the still empty label.
    Label->SetCaret(TRUE, C.Index);
    Label->SetText(C.Text);
    RunPasses(2);
    // Looks one column to each side as well. For "abcd" that is 39 to 41, just clear of the last
    // glyph, whose ink ends at 38, so text is not taken for the caret.
    auto InkAt = [&](int X, int Y) {
      for (int Dx = -1; Dx <= 1; Dx++) {
        if (ScreenColor(Display, kInkX + X + Dx, kInkY + Y) != 0) {
          return true;
        }
      }
      return false;
    };
    // Leaves out the rows at both ends: with a baseline of 18 and a caret of 16 it checks rows 3
    // to 16. For the line after the feed the baseline is 40, which gives rows 25 to 38.
    for (int Y = C.Baseline - TEXT_CARET_LENGTH + 1; Y < C.Baseline - 1; Y++) {
      EXPECT_TRUE(InkAt(C.X, Y)) << "row " << Y;
    }
    EXPECT_FALSE(InkAt(C.X, C.Baseline + 1)) << "below the baseline";
    // Two rows above the caret's top: row 0 for a baseline of 18, and row 22 for 40, which is
    // below the ink of the first line.
    EXPECT_FALSE(InkAt(C.X, C.Baseline - TEXT_CARET_LENGTH - 2)) << "above the caret";
    Label->GetView()->SetVisible(FALSE);
  }
}

}  // namespace
}  // namespace toolkit::testing
