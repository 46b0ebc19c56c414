#!/bin/sh
# Builds the example hosts (examples/) with the library taken in by add_subdirectory, the native
# library alone (the cross builds are the main build's), runs them, then installs them with the
# library they ship and runs the installed ones on it.
# Usage: check_example.sh SOURCE_DIR WORK_DIR
set -eu
source=$1; work=$2
rm -rf "$work"
cmake -G Ninja -S "$source/examples" -B "$work" -DSCENEJOBS_SOURCE_DIR="$source" -DSCENEJOBS_CROSS=OFF \
      -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build "$work" --target tbb_host minimal_host  # the library is built first, as they name its file
sh "$source/tools/run_examples.sh" "$work"
cmake --install "$work" --prefix "$work/shipped" > /dev/null
sh "$source/tools/run_examples.sh" "$work/shipped/bin" "$work/shipped/bin/libscenejobs.so"
