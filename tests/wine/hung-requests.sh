#!/usr/bin/env bash
# Requests the kernel driver never completes, under wine64: the
# simulated-device build of Kqasio64.dll, registered in a private prefix,
# driven by kqhost.exe with a scenario whose fault answers one request as
# pending and never completes it (error 997). Each run must end by itself
# within its bound (`timeout`; 124 means it hung), with the answer a failed
# request of that kind has:
#   - GET_UNIT_IDENTITY: discovery finds no device, kqhost says so (exit 1);
#   - STOP_STREAM: the stop returns, played.wav and recorded.wav get their
#     sizes (a data chunk that is not empty);
#   - GET_BUFFER_STATE, ignoring the cancel as well: the polls are given up,
#     the host gets no switch from the notification thread and still ends.
# The driver waits for each request the real limits (2 s, then 1 s after the
# cancel), so these runs take some seconds each.
#
# Usage: hung-requests.sh [WIN64_SIM_BUILD_DIR]   (default build/win64-sim)
# Exit status: 0 passed, 1 failed; a run that cannot happen (no wine64, no
# build) says so and exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/wine-prefix.sh
. "$here/../support/wine-prefix.sh"

wine_or_skip "the hung-request wine tests"
build_folder_or_skip "${1:-$repo/build/win64-sim}" win64-sim asio-driver/Kqasio64.dll tools/kqhost/kqhost.exe
build=$build_folder
private_prefix hung
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"

# A run that has not ended after this many seconds is hung: far beyond the
# requests' limits times the requests a run sends.
bound=120

# scenario NAME FAULT: the two-unit demo device with one fault line, as
# C:\scenarios\NAME.kq in the prefix, its state private to the run.
scenario() {
    mkdir -p "$prefix/drive_c/scenarios"
    sed -e "s/^\[device\]\$/[device]\nshared-state = private\nfault = $2/" \
        "$repo/scenarios/two-units-48k.kq" >"$prefix/drive_c/scenarios/$1.kq"
    printf 'C:\\scenarios\\%s.kq' "$1"
}

# kqhost_run SCENARIO ARGS...: kqhost.exe under the bound; its report in
# $report, its exit status in $status.
kqhost_run() {
    local file=$1
    shift
    KQ_SIMULATED_DEVICE="$file" timeout "$bound" "$WINE64" "$build/tools/kqhost/kqhost.exe" "$@" \
        >"$prefix/kqhost.out" 2>&1
    status=$?
    report=$(tr -d '\r' <"$prefix/kqhost.out")
    printf '%s\n' "$report" | sed 's/^/    kqhost: /'
    echo "    exit status $status"
}
ended() { [ "$status" -ne 124 ] && [ "$status" -lt 128 ]; }

# The size word of a WAV file's data chunk (0 when there is none).
data_size() {
    local offset
    offset=$(grep -obUa 'data' "$1" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || { echo 0; return; }
    od -An -tu4 -j $((offset + 4)) -N4 "$1" | tr -d ' '
}

echo "wine prefix: $prefix"
if ! make_prefix; then
    fail "wineboot -i creates the prefix"
    echo "$passed passed, $failed failed"
    exit 1
fi
cp "$build/asio-driver/Kqasio64.dll" "$prefix/drive_c/windows/system32/Kqasio64.dll"
check "regsvr32 of the simulated-device build" wine regsvr32 /s Kqasio64.dll

echo "--- GET_UNIT_IDENTITY never completes"
kqhost_run "$(scenario identity 'IOCTL_KQWDM_GET_UNIT_IDENTITY always error 997')" --seconds 1 --quiet
check "kqhost.exe ends by itself" ended
check "with no device found (exit 1)" test "$status" -eq 1
check "and says so" grep -q "Can not found a device" <<<"$report"

echo "--- STOP_STREAM never completes"
out_dir="$prefix/drive_c/stop-out"
kqhost_run "$(scenario stop 'IOCTL_KQWDM_STOP_STREAM always error 997')" --seconds 2 --out 'C:\stop-out' \
    --allow-loss --quiet
check "kqhost.exe ends by itself" ended
switches=$(printf '%s\n' "$report" | sed -n 's/^buffer switches: //p')
check "after buffer switches" test "${switches:-0}" -gt 100
for wav in played recorded; do
    check "$wav.wav has its data size" test "$(data_size "$out_dir/$wav.wav")" -gt 0
done

echo "--- GET_BUFFER_STATE never completes, not even after its cancel"
kqhost_run "$(scenario poll 'IOCTL_KQWDM_GET_BUFFER_STATE always error 997 ignore-cancel')" --seconds 2 --quiet
check "kqhost.exe ends by itself" ended
check "having got no switch but the first" grep -q "^buffer switches: 1\$" <<<"$report"

check "regsvr32 /u" wine regsvr32 /u /s Kqasio64.dll
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
