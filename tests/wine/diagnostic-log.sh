#!/usr/bin/env bash
# The driver's diagnostic log under wine64, in a private wine prefix made for
# this run, with the 64-bit simulated-device build of the driver registered:
#   - without a Kqasio.log in the prefix's profile folder (%USERPROFILE%) a
#     streaming host leaves no such file there;
#   - with an empty one, the same host's session is appended to it: the load
#     line with the host's name, the width and the version, discovery, the
#     host's calls, the first buffer switch, the stop summary and the unload,
#     every line whole;
#   - a second session appends to the same file.
#
# Usage: diagnostic-log.sh [WIN64_SIM_BUILD_DIR]   (default build/win64-sim)
# Exit status: 0 passed, 1 failed; a run that cannot happen (no wine64, no
# build) says so and exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/wine-prefix.sh
. "$here/../support/wine-prefix.sh"

sim_arg=${1:-$repo/build/win64-sim}
wine_or_skip "the diagnostic log's wine tests"
build_folder_or_skip "$sim_arg" win64-sim asio-driver/Kqasio64.dll tools/kqhost/kqhost.exe
sim_build=$build_folder
dll="$sim_build/asio-driver/Kqasio64.dll"
kqhost="$sim_build/tools/kqhost/kqhost.exe"

private_prefix diagnostic-log

# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"

require() {  # require NAME COMMAND...: the rest depends on it
    local failed_before=$failed
    check "$@"
    [ "$failed" -eq "$failed_before" ] && return 0
    echo "$passed passed, $failed failed"
    exit 1
}
# kqhost streams two seconds through the registered driver.
stream() {
    local report
    report=$(wine "$kqhost" --seconds 2 --allow-loss --quiet --scenario 'C:\two-units-48k.kq' 2>&1)
    local status=$?
    printf '%s\n' "$report" | tr -d '\r' | sed 's/^/    kqhost: /'
    return "$status"
}
has_line() { grep -q -- "$1" "$log"; }  # has_line PATTERN
# Every line: date, time to the microsecond, process, thread, width, version.
all_lines_whole() {
    ! grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6} pid [0-9]+ thread [0-9]+ 64-bit [0-9.]+ \| ' "$log"
}
# The events in this order (others may come between them).
in_order() {
    local pattern line=0 found
    for pattern in "$@"; do
        found=$(sed 's/^[^|]*| //' "$log" | tail -n +$((line + 1)) | grep -n -m1 -F -- "$pattern" | cut -d: -f1)
        if [ -z "$found" ]; then
            echo "    not found in order: $pattern"
            return 1
        fi
        line=$((line + found))
    done
}

require "wineboot -i creates the prefix" make_prefix
require "the driver is copied into the prefix" cp "$dll" "$prefix/drive_c/windows/system32/Kqasio64.dll"
require "the scenario is copied into the prefix" cp "$repo/scenarios/two-units-48k.kq" "$prefix/drive_c/"
require "regsvr32 of the simulated-device build" wine regsvr32 /s Kqasio64.dll
profile_w=$(wine cmd /c echo '%USERPROFILE%' 2>/dev/null | tr -d '\r')
profile=$(wine winepath -u "$profile_w" 2>/dev/null | tr -d '\r')
require "the prefix has a profile folder ($profile_w)" test -d "$profile"
log="$profile/Kqasio.log"

echo "--- without Kqasio.log"
check "kqhost.exe streams" stream
check "no Kqasio.log appears" test ! -e "$log"

echo "--- with an empty Kqasio.log"
: >"$log"
check "kqhost.exe streams" stream
sed 's/^/    log: /' "$log" | head -n 40
check "lines were appended" test -s "$log"
check "every line is whole, with time, process, thread, width and version" all_lines_whole
check "the session's lines come in order" in_order \
    'load: driver loaded by process "kqhost.exe"' \
    'unit 0 tried: flag 1, opened' \
    'unit 0 joined: the master' \
    'unit 1 joined: ' \
    'call init(' \
    'call createBuffers(' \
    'first bufferSwitch (to the host) since start' \
    'call start() = ASE_OK' \
    'call stop() = ASE_OK' \
    'stop summary: ' \
    'call disposeBuffers() = ASE_OK' \
    'unload: last driver object released'
first_lines=$(wc -l <"$log")

echo "--- a second session"
check "kqhost.exe streams" stream
check "its lines are appended to the same file" test "$(wc -l <"$log")" -gt $((first_lines + 5))
check "both sessions' loads are there" test "$(grep -c 'load: driver loaded by process' "$log")" -eq 2

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
