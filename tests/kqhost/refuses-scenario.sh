#!/bin/sh
# kqhost and kqclock refuse a scenario whose rate or buffer sizes the simulated
# device cannot honour: a non-zero exit and a message naming the field, before
# any device or buffer is made.
# usage: refuses-scenario.sh KQHOST KQCLOCK
set -u
kqhost=$1
kqclock=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
failures=0
# field | the scenario's unit line
while IFS='|' read -r field line; do
    printf '[unit 0]\n%s\n' "$line" > "$dir/bad.kq"
    for tool in "$kqhost --seconds 1 --scenario" "$kqclock --seconds 1 --scenario"; do
        # shellcheck disable=SC2086
        $tool "$dir/bad.kq" > "$dir/out" 2>&1
        status=$?
        if [ "$status" -eq 0 ] || ! grep -q "$field" "$dir/out"; then
            echo "FAIL: ${tool%% *} with '$line': exit $status, output:"
            cat "$dir/out"
            failures=$((failures + 1))
        fi
    done
done <<'CASES'
sample-rate takes 0 (no rate) or a whole number of Hz from 1000 to 768000|sample-rate = 4294967295
sample-rate|sample-rate = 800000
buffer-sizes takes 4 whole numbers from 0 to 65536|buffer-sizes = 32 2147483647 256 32
CASES
[ "$failures" -eq 0 ]
