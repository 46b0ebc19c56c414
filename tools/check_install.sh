#!/bin/sh
# Installs the build into a fresh prefix, checks that no file is installed twice, then builds
# the example host (examples/) against the installed package through find_package and runs it.
# Usage: check_install.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
source=$1; build=$2; work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
twice=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/install.log" | sort | uniq -d)
if [ -n "$twice" ]; then
  echo "installed more than once:"; echo "$twice"; exit 1
fi
cmake -G Ninja -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER=gcc
cmake --build "$work/example"
"$work/example/minimal_host" > "$work/minimal_host.txt"
cat "$work/minimal_host.txt"
grep -q "^Draw batch: 1000 candidates" "$work/minimal_host.txt"  # it ran to its last job
