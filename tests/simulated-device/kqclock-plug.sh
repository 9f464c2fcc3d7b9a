#!/bin/sh
# kqclock's unplug and replug commands, through their exit statuses and what
# a second kqclock that streams the device hears: its unit event on the
# unplug, its reset event on the replug. Also how kqclock refuses a command
# line or a scenario it cannot use.
# usage: kqclock-plug.sh KQCLOCK SCENARIO_FOLDER
set -u
kqclock=$1
dir=$(mktemp -d) || exit 1
streamer=
cleanup() {
    [ -n "$streamer" ] && kill "$streamer" 2>/dev/null && wait "$streamer" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
# a file of its own: its path names the shared state, apart from other tests
cp "$2/two-units-48k.kq" "$dir/device.kq"
scenario=$dir/device.kq
failures=0

# expect STATUS TEXT COMMAND...: the command exits with STATUS and says TEXT
expect() {
    want=$1 text=$2
    shift 2
    "$@" > "$dir/out" 2>&1
    status=$?
    if [ "$status" -ne "$want" ] || ! grep -q -- "$text" "$dir/out"; then
        echo "FAIL: $* gave exit $status (wanted $want, saying '$text'):"
        cat "$dir/out"
        failures=$((failures + 1))
    fi
}

# waits (bounded) until the streaming kqclock has said TEXT
heard() {
    tries=0
    until grep -q -- "$1" "$dir/streamer.out"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "FAIL: the streaming kqclock never said '$1':"
            cat "$dir/streamer.out"
            failures=$((failures + 1))
            return
        fi
        sleep 0.1
    done
}

expect 2 "takes a unit position from 0 to 3, not '4'" "$kqclock" --scenario "$scenario" --unplug 4
expect 2 "takes a unit position from 0 to 3, not '01'" "$kqclock" --scenario "$scenario" --replug 01
expect 2 "takes a unit position from 0 to 3, not '-1'" "$kqclock" --scenario "$scenario" --unplug -1
expect 2 "--unplug needs a value" "$kqclock" --scenario "$scenario" --unplug
expect 2 "one --unplug or --replug at a time" "$kqclock" --scenario "$scenario" --unplug 0 --replug 0
expect 2 "takes no --unplug" "$kqclock" --scenario "$scenario" --watch --unplug 0
expect 2 "need --scenario FILE or KQ_SIMULATED_DEVICE" env -u KQ_SIMULATED_DEVICE "$kqclock" --unplug 0
expect 2 "the file KQ_SIMULATED_DEVICE names could not be read: .*missing.kq': No such file" \
    env KQ_SIMULATED_DEVICE="$dir/missing.kq" "$kqclock" --seconds 1
expect 2 "the file KQ_SIMULATED_DEVICE names could not be read" \
    env KQ_SIMULATED_DEVICE="$dir/missing.kq" "$kqclock" --unplug 0
expect 1 "no running process shares the device" "$kqclock" --scenario "$scenario" --unplug 1
expect 1 "the scenario has no unit at position 3" "$kqclock" --scenario "$scenario" --unplug 3

"$kqclock" --scenario "$scenario" --seconds 60 > "$dir/streamer.out" 2>&1 &
streamer=$!
heard "unit(s) joined"
expect 1 "unit 1 is already present" "$kqclock" --scenario "$scenario" --replug 1
expect 0 "unit 1 of .* unplugged" "$kqclock" --scenario "$scenario" --unplug 1
heard "unit 1 was unplugged"
expect 1 "unit 1 is already gone" "$kqclock" --scenario "$scenario" --unplug 1
expect 0 "unit 1 of .* plugged in again" env KQ_SIMULATED_DEVICE="$scenario" "$kqclock" --replug 1
heard "the device asked for a reset"

[ "$failures" -eq 0 ]
