// The update client's extraction over the simulated machine: UnzipRom on
// an archive named by KOVA_BENCH_ZIP (benchmarks/inflate.py makes them),
// and the boot services' CRC-32 that checks the image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "benchmarks/BenchMachine.h"
#include "sim/Machine.h"
#include "sim/services/PoolMemory.h"
#include "update/UpdateImage.h"

namespace {

// Times two jobs of an update on a simulated machine: unpacking a ROM archive and a CRC-32 over a
// fixed buffer. The archive is read whole into memory, copied once into a pool block and handed to
// each extraction through a context. An unset variable or a file that can't be opened gives an
// empty vector, which ends the unzip case with an error before it sets up a machine.
std::vector<uint8_t> ReadArchive() {
  const char *Path = std::getenv("KOVA_BENCH_ZIP");
  if (Path == nullptr) {
    return {};
  }
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

void BM_UnzipRom(benchmark::State &State) {
  std::vector<uint8_t> Archive = ReadArchive();
  if (Archive.empty()) {
    State.SkipWithError("KOVA_BENCH_ZIP names no archive (benchmarks/inflate.py)");
    return;
  }
  bench::BenchMachine M;
  VOID *Download = M->Memory().Allocate(EfiBootServicesData, Archive.size());
  std::memcpy(Download, Archive.data(), Archive.size());
  UINT64 Produced = 0;
  for (auto _ : State) {
    // A zeroed context per pass keeps the results of one extraction out of the next; Download is
    // shared by all passes.
    HTTP_CONTEXT Context = {};
    Context.Download = Download;
    Context.zipRomSize = Archive.size();
    if (EFI_ERROR(UnzipRom(&Context))) {
      State.SkipWithError("UnzipRom failed");
      return;
    }
    Produced = Context.RomSize;
    // Freed on each pass, or the pool would grow by one image per iteration.
    M->Memory().FreePool(Context.Image);
  }
  M->Memory().FreePool(Download);
  // The rate counts extracted bytes, not archive bytes.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Produced));
}
BENCHMARK(BM_UnzipRom)->Unit(benchmark::kMillisecond);

void BM_CalculateCrc32(benchmark::State &State) {
  bench::BenchMachine M;
  std::vector<uint8_t> Data(16 << 20, 0xA5);
  UINT32 Crc = 0;
  for (auto _ : State) {
    M->BootServices()->CalculateCrc32(Data.data(), Data.size(), &Crc);
    benchmark::DoNotOptimize(Crc);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Data.size()));
}
BENCHMARK(BM_CalculateCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
