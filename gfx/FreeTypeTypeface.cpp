// The TrueType typeface over FreeType. The face reads a memory stream's
// bytes in place; any other stream is read once into pool memory that the
// typeface keeps (the font library is built without stream input). Glyphs load with
// light hinting (the auto-hinter, the same in every build), which leaves
// the side-bearing deltas that kerning uses; metrics and coverage go
// through the glyph cache.
#include "gfx/FreeTypeLibrary.h"
#include "gfx/GlyphCache.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace gfx {

namespace {

constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;
// Sizes beyond this many pixels are refused: their glyphs would not fit
// any screen and their coverage would be huge.
constexpr INT32 kMaxSizeKey = 1024 * 64;
// A 26.6 value as 16.16.
constexpr INT32 k26Dot6To16Dot16Shift = 10;

class FreeTypeTypeface : public Typeface {
 public:
  static FreeTypeTypeface *Create(Stream *Font);

  UINT32 CharToGlyph(UINT32 CodePoint) override;
  BOOLEAN GetGlyphMetrics(UINT32 Glyph, Scalar Size, GlyphMetrics *Metrics) override;
  BOOLEAN GetFontMetrics(Scalar Size, FontMetrics *Metrics) override;
  BOOLEAN GetGlyphImage(UINT32 Glyph, Scalar Size, GlyphImage *Image) override;

 private:
  FreeTypeTypeface() = default;
  ~FreeTypeTypeface() override;

  BOOLEAN SetSize(INT32 SizeKey);
  // The cached glyph, loaded and rendered when it is not there yet.
  const CachedGlyph *LoadGlyph(UINT32 Glyph, Scalar Size);

  Stream *m_stream = NULL;
  UINT8 *m_copy = NULL;  // the font's bytes when the stream is not memory
  FreeTypeInstance m_freeType = {};
  FT_Face m_face = NULL;
  INT32 m_sizeKey = 0;
};

FreeTypeTypeface *FreeTypeTypeface::Create(Stream *Font) {
  if (Font == NULL || !Font->Rewind()) {
    return NULL;
  }
  UINTN Length = Font->GetLength();
  if (Length == 0 || Length > 0x7FFFFFFF || !Font->Rewind()) {
    return NULL;
  }
  FreeTypeTypeface *T = new FreeTypeTypeface();
  if (T == NULL) {
    return NULL;
  }
  Font->AddRef();
  T->m_stream = Font;
  if (!OpenFreeType(&T->m_freeType)) {
    T->Release();
    return NULL;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Font->GetMemoryBase());
  if (Bytes == NULL) {
    T->m_copy = static_cast<UINT8 *>(AllocateZeroPool(Length));
    UINTN Done = 0;
    while (T->m_copy != NULL && Done < Length) {
      UINTN Read = Font->Read(T->m_copy + Done, Length - Done);
      if (Read == 0) {
        break;
      }
      Done += Read;
    }
    if (Done != Length) {
      T->Release();
      return NULL;
    }
    Bytes = T->m_copy;
  }
  if (FT_New_Memory_Face(T->m_freeType.Library, Bytes, (FT_Long)Length, 0, &T->m_face) != 0) {
    T->m_face = NULL;
    T->Release();
    return NULL;
  }
  if (!FT_IS_SCALABLE(T->m_face)) {
    T->Release();
    return NULL;
  }
  return T;
}

FreeTypeTypeface::~FreeTypeTypeface() {
  ForgetTypefaceGlyphs(this);
  if (m_face != NULL) {
    FT_Done_Face(m_face);
  }
  CloseFreeType(&m_freeType);
  if (m_copy != NULL) {
    FreePool(m_copy);
  }
  if (m_stream != NULL) {
    m_stream->Release();
  }
}

BOOLEAN FreeTypeTypeface::SetSize(INT32 SizeKey) {
  if (SizeKey > kMaxSizeKey) {
    return FALSE;
  }
  if (SizeKey == m_sizeKey) {
    return TRUE;
  }
  // Pixels are points at 72 dots per inch.
  if (FT_Set_Char_Size(m_face, 0, SizeKey, 72, 72) != 0) {
    m_sizeKey = 0;
    return FALSE;
  }
  m_sizeKey = SizeKey;
  return TRUE;
}

UINT32 FreeTypeTypeface::CharToGlyph(UINT32 CodePoint) { return FT_Get_Char_Index(m_face, CodePoint); }

const CachedGlyph *FreeTypeTypeface::LoadGlyph(UINT32 Glyph, Scalar Size) {
  INT32 Key = GlyphCacheSizeKey(Size);
  const CachedGlyph *Cached = FindCachedGlyph(this, Key, Glyph);
  if (Cached != NULL) {
    return Cached;
  }
  if (!SetSize(Key) || FT_Load_Glyph(m_face, Glyph, kLoadFlags) != 0) {
    return NULL;
  }
  FT_GlyphSlot Slot = m_face->glyph;
  GlyphMetrics Metrics = {(INT32)(Slot->advance.x * (1 << k26Dot6To16Dot16Shift)), (INT32)Slot->lsb_delta,
                          (INT32)Slot->rsb_delta};
  if (FT_Render_Glyph(Slot, FT_RENDER_MODE_NORMAL) != 0) {
    return NULL;
  }
  const FT_Bitmap &B = Slot->bitmap;
  GlyphImage Image = {};
  if (B.width > 0 && B.rows > 0 && B.buffer != NULL && B.pitch > 0) {
    Image.Coverage = B.buffer;
    Image.Width = (INT32)B.width;
    Image.Height = (INT32)B.rows;
    Image.RowBytes = (UINTN)B.pitch;
    Image.Left = Slot->bitmap_left;
    Image.Top = -Slot->bitmap_top;  // y points down
  }
  return AddCachedGlyph(this, Key, Glyph, Metrics, Image);
}

BOOLEAN FreeTypeTypeface::GetGlyphMetrics(UINT32 Glyph, Scalar Size, GlyphMetrics *Metrics) {
  const CachedGlyph *G = LoadGlyph(Glyph, Size);
  if (G == NULL) {
    return FALSE;
  }
  *Metrics = G->Metrics;
  return TRUE;
}

BOOLEAN FreeTypeTypeface::GetGlyphImage(UINT32 Glyph, Scalar Size, GlyphImage *Image) {
  const CachedGlyph *G = LoadGlyph(Glyph, Size);
  if (G == NULL) {
    return FALSE;
  }
  *Image = G->Image;
  return TRUE;
}

// From the font's design units, so the values are not rounded to pixels
// one by one (a rounded leading can come out negative).
BOOLEAN FreeTypeTypeface::GetFontMetrics(Scalar Size, FontMetrics *Metrics) {
  INT32 Key = GlyphCacheSizeKey(Size);
  if (Key > kMaxSizeKey || m_face->units_per_EM == 0) {
    return FALSE;
  }
  double Scale = Key / 64.0 / m_face->units_per_EM;
  double Ascender = m_face->ascender, Descender = m_face->descender, Height = m_face->height;
  Metrics->Ascent = (Scalar)(-Ascender * Scale);
  Metrics->Descent = (Scalar)(-Descender * Scale);
  double Leading = (Height - Ascender + Descender) * Scale;
  Metrics->Leading = (Scalar)(Leading > 0 ? Leading : 0);
  return TRUE;
}

}  // namespace

Typeface *CreateTypefaceFromStream(Stream *Font) { return FreeTypeTypeface::Create(Font); }

}  // namespace gfx
