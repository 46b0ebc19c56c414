#!/usr/bin/env bash
# Builds scenejobs four ways and runs the whole suite in each: the shipped build (native tests,
# the Arm runs under emulation, the DLL under Wine, the reference build and the artefact checks), the fast paths
# on the vector layer's scalar backend (natively), AddressSanitizer with
# UndefinedBehaviorSanitizer, and ThreadSanitizer for the multi-threaded tests.
# The last line is the total: "N passed, N failed, N skipped".
# Usage: scripts/test-all.sh [-j N]   (N builds and tests at once; default: every core)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=${2:?-j needs a number}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    *) echo "usage: $0 [-j N]" >&2; exit 2 ;;
  esac
done
case $jobs in ''|*[!0-9]*|0) echo "$0: -j takes a positive number" >&2; exit 2 ;; esac
passed=0
failed=0
skipped=0
status=0

run_suite() {
  local dir=$1; shift
  echo "== $dir"
  local out
  if ! out=$(cmake -G Ninja -B "$dir" "$@" 2>&1 && ninja -C "$dir" -j"$jobs" 2>&1); then
    echo "$out" | tail -n 60
    echo "$dir: build failed"
    failed=$((failed + 1)); status=1; return
  fi
  local log
  log=$(cd "$dir" && ctest -j"$jobs" --output-on-failure 2>&1)
  local rc=$?
  echo "$log" | tail -n 40
  local line
  line=$(echo "$log" | grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' | tail -n 1)
  if [ -n "$line" ]; then
    local bad total
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
    # ctest counts a skipped test among the passed ones.
    local skip
    skip=$(echo "$log" | grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped')
    passed=$((passed + total - bad - skip))
    failed=$((failed + bad))
    skipped=$((skipped + skip))
  else
    failed=$((failed + 1))
  fi
  [ $rc -eq 0 ] || status=1
}

run_suite build
run_suite build-scalar -DSCENEJOBS_SIMD=scalar -DSCENEJOBS_CROSS=OFF
run_suite build-asan -DSCENEJOBS_SANITIZE=address,undefined
run_suite build-tsan -DSCENEJOBS_SANITIZE=thread

echo "$passed passed, $failed failed, $skipped skipped"
exit $status
