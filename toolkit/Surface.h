// A view's own off-screen surface: a canvas on a bitmap over a zeroed
// pixel buffer the surface owns (premultiplied, B G R A, rows Width * 4
// bytes apart).
#pragma once

#include "gfx/GfxTypes.h"
#include "toolkit/Forward.h"

class CSurface {
 public:
  // Null for a width or height <= 0, a size that overflows, or no memory:
  // the view is then drawn without one.
  static CSurface *Create(INT32 Width, INT32 Height, BOOLEAN Opaque);
  VOID Free();

  gfx::Canvas *Canvas() const { return m_canvas; }
  gfx::Bitmap *Bitmap() const { return m_bitmap; }
  gfx::Pixel *Pixels() const { return m_pixels; }
  INT32 Width() const { return m_width; }
  INT32 Height() const { return m_height; }

 private:
  gfx::Canvas *m_canvas;
  gfx::Bitmap *m_bitmap;
  gfx::Pixel *m_pixels;
  INT32 m_width;
  INT32 m_height;
};
