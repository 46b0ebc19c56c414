#!/usr/bin/env bash
# Installs what building and testing scenejobs needs on a Debian machine; asks sudo for root
# when it is not run as root.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then exec sudo "$0" "$@"; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends \
  cmake ninja-build g++ python3 binutils \
  clang-14 lld-14 lld llvm-14 libclang-rt-14-dev \
  g++-aarch64-linux-gnu qemu-user \
  libgtest-dev googletest libbenchmark-dev libtbb-dev libmpfr-dev libgmp-dev
