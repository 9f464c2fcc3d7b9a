#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzzer for a bounded time on its
# committed seed corpus (fuzz/corpus/<name>/). Fails when a fuzzer finds a
# crash, a sanitizer report, a broken check, a hang or a memory blow-up; the
# input that did it is kept in <build>/fuzz/artifacts/.
#
#   scripts/fuzz-short.sh                      every fuzzer, 20 s each
#   scripts/fuzz-short.sh registration         only the ones named
#   FUZZ_SECONDS=600 scripts/fuzz-short.sh     longer runs
#   FUZZ_BUILD_DIR=build/mine scripts/fuzz-short.sh
#   FUZZ_REPORT=figures.md scripts/fuzz-short.sh   also append a table of figures
#
# Reproduce a finding: <build>/fuzz/bin/kq_fuzz_<name> <artifact>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build/fuzz}
report=${FUZZ_REPORT:-}
jobs=$(nproc)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target kq_fuzzers -j "$jobs"

bin="$build/fuzz/bin"
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in "$bin"/kq_fuzz_*; do
    [ -x "$exe" ] && names+=("${exe##*/kq_fuzz_}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no fuzzers in $bin" >&2
  exit 1
fi

if [ -n "$report" ] && [ ! -s "$report" ]; then
  printf '| fuzzer | seconds | executions | exec/s | coverage (cov / ft) | corpus | findings |\n' >>"$report"
  printf '|---|---|---|---|---|---|---|\n' >>"$report"
fi

failed=0
for name in "${names[@]}"; do
  exe="$bin/kq_fuzz_$name"
  corpus="fuzz/corpus/$name"
  if [ ! -x "$exe" ] || [ ! -d "$corpus" ]; then
    echo "fuzz $name: no fuzzer or no seed corpus ($exe, $corpus)" >&2
    failed=1
    continue
  fi
  mkdir -p "$work/$name"
  log="$work/$name.log"
  status=0
  # -timeout bounds one input; the outer timeout is a last guard for the run.
  timeout $((seconds + 120)) "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" "$corpus" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
  cover=$(echo "$cov" | awk '{print $2 " / " $4}')
  entries=$(echo "$cov" | awk '{print $6}')
  rate=$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))
  if [ "$status" -eq 0 ]; then
    findings="none"
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s (~${rate}/s), coverage ${cover:-?}, corpus ${entries:-?}; no findings"
  else
    findings="exit $status, see $artifacts"
    echo "fuzz $name: FAILED (exit $status) after ${runs:-?} executions; input kept in $artifacts" >&2
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" >&2 || tail -40 "$log" >&2
    failed=1
  fi
  if [ -n "$report" ]; then
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$seconds" "${runs:-?}" "$rate" "${cover:-?}" \
      "${entries:-?}" "$findings" >>"$report"
  fi
done
exit $failed
