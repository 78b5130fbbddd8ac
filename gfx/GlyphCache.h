// The glyph cache: per (typeface, size, glyph) the metrics and the
// coverage, so text is loaded and rendered once. Bounded by a byte budget
// and a count; the least recently used glyphs go first.
//
//   const CachedGlyph *G = FindCachedGlyph(Face, Size, Glyph);
//   if (G == NULL) G = AddCachedGlyph(Face, Size, Glyph, Metrics, Image);
#pragma once

#include "gfx/Typeface.h"

namespace gfx {

struct CachedGlyph {
  GlyphMetrics Metrics;
  GlyphImage Image;  // the coverage lives in the cache entry
};

// Bytes (entries and coverage) the cache keeps before it drops glyphs.
constexpr UINTN kGlyphCacheBudget = 1024 * 1024;
constexpr UINTN kMaxCachedGlyphs = 2048;

// Sizes are keyed in 26.6 pixels.
INT32 GlyphCacheSizeKey(Scalar Size);

// The entry, now the most recently used; null when absent.
const CachedGlyph *FindCachedGlyph(const Typeface *Face, INT32 SizeKey, UINT32 Glyph);
// Adds an entry with a copy of the image's coverage, dropping old entries
// beyond the bounds (never the new one); null when memory is short.
const CachedGlyph *AddCachedGlyph(const Typeface *Face, INT32 SizeKey, UINT32 Glyph, const GlyphMetrics &Metrics,
                                  const GlyphImage &Image);
// Drops every glyph of a typeface (it is going away).
VOID ForgetTypefaceGlyphs(const Typeface *Face);
// Drops the least recently used glyphs until the cache holds at most
// ByteBudget bytes; 0 empties it.
VOID PurgeGlyphCache(UINTN ByteBudget);
UINTN GlyphCacheBytes();
UINTN GlyphCacheCount();

}  // namespace gfx
