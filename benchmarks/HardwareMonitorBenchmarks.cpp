// The hardware monitor's periodic work on the sample board's devices: one
// pass of every information text and of the current values of the board's
// memory questions (what a monitor page's refresh asks), and one profile
// applied with its register writes.
#include <benchmark/benchmark.h>

#include <vector>

#include "hwmon/BoardDescriptor.h"
#include "hwmon/CurrentValueTexts.h"
#include "hwmon/FanTables.h"
#include "hwmon/HwmonVariables.h"
#include "platform/Library/MemoryAllocationLib.h"
#include "platform/Protocol/EngineAccessInterface.h"
#include "sim/Machine.h"
#include "sim/board/BoardHardwareMonitor.h"
#include "sim/services/ProtocolDatabase.h"

namespace {

// The engine's cached "Setup" and "Turvo" buffers, through slot 4.
std::vector<uint8_t> gSetup(462, 0);
std::vector<uint8_t> gTurvo(34, 0);
std::vector<uint8_t> gTurvoConfig(56, 40);

EFI_STATUS EFIAPI FindVariable(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Buffer, UINTN *Size) {
  std::u16string N(Name);
  std::vector<uint8_t> *Found = N == u"Setup" ? &gSetup : N == u"Turvo" ? &gTurvo : N == u"TurvoConfig" ? &gTurvoConfig : nullptr;
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Buffer = Found->data();
  *Size = Found->size();
  return EFI_SUCCESS;
}

struct MonitorBench {
  sim::Machine M;
  sim::BoardHardwareMonitor &Board = M.OwnForBoot<sim::BoardHardwareMonitor>(M);
  ENGINE_ACCESS_INTERFACE Access = {};

  MonitorBench() {
    Board.Install();
    Access.FindVariable = FindVariable;
    sim::PlatformScope Scope;
    EFI_HANDLE Handle = nullptr;
    M.Protocols().InstallProtocolInterface(&Handle, &gEngineAccessInterfaceGuid, EFI_NATIVE_INTERFACE, &Access);
  }
};

// Timing questions of tables A and B and the voltage questions.
constexpr UINT16 kMemoryQuestions[] = {2071, 2073, 2075, 2077, 2079, 2083, 2139, 2263, 2141, 2145, 1894, 2002, 2011};

void BM_InformationAndCurrentValueTexts(benchmark::State &State) {
  MonitorBench Bench;
  for (auto _ : State) {
    for (UINTN Index = 0; Index < INFO_TEXT_COUNT; Index++) {
      CHAR16 *Text = nullptr;
      GetSystemInfoText(Index, &Text, nullptr);
      FreePool(Text);
    }
    for (UINT16 Question : kMemoryQuestions) {
      UINT8 Kind = 0;
      if (!HasCurrentValueText(Question, &Kind)) {
        continue;
      }
      for (UINT8 Type : {UINT8(0), UINT8(1)}) {
        CHAR16 *Text = nullptr;
        GetCurrentValueText(Question, Kind == CURRENT_VALUE_KIND_VOLTAGE ? CURRENT_VALUE_KIND_VOLTAGE : Type, &Text);
        FreePool(Text);
      }
    }
  }
}
BENCHMARK(BM_InformationAndCurrentValueTexts);

void BM_ApplyTurvoProfile(benchmark::State &State) {
  MonitorBench Bench;
  InitTurvoFanTables();
  for (auto _ : State) {
    ApplyTurvoProfile(TURVO_FAN_ID_CPU, TURVO_PROFILE_STANDARD, nullptr, TURVO_MODE_FIXED, 0);
  }
  State.counters["register writes"] =
      benchmark::Counter(static_cast<double>(Bench.Board.Fans().WriteCount()), benchmark::Counter::kAvgIterations);
}
// The controller logs every access: a bounded count keeps the log small.
BENCHMARK(BM_ApplyTurvoProfile)->Iterations(20000);

}  // namespace
