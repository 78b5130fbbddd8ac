#!/usr/bin/env bash
# Compiles every firmware source for the x86_64 UEFI target, without
# linking, so the driver stays buildable as a PE32+ image, and fails on a
# global constructor (a .CRT$XCU section), which no image entry would run.
#
# The sources of a second list (those that include the outside libraries'
# headers) are compiled with EXTRA-FLAGS added (their include folders).
#
# usage: check-uefi-compile.sh CLANG++ SOURCE-LIST SOURCE-ROOT "FLAGS"
#                              [SECOND-LIST "EXTRA-FLAGS"]
set -euo pipefail

clang=$1
list=$2
root=$3
flags=$4
second_list=${5:-}
extra_flags=${6:-}

mapfile -t sources < <(grep -v '^[[:space:]]*$' "$list")
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources listed in $list" >&2
  exit 1
fi
second=()
if [ -n "$second_list" ]; then
  mapfile -t second < <(grep -v '^[[:space:]]*$' "$second_list")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
compile_all() {  # flags source...
  local all_flags=$1
  shift
  [ $# -gt 0 ] || return 0
  # shellcheck disable=SC2086
  printf '%s\0' "$@" |
    xargs -0 -P "$(nproc)" -n 1 sh -c '
      obj=$(mktemp --suffix=.obj)
      if "$0" '"$all_flags"' -I"'"$root"'" -c "$1" -o "$obj"; then
        if objdump -h "$obj" 2>/dev/null | grep -q "CRT\$XC"; then
          echo "FAILED: $1 has a global constructor"
        fi
      else
        echo "FAILED: $1"
      fi
      rm -f "$obj"' "$clang" \
    >> "$log" 2>&1 || true
}
compile_all "$flags" "${sources[@]}"
compile_all "$flags $extra_flags" "${second[@]}"

if grep -q '^FAILED:' "$log"; then
  cat "$log" >&2
  exit 1
fi
echo "compiled $((${#sources[@]} + ${#second[@]})) firmware sources for the UEFI target"
