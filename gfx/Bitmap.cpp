/*
 * Creates pixel surfaces, with memory of their own or over a caller's, and fills them with one
 * value. Both ways of creating check the size first and return null on failure, and destruction
 * frees only owned pixels. Fills go row by row, so padding after each row is not touched.
 */
#include "gfx/Bitmap.h"

#include "platform/Library/BaseMemoryLib.h"

namespace gfx {

namespace {

// Bitmaps stay well inside 32-bit pixel coordinates.
constexpr INT32 kMaxDimension = 1 << 15;

}  // namespace

Bitmap *Bitmap::Create(INT32 Width, INT32 Height) {
  if (Width <= 0 || Height <= 0 || Width > kMaxDimension || Height > kMaxDimension) {
    return NULL;
  }
  UINTN RowBytes = (UINTN)Width * sizeof(Pixel);
  Pixel *Pixels = static_cast<Pixel *>(AllocateZeroPool(RowBytes * (UINTN)Height));
  if (Pixels == NULL) {
    return NULL;
  }
  Bitmap *B = new Bitmap();
  if (B == NULL) {
    // No bitmap exists yet to own the pixels, so they must be freed here.
    FreePool(Pixels);
    return NULL;
  }
  B->m_pixels = Pixels;
  B->m_width = Width;
  B->m_height = Height;
  B->m_rowBytes = RowBytes;
  B->m_ownsPixels = TRUE;
  return B;
}

Bitmap *Bitmap::CreateOver(VOID *Pixels, INT32 Width, INT32 Height, UINTN RowBytes) {
  // The base and the row distance must both keep pixels aligned. A width of 10 needs at least 40
  // bytes: 42 is refused, 44 leaves 4 bytes of padding.
  if (Pixels == NULL || Width <= 0 || Height <= 0 || Width > kMaxDimension || Height > kMaxDimension ||
      RowBytes < (UINTN)Width * sizeof(Pixel) || RowBytes % sizeof(Pixel) != 0 ||
      ((UINTN)Pixels & (sizeof(Pixel) - 1)) != 0) {
    return NULL;
  }
  Bitmap *B = new Bitmap();
  if (B == NULL) {
    return NULL;
  }
  B->m_pixels = static_cast<Pixel *>(Pixels);
  B->m_width = Width;
  B->m_height = Height;
  B->m_rowBytes = RowBytes;
  return B;
}

Bitmap::~Bitmap() {
  if (m_ownsPixels) {
    FreePool(m_pixels);
  }
}

VOID Bitmap::EraseTransparent() {
  for (INT32 Y = 0; Y < m_height; Y++) {
    __builtin_memset(Row(Y), 0, (UINTN)m_width * sizeof(Pixel));
  }
}

VOID Bitmap::EraseColor(Color C) {
  Pixel P = PremultiplyColor(C);
  for (INT32 Y = 0; Y < m_height; Y++) {
    Pixel *Dst = Row(Y);
    for (INT32 X = 0; X < m_width; X++) {
      Dst[X] = P;
    }
  }
}

}  // namespace gfx
