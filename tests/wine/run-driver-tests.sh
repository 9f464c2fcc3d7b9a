#!/usr/bin/env bash
# The ASIO driver under wine64, in a private wine prefix made for this run:
#   - Kqasio64.dll is copied into the prefix's system folder and registered
#     with regsvr32; `reg query` must show exactly the expected layout, also
#     after a second registration;
#   - the test host finds the driver in HKLM\SOFTWARE\ASIO, creates it through
#     COM and checks its answers without a device;
#   - regsvr32 /u removes the layout and keeps HKLM\SOFTWARE\ASIO;
#   - the path comparison that decides whether a class key is ours
#     (PathCompareCheck.exe, built by the win64 preset): letter case ignored
#     also for files that do not exist, other names told apart;
#   - a class key that names another server path survives registration;
#     ours in another letter case goes with unregistration, ours left
#     without InprocServer32 is written anew;
#   - with a second build folder (the win64-sim preset), the driver built
#     with the simulated device is registered and the host sees a device set.
#
# Usage: run-driver-tests.sh [WIN64_BUILD_DIR [WIN64_SIM_BUILD_DIR]]
# The folders default to build/win64 and build/win64-sim of the presets.
# Exit status: 0 passed, 1 failed; a run that cannot happen (no wine64, no
# build) says so and exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/wine-prefix.sh
. "$here/../support/wine-prefix.sh"

build_arg=${1:-$repo/build/win64}
sim_arg=${2:-$repo/build/win64-sim}
wine_or_skip "the driver's wine tests"
build_folder_or_skip "$build_arg" win64 asio-driver/Kqasio64.dll tools/asiotesthost/asiotesthost.exe
build=$build_folder
sim_build=$(cd "$sim_arg" 2>/dev/null && pwd) || sim_build=""
dll="$build/asio-driver/Kqasio64.dll"
host="$build/tools/asiotesthost/asiotesthost.exe"

private_prefix wine

# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"

class_id='{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}'
class_key="HKEY_CLASSES_ROOT\\CLSID\\$class_id"
list_key='HKEY_LOCAL_MACHINE\SOFTWARE\ASIO'
entry_key="$list_key\\KQ-51 53"

# `reg query KEY /s` without carriage returns and blank lines; empty when the
# key does not exist (reg then prints its complaint on standard output).
query() {
    local out
    out=$(wine reg query "$1" /s 2>/dev/null) || return 0
    printf '%s\n' "$out" | tr -d '\r' | sed '/^[[:space:]]*$/d'
}
key_missing() { ! wine reg query "$1" >/dev/null 2>&1; }
key_exists() { wine_quietly wine reg query "$1"; }
key_without_server() { key_exists "$1" && key_missing "$1\\InprocServer32"; }
# A test program's report indented under the check that runs it.
run_indented() {  # run_indented LABEL COMMAND...
    local label=$1
    shift
    "$@" 2>&1 | sed "s/^/    $label: /"
    return "${PIPESTATUS[0]}"
}
run_host() { run_indented host "$@"; }

expected_class_layout() {
    printf '%s\n' "$class_key" \
        "    (Default)    REG_SZ    KQ-51 53" \
        "$class_key\\InprocServer32" \
        "    (Default)    REG_SZ    C:\\windows\\system32\\Kqasio64.dll" \
        "    ThreadingModel    REG_SZ    Apartment"
}
expected_entry_layout() {
    printf '%s\n' "$entry_key" \
        "    CLSID    REG_SZ    $class_id" \
        "    Description    REG_SZ    KQ-51 53"
}
layout_is_registered() {
    same_text "$(query "$class_key")" "$(expected_class_layout)" &&
        same_text "$(query "$entry_key")" "$(expected_entry_layout)"
}

echo "wine prefix: $prefix"
if ! make_prefix; then
    fail "wineboot -i creates the prefix"
    echo "$passed passed, $failed failed"
    exit 1
fi
system32="$prefix/drive_c/windows/system32"
cp "$dll" "$system32/Kqasio64.dll"

# The comparison that decides whether a class key names this DLL, on Windows
# itself; files that do not exist show a case-blind comparison, which the
# checks of class keys below cannot (wine gives the folders and name of an
# existing file in their on-disk letter case).
path_check="$build/tests/wine/PathCompareCheck.exe"
echo "--- paths compared as the file system compares them"
if [ -f "$path_check" ]; then
    check "PathCompareCheck.exe: letter case ignored, other names told apart" run_indented paths wine "$path_check"
else
    fail "no $path_check (the win64 preset builds it)"
fi

check "regsvr32 Kqasio64.dll" wine regsvr32 /s Kqasio64.dll
check "reg query shows the class key and the ASIO list entry" layout_is_registered
check "a second regsvr32 succeeds" wine regsvr32 /s Kqasio64.dll
check "and leaves the same layout" layout_is_registered

echo "--- test host, no device"
check "the host creates the driver and sees the no-device answers" run_host wine "$host" --expect-no-device

check "regsvr32 /u Kqasio64.dll" wine regsvr32 /u /s Kqasio64.dll
check "the class key is gone" key_missing "$class_key"
check "the list entry is gone" key_missing "$entry_key"
check "HKLM\\SOFTWARE\\ASIO stays" key_exists "$list_key"
check "a second regsvr32 /u succeeds" wine regsvr32 /u /s Kqasio64.dll

other_server='C:\Other\Kqasio64.dll'
wine_quietly wine reg add "$class_key" /ve /d "Other" /f
wine_quietly wine reg add "$class_key\\InprocServer32" /ve /d "$other_server" /f
check "regsvr32 with another server's class key" wine regsvr32 /s Kqasio64.dll
check "leaves that class key alone" same_text "$(query "$class_key\\InprocServer32")" \
    "$(printf '%s\n' "$class_key\\InprocServer32" "    (Default)    REG_SZ    $other_server")"
check "and still writes the list entry" same_text "$(query "$entry_key")" "$(expected_entry_layout)"
wine_quietly wine reg delete "$class_key" /f
wine regsvr32 /u /s Kqasio64.dll

echo "--- our class key in another spelling, and left damaged"
wine regsvr32 /s Kqasio64.dll
wine_quietly wine reg add "$class_key\\InprocServer32" /ve /d 'C:\WINDOWS\SYSTEM32\KQASIO64.DLL' /f
check "our class key names the server in capitals" \
    grep -qF 'C:\WINDOWS\SYSTEM32\KQASIO64.DLL' <<<"$(query "$class_key\\InprocServer32")"
check "regsvr32 /u with our server path in other letter case" wine regsvr32 /u /s Kqasio64.dll
check "removes that class key" key_missing "$class_key"
wine_quietly wine reg add "$class_key" /ve /d "KQ-51 53" /f
check "our class key is left without InprocServer32" key_without_server "$class_key"
check "regsvr32 over our class key left without InprocServer32" wine regsvr32 /s Kqasio64.dll
check "writes it anew" layout_is_registered
wine regsvr32 /u /s Kqasio64.dll

if [ -n "$sim_build" ]; then
    sim_dll="$sim_build/asio-driver/Kqasio64.dll"
    if [ -f "$sim_dll" ]; then
        echo "--- test host, simulated device (two joined units)"
        cp "$sim_dll" "$system32/Kqasio64.dll"
        check "regsvr32 of the simulated-device build" wine regsvr32 /s Kqasio64.dll
        scenario=$(wine_step wine winepath -w "$repo/scenarios/two-units-48k.kq" | tr -d '\r')
        check "the host sees a device set" run_host env KQ_SIMULATED_DEVICE="$scenario" \
            timeout 300 "$WINE64" "$host" --expect-device
        # Every load of the simulated-device build attaches to the shared
        # state; an unload must let go, or the state runs out of room and
        # later loads run private (a note on stderr).
        cycles_report=$(KQ_SIMULATED_DEVICE="$scenario" timeout 300 "$WINE64" "$host" --expect-device \
            --cycles 200 2>&1 | tr -d '\r')
        printf '%s\n' "$cycles_report" | grep -v '^ok' | sed 's/^/    host: /'
        check "200 load/unload cycles keep the state shared" \
            sh -c '! printf "%s\n" "$1" | grep -q -e "cannot share" -e "running users" -e "^FAIL"' _ "$cycles_report"
        kqhost="$sim_build/tools/kqhost/kqhost.exe"
        if [ -f "$kqhost" ]; then
            echo "--- kqhost.exe streams for 3 s through the registered driver"
            out_dir="$prefix/drive_c/kqhost-out"
            mkdir -p "$out_dir"
            report=$(KQ_SIMULATED_DEVICE="$scenario" timeout 120 "$WINE64" "$kqhost" --seconds 3 \
                --out 'C:\kqhost-out' --quiet 2>&1 | tr -d '\r')
            printf '%s\n' "$report" | sed 's/^/    kqhost: /'
            switches=$(printf '%s\n' "$report" | sed -n 's/^buffer switches: //p')
            check "kqhost.exe made buffer switches" test "${switches:-0}" -gt 100
            check "kqhost.exe wrote played.wav and recorded.wav" \
                test -s "$out_dir/played.wav" -a -s "$out_dir/recorded.wav"
        else
            echo "note: no $kqhost; the streaming run is left out"
        fi
        check "regsvr32 /u of the simulated-device build" wine regsvr32 /u /s Kqasio64.dll
    else
        echo "note: no $sim_dll; the simulated-device run is left out"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
