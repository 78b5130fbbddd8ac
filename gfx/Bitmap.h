// A bitmap: width x height premultiplied 32-bit pixels (B, G, R, A bytes;
// see GfxTypes.h), rows RowBytes apart. It owns its pixels or draws into
// caller memory that outlives it. Reference counted: Create gives one
// reference, Release drops it.
//
//   Bitmap *Surface = Bitmap::Create(210, 50);   // transparent
//   Canvas *C = Canvas::Create(Surface);
//   ...
//   C->Release();
//   Surface->Release();
#pragma once

#include "gfx/GfxTypes.h"
#include "platform/Library/RefCounted.h"

namespace gfx {

class Bitmap : public RefCounted {
 public:
  // A bitmap with its own zero-filled pixels (transparent black), rows
  // Width * 4 bytes apart. Null for a width or height <= 0, a size that
  // overflows, or no memory.
  static Bitmap *Create(INT32 Width, INT32 Height);
  // A bitmap over caller memory (pixels not cleared, not freed). Null when
  // Pixels is null, a size <= 0, RowBytes < Width * 4 or not a multiple of 4.
  static Bitmap *CreateOver(VOID *Pixels, INT32 Width, INT32 Height, UINTN RowBytes);

  INT32 Width() const { return m_width; }
  INT32 Height() const { return m_height; }
  UINTN RowBytes() const { return m_rowBytes; }
  IRect Bounds() const { return IRect::MakeWH(m_width, m_height); }
  Pixel *Pixels() { return m_pixels; }
  const Pixel *Pixels() const { return m_pixels; }
  // Row Y, 0 <= Y < Height.
  Pixel *Row(INT32 Y) { return (Pixel *)((UINT8 *)m_pixels + (UINTN)Y * m_rowBytes); }
  const Pixel *Row(INT32 Y) const { return (const Pixel *)((const UINT8 *)m_pixels + (UINTN)Y * m_rowBytes); }
  Pixel GetPixel(INT32 X, INT32 Y) const { return Row(Y)[X]; }

  // Every pixel transparent (0).
  VOID EraseTransparent();
  // Every pixel the premultiplied colour (a plain fill, no blending).
  VOID EraseColor(Color C);

  // The opaque flag promises that every pixel has alpha 255; drawing the
  // bitmap then copies. The layer never sets it on its own.
  BOOLEAN IsOpaque() const { return m_opaque; }
  VOID SetOpaque(BOOLEAN Opaque) { m_opaque = Opaque; }

  // Pixels never move; kept for callers that bracket pixel access.
  VOID LockPixels() {}
  VOID UnlockPixels() {}

 private:
  Bitmap() = default;
  ~Bitmap() override;

  Pixel *m_pixels = NULL;
  INT32 m_width = 0;
  INT32 m_height = 0;
  UINTN m_rowBytes = 0;
  BOOLEAN m_ownsPixels = FALSE;
  BOOLEAN m_opaque = FALSE;
};

}  // namespace gfx
