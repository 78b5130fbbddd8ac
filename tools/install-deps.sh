#!/usr/bin/env bash
# Installs what the project needs from Debian's packages and fetches the
# sources of the outside libraries the firmware compiles (FreeType,
# libpng, zlib, liblzma of xz-utils) into .deps/src/, and Debian's kernel
# package for the PPP test guest into .deps/kernel/ (downloaded, never
# installed). Quick when everything is there already; uses sudo when not
# run as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  clang lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev libpng-dev zlib1g-dev liblzma-dev
  fonts-dejavu-core fonts-open-sans
  libsdl2-dev xvfb xauth xdotool x11-apps
  ovmf qemu-system-x86 mtools dosfstools python3 efitools libssl-dev
  xz-utils uefitool-cli
  dpkg-dev
  libjpeg-turbo-progs libjpeg62-turbo-dev imagemagick netpbm acpica-tools
  dnsmasq-base nginx-light tshark ethtool iproute2 zip curl
  pppoe ppp busybox-static cpio python3-scapy
)
# Debian source packages compiled into the firmware.
source_packages=(freetype libpng1.6 zlib xz-utils)
source_dir=${KOVA_DEPS_SOURCE_DIR:-$root/.deps/src}
# The deb-src entries this script adds, derived from the machine's own.
source_list=/etc/apt/sources.list.d/kova-deb-src.sources
# The PPP test guest boots the release's own kernel (the package that
# linux-image-amd64 names); tests/ppp/guest.py takes it apart at test time.
kernel_dir=${KOVA_DEPS_KERNEL_DIR:-$root/.deps/kernel}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

missing_sources=()
for p in "${source_packages[@]}"; do
  compgen -G "$source_dir/$p-*/" > /dev/null || missing_sources+=("$p")
done

missing_kernel=0
compgen -G "$kernel_dir/linux-image-6.1.*-amd64_*.deb" > /dev/null || missing_kernel=1

[ ${#missing[@]} -eq 0 ] && [ ${#missing_sources[@]} -eq 0 ] && [ "$missing_kernel" = 0 ] && exit 0

# Prints a deb822 deb-src stanza for every binary entry of this release
# (deb822 .sources files and one-line .list files alike), so the sources
# come from the archive and suites the machine already uses.
derive_source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$source_list" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v codename="$codename" '
    function flush() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no" && uris != "" && suites != "")
        emit(uris, suites, components, signed)
      types = uris = suites = components = signed = enabled = ""
    }
    function emit(u, s, c, k,   n, list, i, kept) {
      kept = ""
      n = split(s, list, /[ \t]+/)
      for (i = 1; i <= n; i++)
        if (list[i] == codename || index(list[i], codename "-") == 1) kept = kept (kept == "" ? "" : " ") list[i]
      if (kept == "") return
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", u, kept, c
      if (k != "") printf "Signed-By: %s\n", k
      printf "\n"
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^[ \t]*#/ { next }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 {
      key = tolower($1); sub(/:$/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") components = value
      else if (key == "signed-by") signed = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    /^[ \t]*deb[ \t]/ {
      line = $0; sub(/#.*/, "", line); n = split(line, f, /[ \t]+/)
      i = 2; opts = ""
      if (f[i] ~ /^\[/) { while (f[i] !~ /\]$/) { opts = opts " " f[i]; i++ } opts = opts " " f[i]; i++ }
      key = ""
      if (match(opts, /signed-by=[^] \t]*/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
      comps = ""; for (j = i + 2; j <= n; j++) if (f[j] != "") comps = comps (comps == "" ? "" : " ") f[j]
      emit(f[i], f[i + 1], comps, key)
    }
    END { flush() }' "${files[@]}"
}

need_update=1
if [ ${#missing_sources[@]} -gt 0 ] && ! [ -f "$source_list" ]; then
  entries=$(derive_source_entries)
  if [ -z "$entries" ]; then
    echo "no apt source of this release to derive a deb-src entry from" >&2
    exit 1
  fi
  echo "adding deb-src entries: $source_list" >&2
  printf '%s\n' "$entries" | $sudo tee "$source_list" > /dev/null
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  need_update=0
  # The network tests start their own servers: an install must not leave
  # one running on the host (policy-rc.d 101 keeps services from starting).
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if ! [ -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" > /dev/null
    $sudo chmod 755 "$policy"
    own_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  [ "$own_policy" = 1 ] && $sudo rm -f "$policy"
fi

if [ ${#missing_sources[@]} -gt 0 ]; then
  echo "fetching sources: ${missing_sources[*]} into $source_dir" >&2
  [ "$need_update" = 1 ] && $sudo apt-get update -qq
  need_update=0
  mkdir -p "$source_dir"
  for p in "${missing_sources[@]}"; do
    # Newest first; a mirror may list a version whose files it lacks.
    fetched=0
    for v in $(apt-cache showsrc "$p" | awk '/^Version:/ { print $2 }' | sort -u -r -V); do
      if (cd "$source_dir" && apt-get source -qq "$p=$v" 2>&1); then
        fetched=1
        break
      fi
      echo "could not fetch $p $v; trying an older version" >&2
    done
    if [ "$fetched" = 0 ]; then
      echo "could not fetch the sources of $p" >&2
      exit 1
    fi
  done
fi

if [ "$missing_kernel" = 1 ]; then
  [ "$need_update" = 1 ] && $sudo apt-get update -qq
  need_update=0
  kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
           awk '$1 == "Depends:" && $2 ~ /^linux-image-6\.1\..*-amd64$/ { print $2; exit }')
  if [ -z "$kernel" ]; then
    echo "no linux-image-6.1.*-amd64 package in this release's lists" >&2
    exit 1
  fi
  echo "fetching $kernel into $kernel_dir" >&2
  mkdir -p "$kernel_dir"
  (cd "$kernel_dir" && apt-get download -qq "$kernel")
fi
