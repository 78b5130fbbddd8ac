// The text screen's differential flush over the simulated console: what
// a post message or a popup costs on its way to the screen.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/post/TextScreen.h"
#include "engine/forms/HiiStrings.h"
#include "sim/devices/Console.h"
#include "sim/services/HiiDatabase.h"
#include "sim/services/HiiFont.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"

namespace {

// A machine with a console and the HII font, and the screen images of an
// 80 x 25 console full of text.
struct ScreenBench {
  sim::Machine M;
  sim::HiiDatabase &Database = M.OwnForBoot<sim::HiiDatabase>();
  sim::HiiString &Strings = M.OwnForBoot<sim::HiiString>(Database);
  sim::HiiFont &Font = M.OwnForBoot<sim::HiiFont>(Strings);
  sim::Console &Con = M.OwnForBoot<sim::Console>();

  ScreenBench() {
    Database.Install();
    Strings.Install();
    Font.Install();
    Con.Install();
    Con.PublishInSystemTable();
    LocateHiiProtocols();
    gScreenColumns = 80;
    gScreenRows = 25;
    AllocateScreenImages();
    ClearScreen();
    Fill(u'a');
    FlushScreenBuffer();
    Con.ResetCounters();
  }
  ~ScreenBench() {
    FreeScreenImages();
    FreeStringWidthCache();
  }
  // Every row a text of one letter, in two attributes.
  static void Fill(char16_t Letter) {
    std::u16string Line(80, Letter);
    for (UINTN Row = 0; Row < 25; Row++) {
      DrawScreenText(0, Row, Line.c_str(), Row % 2 == 0 ? 0x07 : 0x1F);
    }
    MarkAllRowsDirty();
  }
  void Report(benchmark::State &State) {
    double Flushes = static_cast<double>(State.iterations());
    State.counters["chars/flush"] = static_cast<double>(Con.Counters().CharactersOutput) / Flushes;
    State.counters["calls/flush"] = static_cast<double>(Con.Counters().OutputString) / Flushes;
  }
};

void BM_FlushOneChangedCell(benchmark::State &State) {
  ScreenBench Bench;
  CHAR16 Glyph[2] = {u'b', 0};
  for (auto _ : State) {
    Glyph[0] = Glyph[0] == u'b' ? u'c' : u'b';
    DrawScreenText(40, 12, Glyph, 0);
    MarkAllRowsDirty();
    FlushScreenBuffer();
  }
  Bench.Report(State);
}
BENCHMARK(BM_FlushOneChangedCell);

void BM_FlushFullScreenChange(benchmark::State &State) {
  ScreenBench Bench;
  char16_t Letter = u'a';
  for (auto _ : State) {
    Letter = Letter == u'a' ? u'z' : u'a';
    State.PauseTiming();
    ScreenBench::Fill(Letter);
    State.ResumeTiming();
    FlushScreenBuffer();
  }
  Bench.Report(State);
}
BENCHMARK(BM_FlushFullScreenChange);

}  // namespace
