#!/usr/bin/env bash
# The layering check on small trees: it passes a tree whose layers include
# only downwards and fails, naming the file, on each kind of upward include.
#
# usage: check-layering-test.sh CHECK-SCRIPT
set -euo pipefail

check=${1:?usage: check-layering-test.sh CHECK-SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# tree NAME: a clean tree in $tmp/NAME
tree() {
  local dir=$tmp/$1
  mkdir -p "$dir/engine/core" "$dir/engine/forms" "$dir/toolkit" "$dir/frontend"
  printf '#include "platform/Uefi.h"\n#include "engine/forms/SetupRecords.h"\n' > "$dir/engine/core/Boot.cpp"
  printf '#include "engine/core/post/TextScreen.h"\n' > "$dir/toolkit/View.h"
  printf '#include "engine/forms/FrontEndInterface.h"\n#include "toolkit/View.h"\n' > "$dir/frontend/Page.cpp"
  echo "$dir"
}

# expect NAME STATUS FILE: the check ends with STATUS on tree NAME and
# names FILE when it fails
expect() {
  local name=$1 want=$2 file=${3:-}
  local got=0
  "$check" "$tmp/$name" > "$tmp/$name.out" 2>&1 || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL $name: exit $got, expected $want" >&2
    cat "$tmp/$name.out" >&2
    failures=$((failures + 1))
  elif [ -n "$file" ] && ! grep -q "$file" "$tmp/$name.out"; then
    echo "FAIL $name: $file not named" >&2
    cat "$tmp/$name.out" >&2
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

tree clean > /dev/null
expect clean 0

for case in "engine-frontend|engine/forms/Pages.cpp|#include \"frontend/FrontEnd.h\"" \
            "engine-toolkit|engine/core/Logo.h|#include <toolkit/View.h>" \
            "engine-hwmon|engine/core/Fans.cpp|  #  include \"hwmon/Sensors.h\"" \
            "engine-update|engine/Update.cpp|#include \"update/net/Lcp.h\"" \
            "toolkit-frontend|toolkit/controls/List.cpp|#include \"frontend/Page.h\"" \
            "toolkit-forms|toolkit/Label.h|#include \"engine/forms/HiiStrings.h\"" \
            "gfx-engine|gfx/Canvas.cpp|#include \"engine/core/hooks/HookTable.h\"" \
            "gfx-toolkit|gfx/Bitmap.h|#include \"toolkit/View.h\""; do
  IFS='|' read -r name file line <<< "$case"
  dir=$(tree "$name")
  mkdir -p "$(dirname "$dir/$file")"
  printf '%s\n' "$line" > "$dir/$file"
  expect "$name" 1 "$file"
done

[ "$failures" -eq 0 ]
