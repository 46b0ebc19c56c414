#!/usr/bin/env bash
# Installs what building and testing scenejobs needs on a Debian machine; asks sudo for root
# when it is not run as root.
set -euo pipefail
# Wine for arm64 goes into the cache folder of the user who runs this, as the build expects.
wine_sysroot=${SCENEJOBS_WINE_SYSROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/scenejobs/wine-arm64}
if [ "$(id -u)" != 0 ]; then exec sudo SCENEJOBS_WINE_SYSROOT="$wine_sysroot" "$0" "$@"; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
  cmake ninja-build g++ python3 binutils \
  clang-14 lld-14 lld llvm-14 libclang-rt-14-dev \
  g++-aarch64-linux-gnu qemu-user \
  libgtest-dev googletest libbenchmark-dev libtbb-dev libmpfr-dev libgmp-dev

# Wine for arm64, for the suite's runs of the DLL under a Windows loader (ctest -L wine): the
# packages are unpacked into a sysroot of their own, which qemu-aarch64 runs from, so that none
# of the machine's own packages change. Unpacked once; a second run finds it in place.
wine_packages="wine64 libwine libc6 libgcc-s1 libunwind8 zlib1g liblzma5 libstdc++6 gcc-12-base"
if [ ! -x "$wine_sysroot/usr/lib/wine/wine64" ]; then
  dpkg --print-foreign-architectures | grep -qx arm64 || { dpkg --add-architecture arm64 && apt-get update -q; }
  downloads=$(mktemp -d)
  chmod 777 "$downloads"  # apt-get downloads as its own unprivileged user
  (cd "$downloads" && apt-get download -q $(printf '%s:arm64 ' $wine_packages))
  mkdir -p "$wine_sysroot.partial"
  for deb in "$downloads"/*.deb; do dpkg -x "$deb" "$wine_sysroot.partial"; done
  rm -rf "$downloads"
  # The wrapper script names the machine's own server; point it at the sysroot's.
  sed -i "s|/usr/lib/wine/wineserver64|$wine_sysroot/usr/lib/wine/wineserver64|" "$wine_sysroot.partial/usr/lib/wine/wineserver"
  rm -rf "$wine_sysroot" && mv "$wine_sysroot.partial" "$wine_sysroot"
fi
