// The 2D layer's pixel work at full-screen size (1920 x 1080): what a
// composite of the toolkit costs. Each benchmark also times a plain
// memcpy of the same bytes in the same run and reports the ratio of the
// fastest runs of both ("x memcpy"), so the figures compare across machines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "benchmarks/MemcpyRatio.h"
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/CoverageMask.h"
#include "gfx/MaskFilter.h"
#include "gfx/Paint.h"
#include "sim/Machine.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kScreenBytes = size_t(kWidth) * kHeight * 4;

// A machine for the pool, a screen-sized target and its canvas.
struct GfxBench {
  sim::Machine M;
  gfx::Bitmap *Target = gfx::Bitmap::Create(kWidth, kHeight);
  gfx::Canvas *Canvas = gfx::Canvas::Create(Target);

  GfxBench() { Target->EraseColor(0xFF203040); }
  ~GfxBench() {
    Canvas->Release();
    Target->Release();
  }
  static gfx::Bitmap *Picture(int Width, int Height, bool Opaque) {
    gfx::Bitmap *B = gfx::Bitmap::Create(Width, Height);
    for (int Y = 0; Y < Height; Y++) {
      for (int X = 0; X < Width; X++) {
        UINT32 A = Opaque ? 255 : UINT32((X + Y) & 0xFF);
        B->Row(Y)[X] = gfx::PremultiplyColor((A << 24) | UINT32((X * 3) & 0xFF) << 16 | UINT32(Y & 0xFF) << 8 | 0x80);
      }
    }
    B->SetOpaque(Opaque);
    return B;
  }
  // Runs Draw once per iteration (after Prepare, which is not timed) and
  // reports its time against memcpy.
  template <typename Fn, typename PrepareFn>
  static void Run(benchmark::State &State, size_t Bytes, Fn Draw, PrepareFn Prepare) {
    bench::RunAgainstMemcpy(State, Bytes, Draw, Prepare);
    State.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * double(State.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
  }
  template <typename Fn>
  static void Run(benchmark::State &State, size_t Bytes, Fn Draw) {
    Run(State, Bytes, Draw, [] {});
  }
};

void BM_GfxFill(benchmark::State &State) {
  GfxBench B;
  gfx::Paint P(0xFF336699);
  GfxBench::Run(State, kScreenBytes, [&] { B.Canvas->DrawRect(gfx::Rect::MakeWH(kWidth, kHeight), P); });
}
BENCHMARK(BM_GfxFill)->Unit(benchmark::kMillisecond);

void BM_GfxOpaqueBlit(benchmark::State &State) {
  GfxBench B;
  gfx::Bitmap *Source = GfxBench::Picture(kWidth, kHeight, true);
  GfxBench::Run(State, kScreenBytes, [&] { B.Canvas->DrawBitmap(Source, 0, 0, nullptr); });
  Source->Release();
}
BENCHMARK(BM_GfxOpaqueBlit)->Unit(benchmark::kMillisecond);

void BM_GfxAlphaBlit(benchmark::State &State) {
  GfxBench B;
  gfx::Bitmap *Source = GfxBench::Picture(kWidth, kHeight, false);
  gfx::Paint Half;
  Half.SetAlpha(128);
  GfxBench::Run(State, kScreenBytes, [&] { B.Canvas->DrawBitmap(Source, 0, 0, &Half); });
  Source->Release();
}
BENCHMARK(BM_GfxAlphaBlit)->Unit(benchmark::kMillisecond);

void BM_GfxBilinearStretch(benchmark::State &State) {
  GfxBench B;
  gfx::Bitmap *Source = GfxBench::Picture(kWidth / 2 + 7, kHeight / 2 + 3, true);
  GfxBench::Run(State, kScreenBytes, [&] {
    B.Canvas->DrawBitmapRect(Source, nullptr, gfx::Rect::MakeWH(kWidth, kHeight), nullptr);
  });
  Source->Release();
}
BENCHMARK(BM_GfxBilinearStretch)->Unit(benchmark::kMillisecond);

void BM_GfxRotatedBlit(benchmark::State &State) {
  GfxBench B;
  gfx::Bitmap *Source = GfxBench::Picture(kWidth, kHeight, true);
  B.Canvas->Rotate(15, kWidth / 2, kHeight / 2);
  GfxBench::Run(State, kScreenBytes, [&] { B.Canvas->DrawBitmap(Source, 0, 0, nullptr); });
  Source->Release();
}
BENCHMARK(BM_GfxRotatedBlit)->Unit(benchmark::kMillisecond);

// The blur of a full-screen coverage mask (one byte a pixel), radius 10.
void BM_GfxBoxBlur(benchmark::State &State) {
  sim::Machine M;
  gfx::CoverageMask *Mask = gfx::CoverageMask::Create(gfx::IRect::MakeWH(kWidth, kHeight));
  gfx::BlurMaskFilter *Blur = gfx::BlurMaskFilter::Create(10, gfx::BlurMaskFilter::kBlurNormal);
  GfxBench::Run(
      State, size_t(kWidth) * kHeight, [&] { Blur->FilterMask(Mask); },
      [&] {
        std::memset(Mask->Data(), 0, size_t(kWidth) * kHeight);
        Mask->AddRect(gfx::Rect::MakeLTRB(200, 150, 1700, 900));
      });
  Blur->Release();
  Mask->Release();
}
BENCHMARK(BM_GfxBoxBlur)->Unit(benchmark::kMillisecond);

}  // namespace
