#!/usr/bin/env bash
# Builds everything and runs every test: first the plain build (with the
# firmware checks), then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# usage: tools/test.sh [--plain | --sanitize]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
"$PWD/tools/install-deps.sh"
jobs=$(nproc)

run() {  # build-dir cmake-args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" > /dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

case "$mode" in
  all | --all)
    run build
    run build-asan -DKOVA_SANITIZE=ON -DKOVA_BUILD_BENCHMARKS=OFF
    ;;
  --plain) run build ;;
  --sanitize) run build-asan -DKOVA_SANITIZE=ON -DKOVA_BUILD_BENCHMARKS=OFF ;;
  *)
    echo "usage: $0 [--plain | --sanitize]" >&2
    exit 2
    ;;
esac
