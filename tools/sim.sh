#!/usr/bin/env bash
# Builds the simulator and runs the setup driver on the sample board.
# Every argument goes to kova-sim (see kova-sim --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja > /dev/null
cmake --build "$root/build" -j "$(nproc)" --target kova-sim kova-driver > /dev/null
exec "$root/build/sim/kova-sim" "$@"
