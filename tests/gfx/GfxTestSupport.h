// Helpers of the 2D layer's tests: bitmaps over guarded memory, pixel
// read-outs, a plain polygon rasterizer and a box typeface.
//
// The tests run over the small fake firmware of the platform tests, whose
// pool checks for leaks after every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/Rasterizer.h"
#include "gfx/Typeface.h"
#include "tests/platform/FakeFirmware.h"

namespace gfxtest {

using gfx::Pixel;

struct Rgba {
  int R, G, B, A;
};

inline Rgba Components(Pixel P) {
  return {int((P >> 16) & 0xFF), int((P >> 8) & 0xFF), int(P & 0xFF), int(P >> 24)};
}

// True when every component of P is within Tolerance of the expected ones.
inline ::testing::AssertionResult PixelNear(Pixel P, Rgba Expected, int Tolerance) {
  Rgba C = Components(P);
  auto Near = [Tolerance](int A, int B) { return A - B <= Tolerance && B - A <= Tolerance; };
  if (Near(C.R, Expected.R) && Near(C.G, Expected.G) && Near(C.B, Expected.B) && Near(C.A, Expected.A)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << C.R << ", " << C.G << ", " << C.B << ", a " << C.A
                                       << ") expected (" << Expected.R << ", " << Expected.G << ", " << Expected.B
                                       << ", a " << Expected.A << ") +-" << Tolerance;
}

// A bitmap over caller memory with guard rows above and below and guard
// pixels at the end of every row, so a test can tell a write outside the
// pixels.
class GuardedBitmap {
 public:
  static constexpr uint8_t kGuardByte = 0xA5;
  static constexpr int kGuardRows = 4;
  static constexpr int kRowPadding = 3;

  GuardedBitmap(int Width, int Height)
      : m_width(Width),
        m_height(Height),
        m_stride(Width + kRowPadding),
        m_memory(size_t(m_stride) * (Height + 2 * kGuardRows), 0) {
    uint8_t *Bytes = reinterpret_cast<uint8_t *>(m_memory.data());
    std::fill(Bytes, Bytes + m_memory.size() * sizeof(Pixel), kGuardByte);
    for (int Y = 0; Y < Height; Y++) {
      std::fill_n(RowPointer(Y), Width, Pixel(0));
    }
    m_bitmap = gfx::Bitmap::CreateOver(RowPointer(0), Width, Height, size_t(m_stride) * sizeof(Pixel));
  }
  ~GuardedBitmap() {
    if (m_bitmap != nullptr) {
      m_bitmap->Release();
    }
  }
  gfx::Bitmap *Get() const { return m_bitmap; }
  // TRUE while no byte outside the pixels changed.
  bool GuardsIntact() const {
    for (size_t I = 0; I < m_memory.size(); I++) {
      int Row = int(I / size_t(m_stride)) - kGuardRows;
      int Column = int(I % size_t(m_stride));
      bool Inside = Row >= 0 && Row < m_height && Column < m_width;
      if (!Inside && m_memory[I] != 0xA5A5A5A5u) {
        return false;
      }
    }
    return true;
  }

 private:
  Pixel *RowPointer(int Y) { return m_memory.data() + size_t(Y + kGuardRows) * m_stride; }

  int m_width;
  int m_height;
  int m_stride;
  std::vector<Pixel> m_memory;
  gfx::Bitmap *m_bitmap = nullptr;
};

// A plain rasterizer for the tests: pixel centres inside the polygon
// (non-zero rule) get coverage 255, curves are cut into straight pieces;
// strokes are one quadrilateral per segment (no joins).
class PolygonRasterizer : public gfx::Rasterizer {
 public:
  BOOLEAN FillPath(const gfx::Path &Shape, const gfx::Matrix &Transform, const gfx::IRect &ClipBox,
                   BOOLEAN AntiAlias, gfx::SpanSink Sink, VOID *Context) override;
  BOOLEAN StrokePath(const gfx::Path &Shape, gfx::Scalar Width, gfx::Path *Outline) override;
  int FillCalls = 0;
};

// Registers a PolygonRasterizer for the test's lifetime.
class ScopedRasterizer {
 public:
  ScopedRasterizer() { gfx::RegisterRasterizer(&m_rasterizer); }
  ~ScopedRasterizer() { gfx::RegisterRasterizer(nullptr); }
  PolygonRasterizer &Get() { return m_rasterizer; }

 private:
  PolygonRasterizer m_rasterizer;
};

// Every glyph a solid box Size / 2 wide and Size tall standing on the
// baseline, advance Size / 2 + 1 pixels; fixed side deltas.
class BoxTypeface : public gfx::Typeface {
 public:
  static BoxTypeface *Create() { return new BoxTypeface(); }
  UINT32 CharToGlyph(UINT32 CodePoint) override { return CodePoint == ' ' ? 1 : 2; }
  BOOLEAN GetGlyphMetrics(UINT32 Glyph, gfx::Scalar Size, gfx::GlyphMetrics *Metrics) override;
  BOOLEAN GetFontMetrics(gfx::Scalar Size, gfx::FontMetrics *Metrics) override;
  BOOLEAN GetGlyphImage(UINT32 Glyph, gfx::Scalar Size, gfx::GlyphImage *Image) override;

 private:
  BoxTypeface() = default;
  std::vector<uint8_t> m_coverage;
};

}  // namespace gfxtest
