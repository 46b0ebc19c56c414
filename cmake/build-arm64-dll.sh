#!/bin/sh
# Usage: build-arm64-dll.sh OUT SOURCE_DIR "FLAGS" SOURCES...
# No stack probes: the frames are small and a probe would import __chkstk. Unwind tables for
# every function, leaf ones too (a frame record gives each an unwind code): the host's abort
# raises an exception that unwinds through our frames.
set -eu
out=$1; top=$2; flags=$3; shift 3
work=$(dirname "$out")/obj
mkdir -p "$work"
clang=${SJ_CLANG:-clang-14}
target="--target=aarch64-pc-windows-msvc"
objs=
for src in "$@" "$top/src/binding/memory.cpp"; do
  obj=$work/$(echo "${src#$top/}" | tr / _).obj
  $clang $target -std=c++17 $flags -fno-builtin -funwind-tables -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer -mstack-probe-size=1048576 -I"$top/src" -I"$top/include" -c "$src" -o "$obj"
  objs="$objs $obj"
done
${SJ_LLD_LINK:-lld-link} /dll /noentry /nodefaultlib /machine:arm64 /def:"$top/src/host/scenejobs.def" \
  /map:"${out%.dll}.map" /out:"$out" $objs
