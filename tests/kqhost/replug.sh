#!/bin/sh
# kqhost while kqclock takes a unit away and plugs it in again: the host
# answers each reset request with a new driver object and goes on into new
# files (played-2/recorded-2 with the unit left, played-3/recorded-3 with
# both again); every file is complete once the run is stopped (SIGINT, exit
# 4). Each step waits for the state it needs (audio in the next files),
# bounded, never for a guessed time.
# usage: replug.sh KQHOST KQCLOCK
set -u
kqhost=$1
kqclock=$2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '%s\n' '[unit 0]' 'sample-width = 2' '[unit 1]' 'same-as = 0' >"$dir/device.kq"
out="$dir/out"
# shellcheck source=wav-checks.sh
. "$(dirname "$0")/wav-checks.sh"
timeout -s KILL 120 "$kqhost" --seconds 3600 --quiet --allow-loss --scenario "$dir/device.kq" --out "$out" \
    >"$dir/log" 2>&1 &
pid=$!
audio_in "$out/recorded.wav" "$pid" || fail "no audio in recorded.wav"
"$kqclock" --scenario "$dir/device.kq" --unplug 1 >/dev/null || fail "kqclock --unplug 1"
audio_in "$out/recorded-2.wav" "$pid" || fail "no audio in recorded-2.wav after the unit went"
"$kqclock" --scenario "$dir/device.kq" --replug 1 >/dev/null || fail "kqclock --replug 1"
audio_in "$out/recorded-3.wav" "$pid" || fail "no audio in recorded-3.wav after the unit came back"
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 4 ] || fail "exit $status (expected 4)"
for text in "unit 1 dropped out" "unit 1 came back" "layout 2 from .*: 2 in, 2 out" "layout 3 from .*: 4 in, 4 out"; do
    grep -q "$text" "$dir/log" || fail "the report does not say '$text'"
done
for n in "" -2 -3; do
    for stem in played recorded; do
        wav_complete "$out/$stem$n.wav" ""
    done
done
[ "$failures" -eq 0 ] || cat "$dir/log"
[ "$failures" -eq 0 ]
