/*
 * Stacks a canvas on a bitmap on a pixel buffer and frees them from the top down. Each step of
 * Create runs only if the one before it worked, so a null canvas at the end stands for a failure
 * at any step.
 */
#include "toolkit/Surface.h"

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "platform/Library/MemoryAllocationLib.h"

namespace {
// Surfaces beyond this many bytes are refused rather than allocated.
constexpr UINT64 kMaxSurfaceBytes = 0x40000000;
}  // namespace

CSurface *CSurface::Create(INT32 Width, INT32 Height, BOOLEAN Opaque) {
  if (Width <= 0 || Height <= 0) {
    return NULL;
  }
  // Computed in 64 bits, where even two sides of 0x7FFFFFFF times 4 bytes do not wrap. 20000 x
  // 20000 needs 1,600,000,000 bytes and is refused.
  UINT64 Bytes = (UINT64)Width * (UINT64)Height * sizeof(gfx::Pixel);
  if (Bytes > kMaxSurfaceBytes) {
    return NULL;
  }
  CSurface *Surface = static_cast<CSurface *>(AllocateZeroPool(sizeof(CSurface)));
  if (Surface == NULL) {
    return NULL;
  }
  Surface->m_width = Width;
  Surface->m_height = Height;
  Surface->m_pixels = static_cast<gfx::Pixel *>(AllocateZeroPool((UINTN)Bytes));
  if (Surface->m_pixels != NULL) {
    Surface->m_bitmap = gfx::Bitmap::CreateOver(Surface->m_pixels, Width, Height, (UINTN)Width * sizeof(gfx::Pixel));
  }
  if (Surface->m_bitmap != NULL) {
    Surface->m_bitmap->SetOpaque(Opaque);
    Surface->m_bitmap->EraseTransparent();
    Surface->m_canvas = gfx::Canvas::Create(Surface->m_bitmap);
  }
  if (Surface->m_canvas == NULL) {
    // The zeroed allocation lets Free tell the parts that were never made.
    Surface->Free();
    return NULL;
  }
  return Surface;
}

VOID CSurface::Free() {
  if (m_canvas != NULL) {
    m_canvas->Release();
  }
  if (m_bitmap != NULL) {
    m_bitmap->Release();
  }
  FreePool(m_pixels);
  FreePool(this);
}
