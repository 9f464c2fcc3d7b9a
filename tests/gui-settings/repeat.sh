#!/usr/bin/env bash
# Runs all window tests (CTest label "wine" of the native build) RUNS times in
# a row, optionally with a parallel build of the win32 preset beside them as
# load, and stops at the first run that fails. Restrict it to two cores as a
# small CI machine has them:
#
#   taskset -c 0,1 bash tests/gui-settings/repeat.sh 20 --build-beside
#
# Needs the linux, win64 and win64-sim builds (scripts/build-all.sh). Prints a
# line a run; the failed run's CTest output is kept in
# build/linux/artifacts/repeat-N.log. Exit status 0 when every run passed.
set -uo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-20}
beside=0
[[ ${2:-} == --build-beside ]] && beside=1
jobs=$(nproc)
log_dir=build/linux/artifacts
mkdir -p "$log_dir"

builder=""
if ((beside)); then
  cmake --preset win32 >/dev/null || exit 1
  # Rebuilds the 32-bit deliverables from nothing, over and over, in a
  # process group of its own that ends with this script.
  setsid bash -c 'while :; do
      cmake --build --preset win32 --target clean >/dev/null 2>&1
      cmake --build --preset win32 -j "$1" >/dev/null 2>&1
    done' builder "$jobs" &
  builder=$!
  trap 'kill -TERM -- -$builder 2>/dev/null' EXIT
fi

passed=0
for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  if ctest --test-dir build/linux -L wine -j "$jobs" --output-on-failure >"$log_dir/repeat-$run.log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run: passed in $((SECONDS - start)) s"
    rm -f "$log_dir/repeat-$run.log"
  else
    echo "run $run: FAILED in $((SECONDS - start)) s (log: $log_dir/repeat-$run.log)"
    grep -E '^ *FAIL|Failed|\*\*\*' "$log_dir/repeat-$run.log" | head -n 20
    break
  fi
done
echo "$passed of $runs runs passed"
((passed == runs))
