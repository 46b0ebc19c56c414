#!/bin/sh
# Builds the example host (examples/) with the library taken in by add_subdirectory, the native
# library alone (the cross builds are the main build's), and runs it.
# Usage: check_example.sh SOURCE_DIR WORK_DIR
set -eu
source=$1; work=$2
rm -rf "$work"
cmake -G Ninja -S "$source/examples" -B "$work" -DSCENEJOBS_SOURCE_DIR="$source" -DSCENEJOBS_CROSS=OFF \
      -DCMAKE_C_COMPILER=gcc
cmake --build "$work"
"$work/minimal_host" > "$work/minimal_host.txt"
cat "$work/minimal_host.txt"
grep -q "^Draw batch: 1000 candidates" "$work/minimal_host.txt"  # it ran to its last job
