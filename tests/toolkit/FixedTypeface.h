// A typeface of fixed advances and line height, so that text sizes in
// tests are exact.
#pragma once

#include <cstddef>
#include <vector>

#include "gfx/Typeface.h"

namespace toolkit::testing {

// Every glyph advances Size / 2 + 1 pixels, with the side deltas given;
// ascent -Size, descent Size / 4.
class FixedTypeface : public gfx::Typeface {
 public:
  static FixedTypeface *Create(INT32 Lsb = 0, INT32 Rsb = 0) {
    auto *Face = new FixedTypeface();
    Face->m_lsb = Lsb;
    Face->m_rsb = Rsb;
    return Face;
  }
  UINT32 CharToGlyph(UINT32 CodePoint) override { return CodePoint; }
  BOOLEAN GetGlyphMetrics(UINT32, gfx::Scalar Size, gfx::GlyphMetrics *Metrics) override {
    Metrics->Advance = (INT32)(Size / 2 + 1) << 16;
    Metrics->LsbDelta = m_lsb;
    Metrics->RsbDelta = m_rsb;
    return TRUE;
  }
  BOOLEAN GetFontMetrics(gfx::Scalar Size, gfx::FontMetrics *Metrics) override {
    Metrics->Ascent = -Size;
    Metrics->Descent = Size / 4;
    Metrics->Leading = 0;
    return TRUE;
  }
  BOOLEAN GetGlyphImage(UINT32 Glyph, gfx::Scalar Size, gfx::GlyphImage *Image) override {
    INT32 W = (INT32)(Size / 2), H = (INT32)Size;
    m_coverage.assign((std::size_t)W * H, Glyph == ' ' ? 0 : 255);
    *Image = {m_coverage.data(), W, H, (UINTN)W, 0, -H};
    return TRUE;
  }

 private:
  std::vector<UINT8> m_coverage;
  INT32 m_lsb = 0;
  INT32 m_rsb = 0;
};

}  // namespace toolkit::testing
