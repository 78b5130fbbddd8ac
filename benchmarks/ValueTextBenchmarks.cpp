// Value texts: ValueToText of the integer, date and time codes and
// TextToValue of a decimal and a hexadecimal text, each beside a plain
// SPrint of the same number into a stack buffer in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "benchmarks/BenchMachine.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Library/PrintLib.h"
#include "toolkit/controls/ValueText.h"

namespace {

// Times conversions between values and text, and sets each against a plain print of a number. A
// case runs its conversion through the shared timer, which keeps the fastest run, then passes that
// time to the report, which times the print the same way. The record here is the date and time
// value that the cases pass by untyped pointer.
struct TIME_RECORD {
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad;
};

// With a State the benchmark library sets the number of runs; with null, 2000 runs are made. The
// minimum drops runs lengthened by interruptions.
template <typename Body>
double BestNanoseconds(benchmark::State *State, Body Run) {
  double Best = 1e18;
  auto Timed = [&] {
    auto Start = std::chrono::steady_clock::now();
    Run();
    double Ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
    Best = Ns < Best ? Ns : Best;
  };
  if (State != nullptr) {
    for (auto _ : *State) {
      Timed();
    }
  } else {
    for (int Run = 0; Run < 2000; Run++) {
      Timed();
    }
  }
  return Best;
}

// Number is printed unsigned, so the negative case prints 18446742839141661493, 20 digits.
void Report(benchmark::State &State, double Ns, UINT64 Number) {
  CHAR16 Buffer[DECIMAL_TEXT_CHARACTERS];
  double Plain = BestNanoseconds(nullptr, [&] {
    SPrint(Buffer, DECIMAL_TEXT_CHARACTERS, u"%lu", Number);
    benchmark::DoNotOptimize(Buffer);
  });
  State.counters["ns"] = Ns;
  State.counters["x SPrint"] = Ns / Plain;
}

void BM_ValueToText(benchmark::State &State) {
  bench::BenchMachine M;
  UINT16 Word = 65535;
  INT64 Negative = -1234567890123LL;
  UINT64 Big = 0xFEDCBA9876543210ull;
  TIME_RECORD Time = {2024, 7, 3, 9, 5, 7, 0};
  // Number stands in for the value in the print: 7/3/2024 becomes 7032024 and 9:05:07 becomes
  // 90507.
  struct Case {
    const VOID *Value;
    UINT32 Type;
    UINT8 Format;
    UINT64 Number;
  } Cases[] = {{&Word, VALUE_TYPE_UINT16, VALUE_FORMAT_UNSIGNED, Word},
               {&Negative, VALUE_TYPE_INT64, VALUE_FORMAT_SIGNED, (UINT64)Negative},
               {&Big, VALUE_TYPE_UINT64, VALUE_FORMAT_HEX, Big},
               {&Time, VALUE_TYPE_DATE, 0, 7032024},
               {&Time, VALUE_TYPE_TIME, 0, 90507}};
  const Case &C = Cases[State.range(0)];
  double Ns = BestNanoseconds(&State, [&] {
    CHAR16 *Text = ValueToText(C.Value, C.Type, C.Format);
    benchmark::DoNotOptimize(Text);
    // Inside the timed body, so the result covers the release of the text too.
    FreePool(Text);
  });
  Report(State, Ns, C.Number);
}
// The range indexes Cases, so it must change with the table.
BENCHMARK(BM_ValueToText)->ArgName("case")->DenseRange(0, 4);

void BM_TextToValue(benchmark::State &State) {
  bench::BenchMachine M;
  // Both texts mean 65535 (FFFF is 15*4096 + 15*256 + 15*16 + 15), so one yardstick number serves
  // both.
  const CHAR16 *Text = State.range(0) == 0 ? u"65535" : u"FFFF";
  const UINT8 Format = State.range(0) == 0 ? VALUE_FORMAT_UNSIGNED : VALUE_FORMAT_HEX;
  double Ns = BestNanoseconds(&State, [&] {
    VOID *Value = NULL;
    TextToValue(Text, &Value, VALUE_TYPE_UINT16, Format);
    benchmark::DoNotOptimize(Value);
    FreePool(Value);
  });
  Report(State, Ns, 65535);
}
BENCHMARK(BM_TextToValue)->ArgName("hex")->DenseRange(0, 1);

}  // namespace
