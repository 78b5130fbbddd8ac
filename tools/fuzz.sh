#!/usr/bin/env bash
# Builds the host build with clang (all of it, so that it stays clean with
# that compiler too), then runs every libFuzzer target for a fixed time, all
# at once. Each starts from its replay's corpus; the formset parser also
# from the forms packages of the test platform's firmware images, taken
# out of them here. Fails on any crash, leak, out-of-memory or slow input;
# what a fuzzer found stays in build-clang/fuzz/<target>/found/, with the
# run's log beside it.
#
# usage: tools/fuzz.sh [SECONDS]   (default 60 for each target)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-clang
work=$build/fuzz
targets=(nvar_store_fuzz load_option_fuzz ifr_expression_fuzz formset_parser_fuzz firmware_image_fuzz image_decoder_fuzz)
# One input that takes this long counts as a hang.
input_timeout_seconds=10
ovmf_images=(/usr/share/OVMF/OVMF_CODE*.fd)

"$PWD/tools/install-deps.sh"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKOVA_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" -j "$(nproc)"

program() {  # target name: its executable, wherever the build puts it
  local path
  path=$(find "$build" -name "$1" -type f -executable -print -quit)
  if [ -z "$path" ]; then
    echo "fuzz: $1 was not built (is libFuzzer missing?)" >&2
    exit 1
  fi
  echo "$path"
}

declare -A fuzzer replay
for t in "${targets[@]}"; do
  fuzzer[$t]=$(program "$t")
  replay[$t]=$(program "${t}_replay")
done
fdextract=$(program kova-fdextract)

rm -rf "$work"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  "${replay[$t]}" --write-seeds "$work/$t/seeds"
done

# The forms packages of every driver in the firmware images, each one's
# IFR (the package without its header) as a seed of the formset parser.
for image in "${ovmf_images[@]}"; do
  "$fdextract" "$image" "$work/ovmf/$(basename "$image" .fd)" > /dev/null
done
python3 - "$work/formset_parser_fuzz/seeds" "$work"/ovmf/*/*.hpk << 'EOF'
import hashlib, pathlib, struct, sys

LIST_HEADER = 20  # GUID, PackageLength
PACKAGE_HEADER = 4  # 24-bit length, type
FORMS = 0x02

seeds = pathlib.Path(sys.argv[1])
written = set()
for name in sys.argv[2:]:
    data = pathlib.Path(name).read_bytes()
    at = 0
    while at + LIST_HEADER <= len(data):
        (length,) = struct.unpack_from("<I", data, at + 16)
        if length < LIST_HEADER or at + length > len(data):
            sys.exit(f"{name}: damaged package list at {at}")
        p = at + LIST_HEADER
        while p + PACKAGE_HEADER <= at + length:
            (header,) = struct.unpack_from("<I", data, p)
            size, kind = header & 0xFFFFFF, header >> 24
            if size < PACKAGE_HEADER or p + size > at + length:
                sys.exit(f"{name}: damaged package at {p}")
            if kind == FORMS:
                ifr = data[p + PACKAGE_HEADER : p + size]
                seed = "ovmf-" + hashlib.sha1(ifr).hexdigest()[:16]
                (seeds / seed).write_bytes(ifr)
                written.add(seed)
            p += size
        at += length
if not written:
    sys.exit("no forms packages in the firmware images")
print(f"formset_parser_fuzz: {len(written)} forms packages of the firmware images as seeds")
EOF

pids=()
for t in "${targets[@]}"; do
  # The outer time limit only catches a fuzzer that stops keeping its own.
  timeout --kill-after=10 $((seconds * 2 + 60)) \
    "${fuzzer[$t]}" -max_total_time="$seconds" -timeout="$input_timeout_seconds" -detect_leaks=1 \
    -print_final_stats=1 -artifact_prefix="$work/$t/found/" "$work/$t/corpus" "$work/$t/seeds" \
    > "$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$t/log" | tail -n 1)"
  else
    failed=1
    echo "$t: FAILED (log: $work/$t/log)" >&2
    tail -n 60 "$work/$t/log" >&2
    ls "$work/$t/found" >&2
  fi
done
exit "$failed"
