// Text labels with a typeface of fixed boxes: measuring, line breaking,
// colour sequences, the line records, auto-size, the font table, the
// tooltip's bubble and the cursor.
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Typeface.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "tests/toolkit/FixedTypeface.h"
#include "tests/toolkit/ToolkitTestSupport.h"
#include "toolkit/controls/FontTable.h"
#include "toolkit/controls/TextLabel.h"
#include "toolkit/controls/Tooltip.h"

namespace toolkit::testing {
namespace {

// Advance 10 px at size 18.
constexpr INT32 kSize = 18;
constexpr INT32 kAdvance = kSize / 2 + 1;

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
    ToolkitTest::TearDown();
    RegisterFontTable(NULL, 0);
    Paint.SetTypeface(NULL);
    Face->Release();
    Other->Release();
  }
  UINTN Words(const char16_t *Text, INT32 Width) {
    const CHAR16 *T = reinterpret_cast<const CHAR16 *>(Text);
    return TextFitByWords(T, T + std::char_traits<char16_t>::length(Text), Paint, Width);
  }
  UINTN Characters(const char16_t *Text, INT32 Width) {
    const CHAR16 *T = reinterpret_cast<const CHAR16 *>(Text);
    return TextFitByCharacters(T, T + std::char_traits<char16_t>::length(Text), Paint, Width);
  }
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
  static constexpr EFI_GUID kUnknownId = {0x3, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  FixedTypeface *Face = nullptr;
  FixedTypeface *Other = nullptr;
  FONT_TABLE_ENTRY Entries[2] = {};
  gfx::Paint Paint;
};

TEST_F(TextLabelTest, TheWidthIsTheSumOfTheAdvances) {
  const CHAR16 *Text = u"Storage";
  EXPECT_EQ(TextMeasureWidth(Text, Text + 7, Paint), 7 * kAdvance);
  const CHAR16 Pair[] = {0xD83D, 0xDE00, u'a', 0};
  EXPECT_EQ(TextMeasureWidth(Pair, Pair + 3, Paint), 2 * kAdvance) << "a surrogate pair is one character";
}

TEST_F(TextLabelTest, TheAutomaticKerningIsRoundedDownPerCharacter) {
  // lsb 40, rsb 10 (26.6): the first glyph (40 - 0 + 32) / 64 = 1, every
  // later one (40 - 10 + 32) / 64 = 0.
  FixedTypeface *Kerned = FixedTypeface::Create(40, 10);
  Paint.SetTypeface(Kerned);
  const CHAR16 *Text = u"abcd";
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
  EXPECT_EQ(Characters(u"abcdef", 30), 3u);
  EXPECT_EQ(Characters(u"abcdef", 31), 4u);
  EXPECT_EQ(Characters(u"ab", 100), 2u);
}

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
  gfx::Bitmap *Target = gfx::Bitmap::Create(100, 60 * 40);
  gfx::Canvas *Canvas = gfx::Canvas::Create(Target);
  auto *Layout = static_cast<TEXT_LAYOUT *>(AllocateZeroPool(sizeof(TEXT_LAYOUT)));
  Layout->Box = gfx::Rect::MakeWH(100, 60 * 40);
  Layout->LineSpacing = 1;
  Layout->LineGap = 4;
  Layout->WrapMode = TEXT_WRAP_WORDS;
  ASSERT_TRUE(TextLayoutSetText(Layout, reinterpret_cast<const CHAR16 *>(Text.c_str()), Text.size(), &Paint));
  Paint.SetColor(0xFFFFFFFF);
  TextDrawLines(Layout, Canvas);
  EXPECT_EQ(Layout->LineCount, TEXT_LAYOUT_MAX_LINES);
  EXPECT_EQ(Layout->Lines[49].Start, 49u * 3);
  // The 60th line's ink: its baseline is 18 + 59 x 22.
  INT32 Baseline = kSize + 59 * (kSize + 4);
  EXPECT_NE(Target->GetPixel(2, Baseline - 2) >> 24, 0u) << "lines past the records are drawn";
  TextLayoutFree(Layout);
  FreePool(Layout);
  Canvas->Release();
  Target->Release();
}

TEST_F(TextLabelTest, AnEmptyTextOnALabelWithoutTextRequestsNoRepaint) {
  CTextLabel *Label = MakeLabel(100, 30);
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
  EXPECT_EQ(Label->GetView()->GetWidth(), 138);
}

TEST_F(TextLabelTest, AutoSizeWidthMeasuresOneLine) {
  CTextLabel *Label = MakeLabel(10, 10);
  Label->GetView()->SetAutoSizeWidth(TRUE);
  Label->SetText(u"Fans");
  EXPECT_EQ(Label->GetView()->GetWidth(), 4 * kAdvance);
}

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
  Label->SetWidth(300);
  Tooltip->SetText(u"Temperature: 25\u00B0C\nFan Power Duty: 50%");
  EXPECT_EQ(Label->GetWidth(), 300);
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
  const CHAR16 *First = Tooltip->Text();
  Tooltip->SetText(u"second");
  EXPECT_FALSE(M.Memory().IsLive(First));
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

}  // namespace
}  // namespace toolkit::testing
