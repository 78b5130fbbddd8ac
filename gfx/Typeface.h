// A typeface: characters to glyphs, glyph metrics and glyph coverage at a
// size in pixels. The TrueType implementation is made from a stream of a
// font file and keeps a reference to it; tests may make their own (a box
// typeface with fixed advances). Reference counted.
//
// Units: advances in 16.16 pixels; the side-bearing deltas that hinting
// leaves (for kerning: (LsbDelta of a glyph - RsbDelta of the previous
// glyph + 32) >> 6 whole pixels) in 26.6 pixels; font metrics in pixels
// with y pointing down, so the ascent is negative.
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class Stream;

struct GlyphMetrics {
  INT32 Advance;   // 16.16
  INT32 LsbDelta;  // 26.6
  INT32 RsbDelta;  // 26.6
};

struct FontMetrics {
  Scalar Ascent;   // negative: above the baseline
  Scalar Descent;  // positive: below the baseline
  Scalar Leading;  // extra space between lines
};

// A glyph's coverage: Width x Height bytes, rows RowBytes apart, placed
// with its top-left pixel at (origin x + Left, baseline + Top). The
// coverage belongs to the typeface (or the glyph cache) and stays valid
// until the next glyph call on any typeface.
struct GlyphImage {
  const UINT8 *Coverage;
  INT32 Width;
  INT32 Height;
  UINTN RowBytes;
  INT32 Left;
  INT32 Top;
};

class Typeface : public RefCounted {
 public:
  // The glyph of a Unicode code point; 0 (the missing glyph) when absent.
  virtual UINT32 CharToGlyph(UINT32 CodePoint) = 0;
  virtual BOOLEAN GetGlyphMetrics(UINT32 Glyph, Scalar Size, GlyphMetrics *Metrics) = 0;
  virtual BOOLEAN GetFontMetrics(Scalar Size, FontMetrics *Metrics) = 0;
  // FALSE when the glyph cannot be rendered; an empty glyph (a space) is
  // TRUE with a zero size.
  virtual BOOLEAN GetGlyphImage(UINT32 Glyph, Scalar Size, GlyphImage *Image) = 0;
};

// The code point at Text[*Index], with a surrogate pair combined; *Index
// moves past it. An unpaired surrogate is returned as it is; at the end
// of the text, 0.
UINT32 NextCodePoint(const CHAR16 *Text, UINTN Length, UINTN *Index);

// A typeface over a TrueType font file in Font (the typeface takes a
// reference); null when the file is not a font or memory is short.
Typeface *CreateTypefaceFromStream(Stream *Font);
// The default typeface of a family name ("Helvetica"), opened through the
// file port; null without a port or a file (text then draws nothing).
Typeface *CreateTypefaceFromName(const CHAR8 *Family);

}  // namespace gfx
