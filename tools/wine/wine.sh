#!/bin/sh
# The suite's runs of the DLL under Wine for arm64 (ctest -L wine), from the sysroot that
# scripts/install-deps.sh unpacks. Programs, DLLs and files live in the prefix's C:\scenejobs,
# since under qemu's sysroot Wine's Z: drive shows the sysroot rather than this machine.
#   wine.sh SYSROOT PREFIX setup FILE...     binfmt_misc and the prefix, the server started,
#                                            the files copied into C:\scenejobs
#   wine.sh SYSROOT PREFIX host ARG...       the Windows host with these arguments; passes on
#                                            its last line, "all checks passed"
#   wine.sh SYSROOT PREFIX run NAME EXIT DLL [relocated] -- COMPARE...
#                                            the scenes replayed into C:\scenejobs\NAME.txt,
#                                            then COMPARE with that file added must pass
#   wine.sh SYSROOT PREFIX unwind-data DLL -- COMPARE...
#                                            the DLL without its exception directory: a job's
#                                            exit must then not arrive, so the file must differ
#   wine.sh SYSROOT PREFIX stop              the server and all it runs stopped
set -u
sysroot=$1 prefix=$2 command=$3
shift 3
export QEMU_LD_PREFIX="$sysroot" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER="$sysroot/usr/lib/wine/wine64" WINESERVER="$sysroot/usr/lib/wine/wineserver64"
folder="$prefix/drive_c/scenejobs"

host() {
  out=$("$WINELOADER" 'C:\scenejobs\windows_host.exe' "$@" 2>&1 | grep -v -e FreeType -e 'TrueType fonts' -e '2\.0\.5' -e 'freetype\.org')
  printf '%s\n' "$out"
  printf '%s\n' "$out" | tail -n 1 | grep -q '^windows host: all checks passed' && return 0
  printf '%s\n' "wine: windows_host.exe $* did not pass"
  return 1
}

case $command in
setup)
  fail() { echo "wine setup: $*"; exit 1; }
  [ -x "$WINELOADER" ] || fail "no Wine for arm64 at $sysroot (scripts/install-deps.sh unpacks it there)"
  # Wine starts its own programs again by exec, which for aarch64 programs needs qemu-aarch64
  # registered with binfmt_misc. Runs that name qemu-aarch64 themselves are not affected.
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ] && ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    fail "binfmt_misc is not mounted and cannot be mounted (that needs root and a kernel with binfmt_misc)"
  fi
  if ! grep -qs '^enabled' "$binfmt/qemu-aarch64"; then
    qemu=$(command -v qemu-aarch64) || fail "qemu-aarch64 is not installed"
    # The ELF header of an aarch64 program or shared object, and its mask.
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":qemu-aarch64:M::$magic:$mask:$qemu:" >"$binfmt/register" 2>/dev/null
    grep -qs '^enabled' "$binfmt/qemu-aarch64" || fail "cannot register qemu-aarch64 with binfmt_misc (that needs root)"
  fi
  if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    "$WINELOADER" wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot could not make the prefix $prefix"
    "$WINESERVER" -w
  fi
  # The server stays up until the suite's last Wine test stops it; it must not hold the
  # test's output open.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || exit 1
  # Wine's own services start with the first program and stay as long as the server: started
  # here, they hold no later test's output open either.
  "$WINELOADER" wineboot </dev/null >/dev/null 2>&1 || exit 1
  mkdir -p "$folder" && cp "$@" "$folder/"
  ;;
host)
  host "$@"
  ;;
run)
  name=$1 exit=$2 dll=$3
  shift 3
  place=
  if [ "$1" = relocated ]; then place=relocated; shift; fi
  shift  # --
  rm -f "$folder/$name.txt"
  host run "$exit" "C:\\scenejobs\\$dll" 'C:\scenejobs\scenes.bin' "C:\\scenejobs\\$name.txt" $place || exit 1
  "$@" "$folder/$name.txt"
  ;;
unwind-data)
  dll=$1
  shift 2
  host strip-unwind "C:\\scenejobs\\$dll" 'C:\scenejobs\no_unwind_data.dll' >/dev/null || exit 1
  rm -f "$folder/no_unwind_data.txt"
  out=$("$WINELOADER" 'C:\scenejobs\windows_host.exe' run seh 'C:\scenejobs\no_unwind_data.dll' \
    'C:\scenejobs\scenes.bin' 'C:\scenejobs\no_unwind_data.txt' 2>&1 | grep '^windows host')
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -q 'loaded at its preferred base' || { echo "wine: the DLL without unwind data did not load"; exit 1; }
  if "$@" "$folder/no_unwind_data.txt" >/dev/null 2>&1; then
    echo "wine: the jobs' exits arrived without the DLL's unwind data: Wine did not read it"
    exit 1
  fi
  echo "wine: without its exception directory the DLL's jobs cannot be left by an exception, as it must be"
  ;;
stop)
  "$WINESERVER" -k 2>/dev/null
  "$WINESERVER" -w 2>/dev/null
  exit 0
  ;;
*)
  echo "wine.sh: no such command: $command"
  exit 2
  ;;
esac
