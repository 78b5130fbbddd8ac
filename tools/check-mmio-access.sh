#!/usr/bin/env bash
# Fails when firmware code reaches a memory-mapped register by turning an
# address constant into a pointer instead of calling the base library's
# MMIO routines (which reach the simulated machine on the host and the
# hardware on the target). Prints every such line.
#
# usage: check-mmio-access.sh SOURCE-ROOT
set -euo pipefail

root=${1:?usage: check-mmio-access.sh SOURCE-ROOT}
cd "$root"

# Firmware folders; the base library's own target side is where the
# accesses are made.
folders=(engine frontend gfx hwmon toolkit update platform)
# A cast of a hexadecimal constant to a pointer, C or C++ style.
pattern='[*][[:space:]]*[)][[:space:]]*[(]?[[:space:]]*0[xX][0-9a-fA-F]+|_cast<[^>]*[*][[:space:]]*>[[:space:]]*[(][[:space:]]*0[xX][0-9a-fA-F]+'

found=0
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    case "$hit" in
      platform/X64/*) continue ;;
    esac
    echo "mmio: ${hit%%:*}:$(echo "$hit" | cut -d: -f2) casts an address constant to a pointer" >&2
    found=1
  done < <(grep -rnE --include='*.h' --include='*.cpp' "$pattern" "$folder" || true)
done
if [ "$found" -ne 0 ]; then
  exit 1
fi
echo "mmio: firmware code reaches registers only through the MMIO routines"
