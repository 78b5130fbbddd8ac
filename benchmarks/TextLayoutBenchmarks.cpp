// The labels' text work with the embedded font: a help text of 1,000
// characters broken at words into a 300-px box at 18 px and drawn, with
// the glyph cache emptied first and with it warm, against a memcpy of the
// label surface; and the width of 80 characters from a warm cache, per
// character.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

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
#include "toolkit/controls/TextLayout.h"

namespace {

constexpr int kBoxWidth = 300;
constexpr gfx::Scalar kTextSize = 18;
constexpr size_t kHelpCharacters = 1000;
constexpr size_t kMeasuredCharacters = 80;

// About a thousand characters of help in words of different lengths,
// with a line feed now and then.
std::u16string HelpText() {
  static const char16_t *const kWords[] = {u"the",  u"fan",     u"curve",   u"follows", u"temperature",
                                           u"of",   u"each",    u"profile", u"and",     u"duty",
                                           u"rises", u"slowly", u"as",      u"points",  u"move"};
  std::u16string Text;
  for (size_t Word = 0; Text.size() < kHelpCharacters; Word++) {
    Text += kWords[(Word * 7) % 15];
    Text += Word % 29 == 28 ? u'\n' : u' ';
  }
  Text.resize(kHelpCharacters);
  return Text;
}

struct TextBench {
  sim::Machine M;
  gfx::FreeTypeRasterizer *Rasterizer = gfx::FreeTypeRasterizer::Create();
  gfx::MemoryStream *Font = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
  gfx::Typeface *Face = gfx::CreateTypefaceFromStream(Font);
  gfx::Paint Ink{gfx::kColorWhite};
  std::u16string Text = HelpText();
  TEXT_LAYOUT Layout = {};
  gfx::Bitmap *Surface = nullptr;
  gfx::Canvas *Canvas = nullptr;

  TextBench() {
    gfx::RegisterRasterizer(Rasterizer);
    Ink.SetAntiAlias(TRUE);
    Ink.SetTypeface(Face);
    Ink.SetTextSize(kTextSize);
    Layout.LineSpacing = 1.0f;
    Layout.LineGap = 4.0f;
    Layout.WrapMode = TEXT_WRAP_WORDS;
    Layout.Box = gfx::Rect::MakeLTRB(0, 0, kBoxWidth, 0);
    SetText();
    int Height = (int)TextLayoutHeight(&Layout) + 1;
    Layout.Box = gfx::Rect::MakeWH(kBoxWidth, (gfx::Scalar)Height);
    Surface = gfx::Bitmap::Create(kBoxWidth, Height);
    Canvas = gfx::Canvas::Create(Surface);
  }
  ~TextBench() {
    TextLayoutFree(&Layout);
    gfx::RegisterRasterizer(nullptr);
    Ink.SetTypeface(nullptr);
    Canvas->Release();
    Surface->Release();
    Face->Release();
    Font->Release();
    Rasterizer->Release();
  }
  void SetText() {
    TextLayoutSetText(&Layout, reinterpret_cast<const CHAR16 *>(Text.c_str()), Text.size(), &Ink);
  }
  // What a label does on each Draw: the text set, then fitted and drawn
  // line by line.
  void LayOutAndDraw() {
    SetText();
    TextDrawLines(&Layout, Canvas);
  }
  size_t SurfaceBytes() const { return (size_t)Surface->Width() * Surface->Height() * 4; }
};

void BM_HelpTextLayoutAndDraw(benchmark::State &State) {
  TextBench B;
  const bool Cold = State.range(0) == 0;
  B.LayOutAndDraw();
  bench::RunAgainstMemcpy(
      State, B.SurfaceBytes(), [&] { B.LayOutAndDraw(); },
      [&] {
        if (Cold) {
          gfx::PurgeGlyphCache(0);
        }
      });
  State.counters["lines"] = B.Layout.LineCount;
  State.SetLabel(Cold ? "cold glyph cache" : "warm glyph cache");
}
BENCHMARK(BM_HelpTextLayoutAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TextMeasureWidth80Characters(benchmark::State &State) {
  TextBench B;
  const CHAR16 *Start = reinterpret_cast<const CHAR16 *>(B.Text.c_str());
  const CHAR16 *End = Start + kMeasuredCharacters;
  benchmark::DoNotOptimize(TextMeasureWidth(Start, End, B.Ink));
  double Best = 1e9;
  for (auto _ : State) {
    auto Begin = bench::Clock::now();
    benchmark::DoNotOptimize(TextMeasureWidth(Start, End, B.Ink));
    double Seconds = std::chrono::duration<double>(bench::Clock::now() - Begin).count();
    Best = Seconds < Best ? Seconds : Best;
  }
  State.counters["ns/char"] = Best * 1e9 / kMeasuredCharacters;
  State.counters["x memcpy"] = Best / bench::MemcpySeconds(kMeasuredCharacters * sizeof(CHAR16));
}
BENCHMARK(BM_TextMeasureWidth80Characters);

}  // namespace
