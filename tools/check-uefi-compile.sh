#!/usr/bin/env bash
# Compiles every firmware source for the x86_64 UEFI target, without
# linking, so the driver stays buildable as a PE32+ image, and fails on a
# global constructor (a .CRT$XCU section), which no image entry would run.
#
# usage: check-uefi-compile.sh CLANG++ SOURCE-LIST SOURCE-ROOT "FLAGS"
set -euo pipefail

clang=$1
list=$2
root=$3
flags=$4

mapfile -t sources < <(grep -v '^[[:space:]]*$' "$list")
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources listed in $list" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$(nproc)" -n 1 sh -c '
    obj=$(mktemp --suffix=.obj)
    if "$0" '"$flags"' -I"'"$root"'" -c "$1" -o "$obj"; then
      if objdump -h "$obj" 2>/dev/null | grep -q "CRT\$XC"; then
        echo "FAILED: $1 has a global constructor"
      fi
    else
      echo "FAILED: $1"
    fi
    rm -f "$obj"' "$clang" \
  > "$log" 2>&1 || true

if grep -q '^FAILED:' "$log"; then
  cat "$log" >&2
  exit 1
fi
echo "compiled ${#sources[@]} firmware sources for the UEFI target"
