#!/bin/sh
# Installs the build into a fresh prefix, checks that no file is installed twice and that every
# link of the installed guide resolves, then builds the example hosts (examples/, as installed)
# against the installed package through find_package and runs them.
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
docs="$work/prefix/share/doc/scenejobs"
for link in $(grep -o '](\.\{0,2\}[A-Za-z0-9./_-]*)' "$docs/integration.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -e "$docs/$link" ] || { echo "integration.md: broken link $link"; exit 1; }
done
cmake -G Ninja -S "$docs/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER=gcc \
      -DCMAKE_CXX_COMPILER=g++
cmake --build "$work/example"
sh "$source/tools/run_examples.sh" "$work/example"
