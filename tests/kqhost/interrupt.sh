#!/bin/sh
# kqhost stopped by a real SIGINT or SIGTERM while it streams into its files:
# it stops the stream, writes the sizes into both WAV headers, says the run
# was interrupted and exits 4. The signal is sent once audio has reached the
# recorded file (a state waited for, bounded), never after a guessed time.
# usage: interrupt.sh KQHOST
set -u
kqhost=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '%s\n' '[device]' 'shared-state = private' '[unit 0]' 'sample-width = 2' >"$dir/device.kq"
# shellcheck source=wav-checks.sh
. "$(dirname "$0")/wav-checks.sh"
for signal in INT TERM; do
    out="$dir/out-$signal"
    # a stuck host fails the test instead of hanging it (timeout passes the signal on)
    timeout -s KILL 60 "$kqhost" --seconds 3600 --quiet --scenario "$dir/device.kq" --out "$out" >"$dir/log" 2>&1 &
    pid=$!
    audio_in "$out/recorded.wav" "$pid" || fail "SIG$signal: no audio in recorded.wav before the signal"
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 4 ] || fail "SIG$signal: exit $status (expected 4)"
    grep -q "kqhost: the run was interrupted" "$dir/log" || fail "SIG$signal: no word of the interruption"
    for file in "$out/played.wav" "$out/recorded.wav"; do
        wav_complete "$file" "SIG$signal: "
    done
    [ "$failures" -eq 0 ] || cat "$dir/log"
done
[ "$failures" -eq 0 ]
