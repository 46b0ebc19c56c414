#!/usr/bin/env bash
# Arm instructions per index of every job at several range sizes, for one Windows ARM64 DLL.
# Usage: tools/arm_counts_by_range.sh COUNTER DLL_DIR LABEL [RANGES...]
#   COUNTER  the instruction counter's run.sh (it honours ARMCOUNT_RANGE, ARMCOUNT_BUILD, PROJECT)
#   DLL_DIR  a folder holding the scenejobs.dll to count (searched as the counter's project)
#   LABEL    the name this DLL gets in the output, such as shipped or per-element
# Prints "label range job library_per_index all_per_index" lines, the input of
# tools/plot_performance.py. The ranges run side by side, each in its own counter folder.
set -eu
counter=$1 dlls=$2 label=$3
shift 3
ranges=${*:-1 4 16 64 1024}
work=${TMPDIR:-/tmp}/arm-counts-$label
mkdir -p "$work"
for range in $ranges; do
  (ARMCOUNT_RANGE=$range ARMCOUNT_BUILD=$work/$range ARMCOUNT_ARTEFACTS=dll-arm64 PROJECT=$dlls \
     "$counter" > "$work/$range.txt" 2> "$work/$range.err" || echo "range $range failed" >&2) &
done
wait
for range in $ranges; do
  awk -v l="$label" -v r="$range" '{print l, r, $2, $3, $4}' "$work/$range.txt"
done
