/*
 * Holds each cached glyph in two structures at once: a hash bucket chain for lookup and a doubly
 * linked list in order of use for eviction. A lookup moves its entry to the newest end, and adding
 * one trims from the oldest end. Both structures and the totals live in one file-wide state, so
 * linking and removal must update them together. A returned glyph pointer is good only until its
 * entry is removed, which a later add may do.
 */
#include "gfx/GlyphCache.h"

#include "platform/Library/BaseMemoryLib.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

constexpr UINTN kBucketCount = 256;

// One pool block: the entry, then its coverage rows.
struct GlyphEntry {
  GlyphEntry *NextInBucket;
  GlyphEntry *Newer;  // towards the most recently used
  GlyphEntry *Older;
  // Compared by address only. A typeface must drop its glyphs before it dies, or a new one at the
  // same address would find them.
  const Typeface *Face;
  INT32 SizeKey;
  UINT32 Glyph;
  // Size of the whole block, so Remove subtracts exactly what was added to the total.
  UINTN Bytes;
  CachedGlyph Value;
};

struct GlyphCacheState {
  GlyphEntry *Buckets[kBucketCount];
  GlyphEntry *Newest;
  GlyphEntry *Oldest;
  UINTN Bytes;
  UINTN Count;
};

GlyphCacheState mCache;

// Remove recomputes the bucket from the entry's key, so the key must not change while the entry is
// linked.
UINTN BucketOf(const Typeface *Face, INT32 SizeKey, UINT32 Glyph) {
  UINT64 H = (UINT64)(UINTN)Face * 0x9E3779B97F4A7C15ull;
  H ^= (UINT64)(UINT32)SizeKey * 0xC2B2AE3D27D4EB4Full;
  H ^= (UINT64)Glyph * 0x165667B19E3779F9ull;
  return (UINTN)(H >> 56) % kBucketCount;
}

// Takes E out of the use order only; its bucket chain is untouched. A missing neighbour means E
// was at that end, so the end pointer moves instead.
VOID Unlink(GlyphEntry *E) {
  if (E->Newer != NULL) {
    E->Newer->Older = E->Older;
  } else {
    mCache.Newest = E->Older;
  }
  if (E->Older != NULL) {
    E->Older->Newer = E->Newer;
  } else {
    mCache.Oldest = E->Newer;
  }
  E->Newer = E->Older = NULL;
}

VOID LinkNewest(GlyphEntry *E) {
  E->Older = mCache.Newest;
  E->Newer = NULL;
  if (mCache.Newest != NULL) {
    mCache.Newest->Newer = E;
  } else {
    mCache.Oldest = E;
  }
  mCache.Newest = E;
}

VOID Remove(GlyphEntry *E) {
  // Walks the links rather than the entries, so the chain's head needs no special case. E must be
  // in the chain, as the loop has no end test.
  GlyphEntry **Link = &mCache.Buckets[BucketOf(E->Face, E->SizeKey, E->Glyph)];
  while (*Link != E) {
    Link = &(*Link)->NextInBucket;
  }
  *Link = E->NextInBucket;
  Unlink(E);
  mCache.Bytes -= E->Bytes;
  mCache.Count--;
  FreePool(E);
}

// Drops the oldest entries while the cache is over its bounds, keeping Keep.
VOID Trim(UINTN ByteBudget, UINTN MaxCount, const GlyphEntry *Keep) {
  // When adding, Keep is the newest entry, so reaching it means all others are gone; a glyph
  // larger than the budget then stays alone.
  while (mCache.Oldest != NULL && mCache.Oldest != Keep && (mCache.Bytes > ByteBudget || mCache.Count > MaxCount)) {
    Remove(mCache.Oldest);
  }
}

}  // namespace

INT32 GlyphCacheSizeKey(Scalar Size) {
  double Fixed = (double)Size * 64 + 0.5;
  // The negated test also catches NaN. Keys start at 1, which leaves 0 free for the typeface's "no
  // size set".
  if (!(Fixed >= 1)) {
    return 1;
  }
  // Clamped before the cast, since converting an out-of-range double is undefined. Size 12 gives
  // 768.5, cut to 768.
  return Fixed > 0x7FFFFFFF ? 0x7FFFFFFF : (INT32)Fixed;
}

const CachedGlyph *FindCachedGlyph(const Typeface *Face, INT32 SizeKey, UINT32 Glyph) {
  for (GlyphEntry *E = mCache.Buckets[BucketOf(Face, SizeKey, Glyph)]; E != NULL; E = E->NextInBucket) {
    if (E->Face == Face && E->SizeKey == SizeKey && E->Glyph == Glyph) {
      Unlink(E);
      LinkNewest(E);
      return &E->Value;
    }
  }
  return NULL;
}

const CachedGlyph *AddCachedGlyph(const Typeface *Face, INT32 SizeKey, UINT32 Glyph, const GlyphMetrics &Metrics,
                                  const GlyphImage &Image) {
  BOOLEAN HasCoverage = Image.Coverage != NULL && Image.Width > 0 && Image.Height > 0;
  UINTN CoverageBytes = HasCoverage ? (UINTN)Image.Width * (UINTN)Image.Height : 0;
  UINTN Bytes = sizeof(GlyphEntry) + CoverageBytes;
  GlyphEntry *E = static_cast<GlyphEntry *>(AllocateZeroPool(Bytes));
  if (E == NULL) {
    return NULL;
  }
  E->Face = Face;
  E->SizeKey = SizeKey;
  E->Glyph = Glyph;
  E->Bytes = Bytes;
  E->Value.Metrics = Metrics;
  E->Value.Image = Image;
  if (HasCoverage) {
    // The coverage follows the entry in the same block, so one FreePool releases both.
    UINT8 *Coverage = reinterpret_cast<UINT8 *>(E + 1);
    for (INT32 Y = 0; Y < Image.Height; Y++) {
      // Packs the rows: a 10-pixel-wide image with 16-byte rows is stored at 10 bytes a row.
      CopyMem(Coverage + (UINTN)Y * (UINTN)Image.Width, Image.Coverage + (UINTN)Y * Image.RowBytes,
              (UINTN)Image.Width);
    }
    E->Value.Image.Coverage = Coverage;
    E->Value.Image.RowBytes = (UINTN)Image.Width;
  } else {
    // A glyph without coverage is still cached, for its metrics.
    E->Value.Image.Coverage = NULL;
    E->Value.Image.Width = E->Value.Image.Height = 0;
    E->Value.Image.RowBytes = 0;
  }
  GlyphEntry **Bucket = &mCache.Buckets[BucketOf(Face, SizeKey, Glyph)];
  E->NextInBucket = *Bucket;
  *Bucket = E;
  LinkNewest(E);
  mCache.Bytes += Bytes;
  mCache.Count++;
  Trim(kGlyphCacheBudget, kMaxCachedGlyphs, E);
  return &E->Value;
}

VOID ForgetTypefaceGlyphs(const Typeface *Face) {
  GlyphEntry *E = mCache.Oldest;
  while (E != NULL) {
    // Read before Remove frees E.
    GlyphEntry *Next = E->Newer;
    if (E->Face == Face) {
      Remove(E);
    }
    E = Next;
  }
}

VOID PurgeGlyphCache(UINTN ByteBudget) { Trim(ByteBudget, kMaxCachedGlyphs, NULL); }

UINTN GlyphCacheBytes() { return mCache.Bytes; }

UINTN GlyphCacheCount() { return mCache.Count; }

}  // namespace gfx
