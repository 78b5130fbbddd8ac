// The yardstick of the drawing benchmarks: a plain memcpy of the same
// bytes, timed in the same run, best run against best run (other work on
// the machine slows single runs).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The best of a few timed copies of Bytes bytes, in seconds.
inline double MemcpySeconds(size_t Bytes) {
  std::vector<unsigned char> From(Bytes, 0x5A), To(Bytes, 0);
  double Best = 1e9;
  for (int Round = 0; Round < 50; Round++) {
    auto Start = Clock::now();
    std::memcpy(To.data(), From.data(), Bytes);
    benchmark::ClobberMemory();
    double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Best = Seconds < Best ? Seconds : Best;
  }
  benchmark::DoNotOptimize(To.data());
  return Best;
}

// Runs Draw once per iteration (after Prepare, which is not timed) and
// sets the "x memcpy" counter: its best time against the best memcpy of
// Bytes bytes.
template <typename Fn, typename PrepareFn>
void RunAgainstMemcpy(benchmark::State &State, size_t Bytes, Fn Draw, PrepareFn Prepare) {
  double Copy = MemcpySeconds(Bytes);
  double Best = 1e9;
  for (auto _ : State) {
    State.PauseTiming();
    Prepare();
    State.ResumeTiming();
    auto Start = Clock::now();
    Draw();
    benchmark::ClobberMemory();
    double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
    Best = Seconds < Best ? Seconds : Best;
  }
  State.counters["x memcpy"] = Best / Copy;
}

}  // namespace bench
