#!/usr/bin/env bash
# Builds everything in the Release build (-O3; its tests only have to build
# clean, they run in tools/test.sh's build) and runs the benchmarks briefly,
# so that their figures come from an optimised build.
#
# usage: tools/bench.sh [BENCHMARK ARGUMENTS...]   (default: a short run)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-release
# Seconds each benchmark runs at least: enough for stable figures.
min_time=0.2

"$PWD/tools/install-deps.sh"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)"
benchmarks=$(find "$build" -name kova_benchmarks -type f -executable -print -quit)
if [ -z "$benchmarks" ]; then
  echo "bench: kova_benchmarks was not built" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- --benchmark_min_time="$min_time"
fi
"$benchmarks" "$@"
