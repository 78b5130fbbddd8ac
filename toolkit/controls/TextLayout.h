// Measuring, breaking and drawing UTF-16 text for labels.
//
// Widths are summed in 16.16 fixed point from the glyph advances, with the
// automatic kerning (lsb delta - previous rsb delta + 32) / 64 in whole
// pixels; a surrogate pair is one character. Label text may carry colour
// sequences ("\x1b[0;31;0m", ESC "[" or the five characters "\x1b["): they
// take no width and are never drawn; a sequence with two ";" sets the
// colour from its second number.
#pragma once

#include "gfx/GfxTypes.h"
#include "gfx/Forward.h"

// Lines with records; later lines are drawn without.
constexpr UINTN TEXT_LAYOUT_MAX_LINES = 50;

// Wrap modes.
constexpr UINT8 TEXT_WRAP_LINE_WORDS = 0;
constexpr UINT8 TEXT_WRAP_WORDS = 1;
constexpr UINT8 TEXT_WRAP_LINE_CHARACTERS = 2;
constexpr UINT8 TEXT_WRAP_CHARACTERS = 3;

// Vertical alignment of the block in the box.
constexpr UINT8 TEXT_ALIGN_TOP = 0;
constexpr UINT8 TEXT_ALIGN_MIDDLE = 1;
constexpr UINT8 TEXT_ALIGN_BOTTOM = 2;

// The caret: a vertical line this long ending at the baseline.
constexpr INT32 TEXT_CARET_LENGTH = 16;

struct TEXT_LINE {
  UINT32 Start;
  UINT32 End;
  gfx::Scalar Baseline;
};

struct TEXT_LAYOUT {
  gfx::Rect Box;
  gfx::Scalar LineSpacing;
  gfx::Scalar LineGap;
  UINT8 WrapMode;
  UINT8 VerticalAlignment;
  // The text without colour sequences (owned) and the text as set.
  CHAR16 *Stripped;
  UINTN StrippedLength;
  const CHAR16 *Text;
  UINTN Length;
  gfx::Paint *Paint;
  BOOLEAN CaretShown;
  UINT16 CaretIndex;
  UINT16 LineCount;
  TEXT_LINE Lines[TEXT_LAYOUT_MAX_LINES];
};

// The colour of a sequence's second number (30-45), black for others.
UINT32 TextSequenceColor(UINT8 Number);
// The length of the colour sequence at Text (0: none) within Length units;
// *HasColor and *Color tell whether it sets one.
UINTN TextColorSequence(const CHAR16 *Text, UINTN Length, BOOLEAN *HasColor, UINT32 *Color);

INT32 TextMeasureWidth(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint);
UINTN TextFitByCharacters(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint, INT32 Width);
UINTN TextFitByWords(const CHAR16 *Start, const CHAR16 *End, const gfx::Paint &Paint, INT32 Width);

// Keeps Text and Paint and a stripped copy; FALSE when memory is short
// (the layout then has no text).
BOOLEAN TextLayoutSetText(TEXT_LAYOUT *Layout, const CHAR16 *Text, UINTN Length, gfx::Paint *Paint);
VOID TextLayoutFree(TEXT_LAYOUT *Layout);
gfx::Scalar TextLayoutHeight(const TEXT_LAYOUT *Layout);
VOID TextDrawLines(TEXT_LAYOUT *Layout, gfx::Canvas *Canvas);
VOID TextDrawCaret(gfx::Canvas *Canvas, gfx::Scalar X, gfx::Scalar Baseline, const gfx::Paint &Paint);
