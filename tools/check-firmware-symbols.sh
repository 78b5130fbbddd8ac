#!/usr/bin/env bash
# Links every firmware library into one relocatable object, the way the
# driver image is linked, and fails when the object needs a symbol that
# neither firmware code nor the platform provides: anything from the C++
# runtime, or from the C library beyond the memory routines that compilers
# emit calls to (the UEFI build supplies those itself); or when it has
# global constructors, which no image entry would run.
#
# usage: check-firmware-symbols.sh LIBRARY-LIST SANITIZE(0|1)
set -euo pipefail

list=$1
sanitize=${2:-0}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mapfile -t libs < <(grep -v '^[[:space:]]*$' "$list")
if [ ${#libs[@]} -eq 0 ]; then
  echo "no firmware libraries listed in $list" >&2
  exit 1
fi

# Of liblzma, only the LZMA1 decoder (the 13-byte-header format of
# firmware compression sections) is compiled in: its common core, the
# decoder of that format, the dictionary and the LZMA decoder.
lzma_members='common_alone_decoder.o common_common.o lz_lz_decoder.o lzma_lzma_decoder.o'
for lib in "${libs[@]}"; do
  case "$lib" in
    *kova_lzma.a)
      members=$(ar t "$lib" | sort | tr '\n' ' ' | sed 's/ $//')
      if [ "$members" != "$lzma_members" ]; then
        echo "liblzma in the firmware holds more than its decoder: $members" >&2
        exit 1
      fi
      ;;
  esac
done

# Duplicate definitions across libraries fail here too.
ld -r -o "$tmp/firmware.o" --whole-archive "${libs[@]}" --no-whole-archive

# Nothing may need code to run before the image entry: no global object
# with a constructor or destructor. Sanitizers add constructors of their
# own, so a sanitized build is checked by the compiler's symbols alone.
sanitized=0
if [ "$sanitize" = 1 ] || [ "$sanitize" = ON ] || [ "$sanitize" = TRUE ]; then
  sanitized=1
fi
ctors=$(nm "$tmp/firmware.o" | grep -E '_GLOBAL__sub_[ID]_' || true)
if [ -n "$ctors" ] ||
   { [ "$sanitized" = 0 ] && readelf -S -W "$tmp/firmware.o" | grep -Eq '\.(init_array|ctors|fini_array|dtors)'; }; then
  echo "firmware code has global constructors or destructors:" >&2
  echo "$ctors" | c++filt >&2
  exit 1
fi

nm -u "$tmp/firmware.o" | awk '{print $NF}' | sort -u > "$tmp/undefined"

allowed='^(memcpy|memset|memmove|memcmp|_GLOBAL_OFFSET_TABLE_|__cxa_pure_virtual)$'
if [ "$sanitized" = 1 ]; then
  allowed="$allowed|^__(asan|ubsan|sanitizer|lsan)_"
fi

bad=$(grep -Ev "$allowed" "$tmp/undefined" || true)
if [ -n "$bad" ]; then
  echo "firmware code needs symbols the platform does not provide:" >&2
  echo "$bad" | c++filt >&2
  exit 1
fi
echo "firmware libraries (${#libs[@]}): $(wc -l < "$tmp/undefined") outside symbols, all allowed"
