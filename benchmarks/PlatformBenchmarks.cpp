// What the firmware does most often at run time: format texts and let
// timers and notify functions run.
#include <benchmark/benchmark.h>

#include "platform/Library/PrintLib.h"
#include "sim/services/EventSystem.h"
#include "sim/Machine.h"

namespace {

void BM_FormatStatusLine(benchmark::State &State) {
  CHAR16 Buffer[128];
  EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  for (auto _ : State) {
    UINTN Written = SPrint(Buffer, ARRAY_SIZE(Buffer), u"Boot%04X %s %g: %r (%ld MB)", 3, u"SATA SSD", &Guid,
                           EFI_NOT_FOUND, static_cast<INT64>(476940));
    benchmark::DoNotOptimize(Written);
  }
}
BENCHMARK(BM_FormatStatusLine);

VOID EFIAPI CountTick(EFI_EVENT, VOID *Context) { ++*static_cast<uint64_t *>(Context); }

// A ten-second boot time-out with the 0.5 s post key poll and a 100 ms
// poll running: virtual time must cost next to nothing.
void BM_TenVirtualSecondsOfTimers(benchmark::State &State) {
  sim::Machine M;
  EFI_BOOT_SERVICES *Bs = M.BootServices();
  uint64_t Ticks = 0;
  EFI_EVENT Slow = nullptr, Fast = nullptr;
  Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, &Ticks, &Slow);
  Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountTick, &Ticks, &Fast);
  Bs->SetTimer(Slow, TimerPeriodic, 5'000'000);
  Bs->SetTimer(Fast, TimerPeriodic, 1'000'000);
  for (auto _ : State) {
    Bs->Stall(10'000'000);
  }
  State.counters["notifies/s"] = benchmark::Counter(static_cast<double>(Ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenVirtualSecondsOfTimers);

}  // namespace
