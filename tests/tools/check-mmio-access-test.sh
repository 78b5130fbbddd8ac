#!/usr/bin/env bash
# The MMIO check on small trees: it passes code that calls the MMIO
# routines and fails, naming the file, on each way of casting an address
# constant to a pointer.
#
# usage: check-mmio-access-test.sh CHECK-SCRIPT
set -euo pipefail

check=${1:?usage: check-mmio-access-test.sh CHECK-SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# case NAME STATUS LINE: a tree whose hwmon/Reader.cpp holds LINE
case_of() {
  local name=$1 want=$2 line=$3 got=0
  mkdir -p "$tmp/$name/hwmon"
  printf '%s\n' "$line" > "$tmp/$name/hwmon/Reader.cpp"
  "$check" "$tmp/$name" > "$tmp/$name.out" 2>&1 || got=$?
  if [ "$got" -ne "$want" ] || { [ "$want" -ne 0 ] && ! grep -q "hwmon/Reader.cpp" "$tmp/$name.out"; }; then
    echo "FAIL $name: exit $got, expected $want" >&2
    cat "$tmp/$name.out" >&2
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

case_of routine 0 'UINT32 Value = MmioRead32(0xF80C2040);'
case_of c-cast 1 'UINT32 Value = *(volatile UINT32 *)0xF80C2040;'
case_of c-cast-parenthesised 1 'UINT32 Value = *(UINT32 *)(0xF80C2040 + Offset);'
case_of cpp-cast 1 'UINT32 Value = *reinterpret_cast<volatile UINT32 *>(0xFEC30000);'
exit "$failures"
