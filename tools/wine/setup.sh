#!/bin/sh
# Makes the Wine runs possible: binfmt_misc mounted with qemu-aarch64 registered for aarch64 ELF
# programs (Wine starts its own programs again by exec), and the Wine prefix made once.
# Usage: setup.sh SYSROOT PREFIX. Prints one line and exits 1 when it cannot.
sysroot=$1 prefix=$2
fail() { echo "wine setup: $*" >&2; exit 1; }
[ -x "$sysroot/usr/lib/wine/wine64" ] || fail "no Wine sysroot at $sysroot (scripts/install-deps.sh unpacks it)"
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
    fail "binfmt_misc is not mounted and cannot be (it needs root and a kernel with binfmt_misc)"
fi
if ! grep -qs '^enabled' "$binfmt/qemu-aarch64"; then
  qemu=$(command -v qemu-aarch64) || fail "qemu-aarch64 is not installed"
  # The ELF header of an aarch64 executable or shared object; the handler is only used for
  # programs started by exec without naming qemu, so runs that call qemu-aarch64 are unaffected.
  printf '%s' ":qemu-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:" \
    >"$binfmt/register" 2>/dev/null || grep -qs '^enabled' "$binfmt/qemu-aarch64" ||
    fail "cannot register qemu-aarch64 with binfmt_misc (it needs root)"
fi
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  "$sysroot/usr/lib/wine/wine64" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix $prefix"
  "$WINESERVER" -w
fi
