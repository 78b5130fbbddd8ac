// The 2D layer's FreeType work: an anti-aliased round rectangle over the
// whole screen and a line of text at 24 pixels, from the glyph cache and
// with the cache emptied first. Each reports its time against a memcpy of
// the pixels it covers ("x memcpy"), best run against best run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "benchmarks/MemcpyRatio.h"
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/FreeTypeRasterizer.h"
#include "gfx/GlyphCache.h"
#include "gfx/Paint.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "resources/EmbeddedFont.h"
#include "sim/Machine.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr char kText[] = "Kova toolkit";
constexpr gfx::Scalar kTextSize = 24;
// The box a line of kText covers at kTextSize.
constexpr size_t kTextBoxBytes = size_t(150) * 34 * 4;

// A screen-sized target with the FreeType rasterizer registered and the
// embedded font as a typeface.
struct ShapeBench {
  sim::Machine M;
  gfx::FreeTypeRasterizer *Rasterizer = gfx::FreeTypeRasterizer::Create();
  gfx::Bitmap *Target = gfx::Bitmap::Create(kWidth, kHeight);
  gfx::Canvas *Canvas = gfx::Canvas::Create(Target);
  gfx::MemoryStream *Font = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
  gfx::Typeface *Face = gfx::CreateTypefaceFromStream(Font);

  ShapeBench() {
    gfx::RegisterRasterizer(Rasterizer);
    Target->EraseColor(0xFF203040);
  }
  ~ShapeBench() {
    gfx::RegisterRasterizer(nullptr);
    Face->Release();
    Font->Release();
    Canvas->Release();
    Target->Release();
    Rasterizer->Release();
  }
  VOID DrawText(const gfx::Paint &P) {
    gfx::Scalar X = 100;
    for (const char *C = kText; *C != 0; C++) {
      Canvas->DrawChar(UINT8(*C), X, 200, P);
      gfx::GlyphMetrics Metrics;
      Face->GetGlyphMetrics(Face->CharToGlyph(UINT8(*C)), kTextSize, &Metrics);
      X += gfx::Scalar(Metrics.Advance / 65536.0);
    }
  }
  template <typename Fn, typename PrepareFn>
  static void Run(benchmark::State &State, size_t Bytes, Fn Draw, PrepareFn Prepare) {
    bench::RunAgainstMemcpy(State, Bytes, Draw, Prepare);
  }
};

void BM_GfxAntiAliasedRoundRect(benchmark::State &State) {
  ShapeBench B;
  gfx::Paint P(0xC0336699);
  P.SetAntiAlias(TRUE);
  ShapeBench::Run(
      State, size_t(kWidth) * kHeight * 4,
      [&] { B.Canvas->DrawRoundRect(gfx::Rect::MakeLTRB(0.5f, 0.5f, kWidth - 0.5f, kHeight - 0.5f), 40, 40, P); },
      [] {});
}
BENCHMARK(BM_GfxAntiAliasedRoundRect)->Unit(benchmark::kMillisecond);

void BM_GfxGlyphsCached(benchmark::State &State) {
  ShapeBench B;
  gfx::Paint P(gfx::kColorWhite);
  P.SetTypeface(B.Face);
  P.SetTextSize(kTextSize);
  B.DrawText(P);
  ShapeBench::Run(State, kTextBoxBytes, [&] { B.DrawText(P); }, [] {});
}
BENCHMARK(BM_GfxGlyphsCached)->Unit(benchmark::kMicrosecond);

void BM_GfxGlyphsRendered(benchmark::State &State) {
  ShapeBench B;
  gfx::Paint P(gfx::kColorWhite);
  P.SetTypeface(B.Face);
  P.SetTextSize(kTextSize);
  ShapeBench::Run(State, kTextBoxBytes, [&] { B.DrawText(P); }, [] { gfx::PurgeGlyphCache(0); });
}
BENCHMARK(BM_GfxGlyphsRendered)->Unit(benchmark::kMicrosecond);

}  // namespace
