#!/bin/sh
# Runs both example hosts in DIR (on LIBRARY, if given) and checks that each ran to its last job.
# Usage: run_examples.sh DIR [LIBRARY]
set -eu
dir=$1; shift
for host in minimal_host tbb_host; do
  "$dir/$host" "$@" > "$dir/$host.txt"
  cat "$dir/$host.txt"
  grep -q "^Draw batch: 1000 candidates" "$dir/$host.txt" || { echo "$host did not reach its last job"; exit 1; }
done
