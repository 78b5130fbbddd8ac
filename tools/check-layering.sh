#!/usr/bin/env bash
# Fails when a subsystem includes one above it: the engine stays below the
# front end, the toolkit, the hardware monitor and the update client, and
# the toolkit below the front end and the forms engine, and the 2D layer
# below everything but the platform. Prints every
# include that breaks the layering.
#
# usage: check-layering.sh SOURCE-ROOT
set -euo pipefail

root=${1:?usage: check-layering.sh SOURCE-ROOT}
cd "$root"

# folder, and what no file under it may include
rules=(
  "engine|frontend/ toolkit/ hwmon/ update/"
  "toolkit|frontend/ engine/forms/"
  "gfx|engine/ toolkit/ frontend/ hwmon/ update/"
)

found=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  [ -d "$folder" ] || continue
  for target in ${rule#*|}; do
    pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]${target//\//\\/}"
    while IFS= read -r hit; do
      echo "layering: ${hit%%:*} includes ${target%/} (${hit#*:*:})" >&2
      found=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.inc' "$pattern" "$folder" || true)
  done
done
if [ "$found" -ne 0 ]; then
  exit 1
fi
echo "layering: no file under engine/, toolkit/ or gfx/ includes a layer above it"
