#!/bin/sh
# Usage: build-aarch64.sh OUT SOURCE_DIR "FLAGS" SOURCES...
set -eu
out=$1; top=$2; flags=$3; shift 3
work=$(dirname "$out")/obj
mkdir -p "$work"
cxx=${SJ_AARCH64_CXX:-aarch64-linux-gnu-g++}
objs=
for src in "$@"; do
  obj=$work/$(echo "${src#$top/}" | tr / _).o
  $cxx -std=c++17 $flags -fPIC -mno-outline-atomics -I"$top/src" -I"$top/include" -c "$src" -o "$obj"
  objs="$objs $obj"
done
$cxx -std=c++17 $flags -fPIC -fno-builtin -fno-tree-loop-distribute-patterns -I"$top/src" -I"$top/include" \
  -c "$top/src/binding/memory.cpp" -o "$work/memory.o"
$cxx -shared -nostdlib -Wl,--version-script="$top/src/host/scenejobs.map" -Wl,-z,defs \
  -o "$out" $objs "$work/memory.o"
