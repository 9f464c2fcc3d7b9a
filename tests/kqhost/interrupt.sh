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
header=80
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
size() { if [ -f "$1" ]; then wc -c <"$1"; else echo 0; fi; }
word() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }  # little-endian word at an offset
for signal in INT TERM; do
    out="$dir/out-$signal"
    # a stuck host fails the test instead of hanging it (timeout passes the signal on)
    timeout -s KILL 60 "$kqhost" --seconds 3600 --quiet --scenario "$dir/device.kq" --out "$out" >"$dir/log" 2>&1 &
    pid=$!
    tries=0
    while [ "$(size "$out/recorded.wav")" -le "$header" ] && kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 6000 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 4 ] || fail "SIG$signal: exit $status (expected 4)"
    grep -q "kqhost: the run was interrupted" "$dir/log" || fail "SIG$signal: no word of the interruption"
    for file in "$out/played.wav" "$out/recorded.wav"; do
        bytes=$(size "$file")
        [ "$bytes" -gt "$header" ] || fail "SIG$signal: $file holds no audio"
        [ "$(word "$file" 76)" = $((bytes - header)) ] || fail "SIG$signal: $file declares $(word "$file" 76) data bytes of $((bytes - header))"
        [ "$(word "$file" 4)" = $((bytes - 8)) ] || fail "SIG$signal: $file declares a RIFF size of $(word "$file" 4)"
    done
    [ "$failures" -eq 0 ] || cat "$dir/log"
done
[ "$failures" -eq 0 ]
