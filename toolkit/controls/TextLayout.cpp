/*
 * Breaks text into lines and draws it with its colour sequences and caret. TextLayoutSetText makes
 * a copy with the sequences removed, and all measuring and line breaking runs on that copy.
 * FitLine picks each line's length for both CountLines and TextDrawLines, which keeps heights and
 * drawn lines in step when they use the same mode. TextDrawLines walks the copy and the original
 * text side by side, taking characters from the first and colours from the second. Text and paint
 * are only pointed at, so both must stay valid until drawing is done.
 */
#include "toolkit/controls/TextLayout.h"

#include "engine/core/post/TextScreen.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Typeface.h"
#include "platform/Library/BaseLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {
constexpr UINT32 kSequenceColors[] = {0xFF000000, 0xFFFF0037, 0xFF178918, 0xFFFFF100, 0xFF5BEBE5, 0xFFF421CC,
                                      0xFF08E0E0, 0xFF9E9E9E, 0xFF101010, 0xFF1010FF, 0xFF10FF10, 0xFF10FFFF,
                                      0xFFFF1010, 0xFFFF10F0, 0xFFFFFF10, 0xFFFFFFFF};
// The table's 16 entries answer to numbers 30 to 45; TextSequenceColor gives black for any other.
constexpr UINT8 kFirstSequenceColor = 30;
constexpr UINT32 kBlack = 0xFF000000;
// The "m" must come within this many characters after the opener.
constexpr UINTN kSequenceReach = 8;
constexpr CHAR16 kEscape = 0x1B;
const CHAR16 kWrittenEscape[] = u"\\x1b[";
constexpr UINTN kWrittenEscapeLength = 5;

// Control characters count as spaces here, but the null does not.
BOOLEAN IsBreakCharacter(CHAR16 C) { return C >= 1 && C <= 32; }

// Sums glyph advances of [Start, End) in 16.16; Stop (when not null) is
// asked after each character with the sum so far and the unit index.
struct WIDTH_WALK {
  const CHAR16 *Start;
  UINTN Length;
  UINTN Index;
  INT64 Sum;
  INT32 PreviousRsb;
  gfx::Typeface *Face;
  gfx::Scalar Size;
};

VOID WalkBegin(WIDTH_WALK *Walk, const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint) {
  Walk->Start = Start;
  // A null start or an end not after it makes an empty walk, so the first WalkStep returns FALSE.
  Walk->Length = (Start != NULL && End > Start) ? (UINTN)(End - Start) : 0;
  Walk->Index = 0;
  Walk->Sum = 0;
  Walk->PreviousRsb = 0;
  Walk->Face = Paint.GetTypeface();
  Walk->Size = Paint.GetTextSize();
}

// Adds the next character; FALSE at the end.
BOOLEAN WalkStep(WIDTH_WALK *Walk) {
  if (Walk->Index >= Walk->Length) {
    return FALSE;
  }
  UINT32 CodePoint = gfx::NextCodePoint(Walk->Start, Walk->Length, &Walk->Index);
  // Without a typeface the index still advances but no width is added, so loops end and the text
  // measures 0.
  if (Walk->Face == NULL) {
    return TRUE;
  }
  gfx::GlyphMetrics Metrics;
  if (!Walk->Face->GetGlyphMetrics(Walk->Face->CharToGlyph(CodePoint), Walk->Size, &Metrics)) {
    return TRUE;
  }
  // Arithmetic shift: the kerning is rounded down.
  INT32 Kerning = (Metrics.LsbDelta - Walk->PreviousRsb + 32) >> 6;
  Walk->Sum += (INT64)Metrics.Advance + ((INT64)Kerning << 16);
  Walk->PreviousRsb = Metrics.RsbDelta;
  return TRUE;
}

INT32 WalkPixels(const WIDTH_WALK *Walk) { return (INT32)(Walk->Sum >> 16); }

gfx::Scalar LineHeight(const TEXT_LAYOUT *Layout) {
  return Layout->Paint->GetTextSize() * Layout->LineSpacing + Layout->LineGap;
}

BOOLEAN ByCharacters(UINT8 Mode) { return Mode == TEXT_WRAP_LINE_CHARACTERS || Mode == TEXT_WRAP_CHARACTERS; }

UINTN FitLine(const TEXT_LAYOUT *Layout, UINTN Position, BOOLEAN Characters) {
  const CHAR16 *Start = Layout->Stripped + Position;
  const CHAR16 *End = Layout->Stripped + Layout->StrippedLength;
  INT32 Width = (INT32)Layout->Box.Width();
  UINTN Units = Characters ? TextFitByCharacters(Start, End, *Layout->Paint, Width)
                           : TextFitByWords(Start, End, *Layout->Paint, Width);
  // Always progress, so a box narrower than one character still ends.
  return Units == 0 ? 1 : Units;
}

UINTN CountLines(const TEXT_LAYOUT *Layout, BOOLEAN Characters) {
  UINTN Lines = 0;
  for (UINTN Position = 0; Position < Layout->StrippedLength; Lines++) {
    Position += FitLine(Layout, Position, Characters);
  }
  return Lines;
}
}  // namespace

UINT32 TextSequenceColor(UINT8 Number) {
  if (Number >= kFirstSequenceColor && Number < kFirstSequenceColor + sizeof(kSequenceColors) / sizeof(kSequenceColors[0])) {
    return kSequenceColors[Number - kFirstSequenceColor];
  }
  return kBlack;
}

// Returns the length of the sequence at the start of Text, or 0 if there is none. The opener is
// either a real escape with a bracket or the five characters that spell it. The colour is the
// second number, and it counts only when there are at least two separators: after the opener,
// "1;31;40m" selects 31, while "31m" is consumed without a colour. Color is left unset whenever
// HasColor is FALSE.
UINTN TextColorSequence(const CHAR16 *Text, UINTN Length, BOOLEAN *HasColor, UINT32 *Color) {
  *HasColor = FALSE;
  UINTN Opener = 0;
  if (Length >= 2 && Text[0] == kEscape && Text[1] == u'[') {
    Opener = 2;
  } else if (Length >= kWrittenEscapeLength && StrnCmp(Text, kWrittenEscape, kWrittenEscapeLength) == 0) {
    Opener = kWrittenEscapeLength;
  } else {
    return 0;
  }
  // Numbers are kept in 8 bits, as the sequences were always read.
  UINT8 Numbers[kSequenceReach] = {};
  UINTN Separators = 0;
  for (UINTN Index = Opener; Index < Length && Index < Opener + kSequenceReach; Index++) {
    CHAR16 C = Text[Index];
    if (C == u'm') {
      if (Separators >= 2) {
        *HasColor = TRUE;
        *Color = TextSequenceColor(Numbers[1]);
      }
      return Index + 1;
    }
    if (C == u';') {
      Separators++;
    } else if (C >= u'0' && C <= u'9') {
      if (Separators < kSequenceReach) {
        Numbers[Separators] = (UINT8)(Numbers[Separators] * 10 + (C - u'0'));
      }
    } else {
      return 0;
    }
  }
  return 0;
}

INT32 TextMeasureWidth(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint) {
  WIDTH_WALK Walk;
  WalkBegin(&Walk, Start, End, Paint);
  while (WalkStep(&Walk)) {
  }
  return WalkPixels(&Walk);
}

UINTN TextFitByCharacters(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint, INT32 Width) {
  WIDTH_WALK Walk;
  WalkBegin(&Walk, Start, End, Paint);
  while (WalkStep(&Walk)) {
    // The character that reaches the width is still counted: with advances of 30 and a width of
    // 100, the sums 30, 60, 90, 120 give four characters.
    if (WalkPixels(&Walk) >= Width) {
      return Walk.Index;
    }
  }
  return Walk.Length;
}

UINTN TextFitByWords(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint, INT32 Width) {
  WIDTH_WALK Walk;
  WalkBegin(&Walk, Start, End, Paint);
  UINTN WordStart = 0;
  for (;;) {
    UINTN At = Walk.Index;
    if (!WalkStep(&Walk)) {
      return Walk.Length;
    }
    CHAR16 C = Start[At];
    // Tested before the width, so a line feed ends its line and belongs to it even where it would
    // overflow.
    if (C == u'\n') {
      return Walk.Index;
    }
    // Remembers where the latest word began, as the place to break. With advances of 10 and a
    // width of 45, "aa bbb" overflows at its fifth character and breaks at index 3, so the next
    // line starts with "bbb".
    if (At > 0 && IsBreakCharacter(Start[At - 1]) && !IsBreakCharacter(C)) {
      WordStart = At;
    }
    if (WalkPixels(&Walk) <= Width) {
      continue;
    }
    if (IsBreakCharacter(C)) {
      // The run of spaces where the width ran out stays on this line.
      UINTN Index = At;
      while (Index < Walk.Length && IsBreakCharacter(Start[Index])) {
        if (Start[Index++] == u'\n') {
          break;
        }
      }
      return Index;
    }
    if (WordStart > 0) {
      return WordStart;
    }
    // One word longer than the box: split before the overflowing
    // character, or after it when it is the first.
    return At > 0 ? At : Walk.Index;
  }
}

// The layout must be zeroed or filled by an earlier call, because its old copy is freed first.
// Text must end with a null, since stripping is not given Length. After a null text or a failed
// allocation the stripped length is 0, and the height and drawing functions produce nothing.
BOOLEAN TextLayoutSetText(TEXT_LAYOUT *Layout, const CHAR16 *Text, UINTN Length, gfx::Paint *Paint) {
  TextLayoutFree(Layout);
  Layout->Text = Text;
  Layout->Length = Length;
  Layout->Paint = Paint;
  if (Text == NULL) {
    return TRUE;
  }
  Layout->Stripped = StripColorSequences(Text);
  if (Layout->Stripped == NULL) {
    return FALSE;
  }
  Layout->StrippedLength = StrLen(Layout->Stripped);
  return TRUE;
}

VOID TextLayoutFree(TEXT_LAYOUT *Layout) {
  if (Layout->Stripped != NULL) {
    FreePool(Layout->Stripped);
  }
  Layout->Stripped = NULL;
  Layout->StrippedLength = 0;
}

gfx::Scalar TextLayoutHeight(const TEXT_LAYOUT *Layout) {
  // Written as a negated comparison so that a width that is not a number is turned away too.
  if (!(Layout->Box.Width() > 0) || Layout->Stripped == NULL || Layout->Paint == NULL) {
    return 0;
  }
  UINTN Lines = CountLines(Layout, Layout->WrapMode == TEXT_WRAP_CHARACTERS);
  return (gfx::Scalar)Lines * LineHeight(Layout);
}

VOID TextDrawCaret(gfx::Canvas *Canvas, gfx::Scalar X, gfx::Scalar Baseline, const gfx::Paint &Paint) {
  Canvas->DrawLine(X, Baseline - TEXT_CARET_LENGTH, X, Baseline, Paint);
}

VOID TextDrawLines(TEXT_LAYOUT *Layout, gfx::Canvas *Canvas) {
  Layout->LineCount = 0;
  if (!(Layout->Box.Width() > 0) || Layout->StrippedLength == 0 || Layout->Paint == NULL) {
    return;
  }
  gfx::Paint &Paint = *Layout->Paint;
  gfx::FontMetrics Metrics = {};
  if (Paint.GetTypeface() != NULL) {
    Paint.GetTypeface()->GetFontMetrics(Paint.GetTextSize(), &Metrics);
  }
  const gfx::Scalar Height = LineHeight(Layout);
  gfx::Scalar StartX = Layout->Box.Left;
  if (Paint.GetTextAlign() == gfx::Paint::kAlignCenter) {
    StartX += Layout->Box.Width() / 2;
  } else if (Paint.GetTextAlign() == gfx::Paint::kAlignRight) {
    StartX += Layout->Box.Width();
  }
  const BOOLEAN Characters = ByCharacters(Layout->WrapMode);
  const BOOLEAN OneLine = Layout->WrapMode == TEXT_WRAP_LINE_WORDS || Layout->WrapMode == TEXT_WRAP_LINE_CHARACTERS;
  gfx::Scalar Block = Height;
  // Top alignment never uses the block height, so the lines are not counted for it. At the bottom
  // of a box 100 high, three lines of 22 make a block of 66 and move the baseline down by 34.
  if (Layout->WrapMode == TEXT_WRAP_WORDS && Layout->VerticalAlignment != TEXT_ALIGN_TOP) {
    Block = Height * (gfx::Scalar)CountLines(Layout, FALSE);
  }
  gfx::Scalar Baseline = Layout->Box.Top - Metrics.Ascent;
  if (Layout->VerticalAlignment == TEXT_ALIGN_BOTTOM) {
    Baseline += Layout->Box.Height() - Block;
  } else if (Layout->VerticalAlignment == TEXT_ALIGN_MIDDLE) {
    Baseline += (Layout->Box.Height() - Block) / 2;
  }

  const CHAR16 *Stripped = Layout->Stripped;
  const CHAR16 *Raw = Layout->Text;
  const UINTN RawLength = Layout->Length;
  UINTN RawIndex = 0;
  BOOLEAN CaretDrawn = FALSE;
  UINTN Position = 0;
  gfx::Scalar X = StartX;
  for (;;) {
    UINTN Units = FitLine(Layout, Position, Characters);
    UINTN LineEnd = Position + Units;
    if (LineEnd > Layout->StrippedLength) {
      LineEnd = Layout->StrippedLength;
    }
    // Recording stops at the table's limit while drawing goes on. One trailing space or line feed
    // is left out of the recorded range.
    if (!Characters && Layout->LineCount < TEXT_LAYOUT_MAX_LINES) {
      UINTN RecordEnd = LineEnd;
      if (RecordEnd > Position && (Stripped[RecordEnd - 1] == u'\n' || Stripped[RecordEnd - 1] == u' ')) {
        RecordEnd--;
      }
      Layout->Lines[Layout->LineCount++] = {(UINT32)Position, (UINT32)RecordEnd, Baseline};
    }
    // A line wholly above the canvas top is still walked without drawing its characters, because
    // the colours, the caret and the positions of later lines depend on it.
    BOOLEAN Visible = Baseline + Metrics.Descent + Metrics.Leading > 0;
    X = StartX;
    for (UINTN Index = Position; Index < LineEnd;) {
      // Colour sequences of the text as set come before the character.
      while (Raw != NULL && RawIndex < RawLength) {
        BOOLEAN HasColor;
        UINT32 Color;
        UINTN Sequence = TextColorSequence(Raw + RawIndex, RawLength - RawIndex, &HasColor, &Color);
        if (Sequence == 0) {
          if (Raw[RawIndex] == Stripped[Index]) {
            break;
          }
          // Removed from the copy, though not a colour sequence here.
          RawIndex++;
          continue;
        }
        if (HasColor) {
          Paint.SetColor(Color);
        }
        RawIndex += Sequence;
      }
      // The comparison is not for equality because a character of two units can step over the
      // caret index; the caret then stands before the next character.
      if (Layout->CaretShown && !CaretDrawn && Index >= Layout->CaretIndex) {
        TextDrawCaret(Canvas, X, Baseline, Paint);
        CaretDrawn = TRUE;
      }
      UINTN Next = Index;
      UINT32 CodePoint = gfx::NextCodePoint(Stripped, LineEnd, &Next);
      // These are drawn as a space, but the advance below is measured from the original character.
      if (CodePoint == u'\t' || CodePoint == u'\r' || CodePoint == u'\n') {
        CodePoint = u' ';
      }
      if (Visible) {
        Canvas->DrawChar(CodePoint, X, Baseline, Paint);
      }
      X += (gfx::Scalar)TextMeasureWidth(Stripped + Index, Stripped + Next, Paint);
      // Both texts hold this character, so the original moves on by the same number of units.
      RawIndex += Next - Index;
      Index = Next;
    }
    Position = LineEnd;
    if (OneLine || Position >= Layout->StrippedLength) {
      break;
    }
    gfx::Scalar NextBaseline = Baseline + Height;
    // A line is drawn if its top lies above the box's bottom, even when it does not fit whole.
    // With a box from 0 to 50, ascent -15 and line height 22, tops at 0, 22 and 44 are drawn and
    // 66 is not.
    if (!(Layout->Box.Bottom > NextBaseline + Metrics.Ascent)) {
      break;
    }
    Baseline = NextBaseline;
  }
  // The index is valid because an empty text returned at the start.
  const BOOLEAN EndsWithLineFeed = Stripped[Layout->StrippedLength - 1] == u'\n';
  if (!OneLine && Position >= Layout->StrippedLength && EndsWithLineFeed) {
    // An empty last line, where a caret can stand.
    Baseline += Height;
    if (!Characters && Layout->LineCount < TEXT_LAYOUT_MAX_LINES) {
      Layout->Lines[Layout->LineCount++] = {(UINT32)Position, (UINT32)Position, Baseline};
    }
    X = StartX;
  }
  // Catches a caret at the end of the drawn text, where X is still the end of the last line or the
  // start of the empty one. A caret beyond the lines that fitted is not drawn.
  if (Layout->CaretShown && !CaretDrawn && Layout->CaretIndex <= Position) {
    TextDrawCaret(Canvas, X, Baseline, Paint);
  }
}
