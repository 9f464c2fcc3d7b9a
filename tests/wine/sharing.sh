#!/usr/bin/env bash
# Several kqhost.exe processes on one simulated device under wine64, in a
# private wine prefix made for this run, with the simulated-device build of
# the driver registered:
#   - A streams; B starts meanwhile and fails in init with the in-use message
#     (exit 1); A streams on to its end with no reset request and no unit
#     gone, its switches counted after B as before;
#   - a host killed with SIGKILL mid-stream, then a new one: the new one
#     streams at once.
#
# Usage: sharing.sh [WIN64_SIM_BUILD_DIR]   (default build/win64-sim)
# Exit status: 0 passed, 1 failed; a run that cannot happen (no wine64, no
# build) says so and exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/wine-prefix.sh
. "$here/../support/wine-prefix.sh"

sim_arg=${1:-$repo/build/win64-sim}
wine_or_skip "the sharing tests under wine"
build_folder_or_skip "$sim_arg" win64-sim asio-driver/Kqasio64.dll tools/kqhost/kqhost.exe
sim_build=$build_folder
dll="$sim_build/asio-driver/Kqasio64.dll"
kqhost="$sim_build/tools/kqhost/kqhost.exe"

hosts=()
before_prefix_ends() {
    for pid in "${hosts[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
}
private_prefix sharing

# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"

# A host in the background, its output in LOG; its process id in $host_pid
# (the wine loader becomes the program's process, so the id is the host's).
# A host that is to end by itself is killed a minute after its time instead
# of hanging the run (host_pid is then the time limit's process).
start_host() {  # start_host LOG SECONDS [ends-by-itself]
    local limit=()
    [ $# -lt 3 ] || limit=(timeout -s KILL $(($2 + 60)))
    "${limit[@]}" "$WINE64" "$kqhost" --seconds "$2" --allow-loss --scenario 'C:\two-units-48k.kq' >"$1" 2>&1 &
    host_pid=$!
    hosts+=("$host_pid")
}
# The host's switches so far, from its progress line (0 before the first).
switches_in() {
    tr '\r' '\n' <"$1" | sed -n 's/.*buffer switches *\([0-9]*\).*/\1/p' | tail -n 1 | grep . || echo 0
}
# Waits, bounded, until the host in LOG has made more than N switches.
switches_pass() {  # switches_pass LOG N
    local waited=0
    while [ "$(switches_in "$1")" -le "$2" ]; do
        [ "$waited" -lt 600 ] || return 1
        sleep 0.1
        waited=$((waited + 1))
    done
}
# A check that the rest depends on: when it fails, the run ends there
# (check itself returns 0 either way; the count tells).
require() {  # require NAME COMMAND...
    local failed_before=$failed
    check "$@"
    [ "$failed" -eq "$failed_before" ] && return 0
    echo "$passed passed, $failed failed"
    exit 1
}
not_in() { ! grep -q "$1" <<<"$2"; }  # not_in PATTERN TEXT
report_of() { tr '\r' '\n' <"$1" | sed '/^ *[0-9.]* s  position/d; /^ *$/d; s/^/    /'; }

require "wineboot -i creates the prefix" make_prefix
require "the driver is copied into the prefix" cp "$dll" "$prefix/drive_c/windows/system32/Kqasio64.dll"
require "the scenario is copied into the prefix" cp "$repo/scenarios/two-units-48k.kq" "$prefix/drive_c/"
require "regsvr32 of the simulated-device build" wine regsvr32 /s Kqasio64.dll

echo "--- A streams; B starts meanwhile"
a_log="$prefix/a.log"
start_host "$a_log" 10 ends-by-itself
a_pid=$host_pid
require "A streams" switches_pass "$a_log" 20
b_report=$(wine "$kqhost" --seconds 2 --quiet --scenario 'C:\two-units-48k.kq' 2>&1)
b_status=$?
b_report=$(printf '%s\n' "$b_report" | tr -d '\r')
printf '%s\n' "$b_report" | sed 's/^/    B: /'
check "B fails (exit 1)" test "$b_status" -eq 1
check "B is told the device is in use" grep -q "init failed: The device is in use by another program" <<<"$b_report"
after_b=$(switches_in "$a_log")
check "A streams on after B" switches_pass "$a_log" $((after_b + 100))
wait "$a_pid"
a_status=$?
report_of "$a_log" | sed 's/^    /    A: /'
check "A ends by itself (exit 0)" test "$a_status" -eq 0
a_report=$(tr '\r' '\n' <"$a_log")
check "A got no reset request" grep -q "^resets: 0;" <<<"$a_report"
check "A lost no unit" grep -q "unit gone 0," <<<"$a_report"
check "no unit of A dropped out" not_in "dropped out" "$a_report"

echo "--- a host killed mid-stream, then the next"
c_log="$prefix/c.log"
start_host "$c_log" 60
require "the first host streams" switches_pass "$c_log" 20
kill -KILL "$host_pid"
wait "$host_pid" 2>/dev/null
require "and is killed (SIGKILL)" test $? -eq $((128 + 9))
next_report=$(wine "$kqhost" --seconds 2 --allow-loss --quiet --scenario 'C:\two-units-48k.kq' 2>&1)
next_status=$?
next_report=$(printf '%s\n' "$next_report" | tr -d '\r')
printf '%s\n' "$next_report" | sed 's/^/    next: /'
check "the next host streams (exit 0)" test "$next_status" -eq 0
next_switches=$(printf '%s\n' "$next_report" | sed -n 's/^buffer switches: //p')
check "the next host made buffer switches" test "${next_switches:-0}" -gt 100

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
