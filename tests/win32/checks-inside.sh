#!/usr/bin/env bash
# The 32-bit driver's checks, run inside the emulated 32-bit Windows by
# run-win32-tests.sh (scripts/w32env.sh exec, on a throw-away copy of the wine
# prefix, with the repository as the current folder). Everything runs in one
# wine session: every start of a 32-bit program costs seconds under
# emulation, 64-bit programs run natively.
#
#   - regsvr32 of Kqasio32.dll: the exact layout in the 32-bit registry view,
#     the 64-bit view untouched; a 64-bit host does not find the class; with
#     Kqasio64.dll registered beside it each host kind creates its own DLL;
#     regsvr32 /u removes the 32-bit layout only;
#   - the explicit-convention host (thiscallhost.exe, 32-bit): the no-device
#     answers; controlPanel without a launcher, with one that is no program,
#     and through the 32-bit Kqlaunch.dat, which starts a stand-in 64-bit
#     Kqsetup.exe from the 64-bit system folder; the launcher refusing
#     another program;
#   - with the simulated device: every method and a loopback stream, bit for
#     bit, for 2-, 3- and 4-byte samples on one, four and two units; the
#     32-bit answers must equal the 64-bit build's;
#   - kqhost.exe (32-bit) streams for 3 s through the registered driver, with
#     the driver's diagnostic log on: the session's lines, marked 32-bit.
#
# Usage: checks-inside.sh WIN32 WIN32_SIM WIN64 WIN64_SIM (build folders,
# relative to the current folder).
set -u

win32=$1 win32_sim=$2 win64=$3 win64_sim=$4
wine=/usr/lib/wine/wine64
windows="$WINEPREFIX/drive_c/windows"
system64="$windows/system32"
system32="$windows/syswow64"
here=tests/win32

# shellcheck source=../support/shell-checks.sh
. tests/support/shell-checks.sh
# shellcheck source=../support/wine-output.sh
. tests/support/wine-output.sh
w() { timeout 600 "$wine" "$@"; }
windows_path() { wine_step w winepath -w "$1" | tr -d '\r'; }

class_id='{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}'
class_key="HKEY_CLASSES_ROOT\\CLSID\\$class_id"
entry_name='KQ-51 53'
list32='HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\ASIO'
list64='HKEY_LOCAL_MACHINE\SOFTWARE\ASIO'
launcher_line='Kqlaunch.dat Kqsetup.exe DrvConfig 0'

# `reg query KEY /s [VIEW]` without carriage returns and blank lines; empty
# when the key does not exist.
query() {
    local out
    out=$(w reg query "$@" /s 2>/dev/null) || return 0
    printf '%s\n' "$out" | tr -d '\r' | sed '/^[[:space:]]*$/d'
}
key_missing() { [ -z "$(query "$@")" ]; }
class_layout() {  # class_layout DLL
    printf '%s\n' "$class_key" \
        "    (Default)    REG_SZ    $entry_name" \
        "$class_key\\InprocServer32" \
        "    (Default)    REG_SZ    C:\\windows\\system32\\$1" \
        "    ThreadingModel    REG_SZ    Apartment"
}
entry_layout() {  # entry_layout LIST_KEY
    printf '%s\n' "$1\\$entry_name" \
        "    CLSID    REG_SZ    $class_id" \
        "    Description    REG_SZ    $entry_name"
}
layout32_registered() {
    same_text "$(query "$class_key" /reg:32)" "$(class_layout Kqasio32.dll)" &&
        same_text "$(query "$list32\\$entry_name")" "$(entry_layout "$list32")"
}
layout64_registered() {
    same_text "$(query "$class_key" /reg:64)" "$(class_layout Kqasio64.dll)" &&
        same_text "$(query "$list64\\$entry_name" /reg:64)" "$(entry_layout "$list64")"
}

host32="$win32/tools/thiscallhost/thiscallhost.exe"
host64="$win64_sim/tools/thiscallhost/thiscallhost.exe"
launcher="$win32/package/launcher/Kqlaunch.dat"
standin="$win64_sim/tools/thiscallhost/standinsettings.exe"
inspect="$win64/tools/kqinspect/kqinspect.exe"
for f in "$win32/asio-driver/Kqasio32.dll" "$win32_sim/asio-driver/Kqasio32.dll" "$win64/asio-driver/Kqasio64.dll" \
    "$win64_sim/asio-driver/Kqasio64.dll" "$host32" "$host64" "$launcher" "$standin" "$inspect" \
    "$win32_sim/tools/kqhost/kqhost.exe"; do
    [ -f "$f" ] || { fail "built: $f"; echo "$passed passed, $failed failed"; exit 1; }
done

echo "--- regsvr32 in the 32-bit registry view"
cp "$win32/asio-driver/Kqasio32.dll" "$system32/Kqasio32.dll"
check "regsvr32 Kqasio32.dll" w regsvr32 /s 'C:\windows\syswow64\Kqasio32.dll'
check "the class key and the list entry in the 32-bit view" layout32_registered
check "no class key in the 64-bit view" key_missing "$class_key" /reg:64
check "no ASIO list in the 64-bit view" key_missing "$list64" /reg:64
check "a 64-bit host does not find the 32-bit driver" indented host64 w "$host64" --expect-unregistered

echo "--- Kqasio64.dll registered beside it"
cp "$win64/asio-driver/Kqasio64.dll" "$system64/Kqasio64.dll"
check "regsvr32 Kqasio64.dll" w regsvr32 /s Kqasio64.dll
check "the 64-bit view holds the 64-bit layout" layout64_registered
check "the 32-bit view is unchanged" layout32_registered
check "the 64-bit host creates Kqasio64.dll" \
    indented host64 w "$host64" --expect-module Kqasio64.dll --expect-no-device
check "the 32-bit host creates Kqasio32.dll and sees the no-device answers" \
    indented host32 w "$host32" --expect-module Kqasio32.dll --expect-no-device

echo "--- controlPanel of the 32-bit build, through the launcher"
# The host runs from a folder of its own, which is also its current folder,
# with a launcher and a settings program there: none of them may be started.
# The launcher starts the 64-bit settings program (a stand-in that records its
# command line) from the 64-bit system folder, which a 32-bit process reaches
# through Sysnative; the Kqsetup.exe in the 32-bit system folder, where a
# 32-bit process's system folder leads, is no program.
host_dir="$WINEPREFIX/drive_c/kqhost32"
record='C:\kqsetup-record.txt'
settings_line='"C:\windows\System32\Kqsetup.exe" DrvConfig 0'
mkdir -p "$host_dir"
cp "$host32" "$host_dir/thiscallhost.exe"
cp "$launcher" "$host_dir/Kqlaunch.dat"
cp "$standin" "$host_dir/Kqsetup.exe"
echo "not a program" > "$system32/Kqsetup.exe"
# A launcher may outlive the host (waiting in a message box when it cannot
# start the settings program): the host's report goes through a file, not a
# pipe the launcher would keep open, and a box left open is shown and closed.
control_panel() {
    local out="$host_dir/report.txt" status=0
    (cd "$host_dir" && w 'C:\kqhost32\thiscallhost.exe' "$@") >"$out" 2>&1 || status=$?
    tr -d '\r' <"$out" | sed 's/^/    host32: /'
    return "$status"
}
no_box_left() {
    local box
    box=$(w "$inspect" messagebox 0 2>/dev/null | tr -d '\r')
    [ -z "$box" ] && return 0
    echo "    left open: $box"
    w "$inspect" click "hwnd=${box%%$'\t'*}" 1 --message >/dev/null
    return 1
}
settings_started() {
    local status=0
    control_panel --control-panel-record "$record" --launched-as "$settings_line" || status=1
    no_box_left || status=1
    return "$status"
}
check "no launcher in the trusted folders: a message box with the command line" \
    control_panel --control-panel-message "$launcher_line"
echo "not a program" > "$windows/Kqlaunch.dat"
check "a launcher that does not start: a message box with the quoted command line" \
    control_panel --control-panel-message "\"C:\\windows\\Kqlaunch.dat\" Kqsetup.exe DrvConfig 0"
cp "$launcher" "$windows/Kqlaunch.dat"
cp "$standin" "$system64/Kqsetup.exe"
check "launcher in the Windows folder: it starts the 64-bit Kqsetup.exe (not the 32-bit system folder's)" \
    settings_started
# Only the driver's folder holds a launcher that works.
echo "not a program" > "$windows/Kqlaunch.dat"
cp "$launcher" "$system32/Kqlaunch.dat"
check "launcher in the driver's folder: that one first" settings_started

# launcher_refuses FIRST_ARGUMENT: the 32-bit launcher started with it shows
# a message box naming it (read and closed by the 64-bit kqinspect) and ends
# with exit code 1.
launcher_refuses() {
    local pid box status
    w 'C:\windows\syswow64\Kqlaunch.dat' "$1" DrvConfig 0 >/dev/null 2>&1 &
    pid=$!
    box=$(w "$inspect" messagebox 120000 | tr -d '\r')
    [ -n "$box" ] && w "$inspect" click "hwnd=${box%%$'\t'*}" 1 --message >/dev/null
    wait "$pid"
    status=$?
    echo "    box: $box"
    echo "    exit code: $status"
    # kqinspect escapes backslashes.
    [[ $box == *"asked to start \"${1//\\/\\\\}\" and did not"* ]] && [ "$status" -eq 1 ]
}
check "the launcher refuses to start a path to the settings program" launcher_refuses 'C:\windows\System32\Kqsetup.exe'

echo "--- simulated device: every method and a loopback stream, 32-bit against 64-bit"
# Same file names and class keys: the simulated-device builds take the
# registered DLLs' places.
cp "$win32_sim/asio-driver/Kqasio32.dll" "$system32/Kqasio32.dll"
cp "$win64_sim/asio-driver/Kqasio64.dll" "$system64/Kqasio64.dll"
for case in "loopback-1unit-16bit 1" "loopback-4units-24bit 4" "loopback-2units-32bit 2"; do
    set -- $case
    scenario=$(windows_path "$here/scenarios/$1.kq")
    out32=$(KQ_SIMULATED_DEVICE="$scenario" w "$host32" --expect-device --loopback "$2" 2>&1 | tr -d '\r')
    status32=$?
    printf '%s\n' "$out32" | sed 's/^/    host32: /'
    out64=$(KQ_SIMULATED_DEVICE="$scenario" w "$host64" --expect-device 2>&1 | tr -d '\r')
    status64=$?
    check "$1: the 32-bit host's checks" test "$status32" -eq 0
    check "$1: the 64-bit host's checks" test "$status64" -eq 0
    check "$1: the 32-bit build answers as the 64-bit build" same_text \
        "$(printf '%s\n' "$out32" | grep '^answer:')" "$(printf '%s\n' "$out64" | grep '^answer:')"
done

echo "--- kqhost.exe (32-bit) streams for 3 s through the registered driver, its log on"
out_dir="$WINEPREFIX/drive_c/kqhost-out"
mkdir -p "$out_dir"
# The driver's diagnostic log is on while Kqasio.log exists in the profile folder.
profile=$(w winepath -u "$(w cmd /c echo '%USERPROFILE%' 2>/dev/null | tr -d '\r')" 2>/dev/null | tr -d '\r')
log="$profile/Kqasio.log"
check "the prefix has a profile folder for the log ($profile)" test -d "$profile"
: >"$log"
# Every line the 32-bit build's: time to the microsecond, process, thread,
# "32-bit", version; the session from load to unload.
log32_whole() {
    [ -s "$log" ] || { echo "    the log is empty"; return 1; }
    sed 's/^/    log: /' "$log" | head -n 12
    ! grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{6} pid [0-9]+ thread [0-9]+ 32-bit [0-9.]+ \| ' "$log" &&
        grep -q -F '| load: driver loaded by process "kqhost.exe"' "$log" &&
        grep -q -F '| stop summary: ' "$log" && grep -q -F '| unload: last driver object released' "$log"
}
scenario=$(windows_path scenarios/two-units-48k.kq)
# Halves an emulated machine misses are the machine's: --allow-loss keeps exit
# status 0 for a run that streamed and wrote its files (the report still
# counts every missed half); lost output or a failed run is still non-zero.
# pipefail: the status is kqhost's, not tr's.
report=$(set -o pipefail; KQ_SIMULATED_DEVICE="$scenario" w "$win32_sim/tools/kqhost/kqhost.exe" --seconds 3 \
    --out 'C:\kqhost-out' --quiet --allow-loss 2>&1 | tr -d '\r')
kqhost_status=$?
printf '%s\n' "$report" | sed 's/^/    kqhost: /'
switches=$(printf '%s\n' "$report" | sed -n 's/^buffer switches: //p')
check "kqhost.exe ends its run with exit status 0" test "$kqhost_status" -eq 0
check "kqhost.exe made buffer switches" test "${switches:-0}" -gt 100
check "kqhost.exe wrote played.wav and recorded.wav" test -s "$out_dir/played.wav" -a -s "$out_dir/recorded.wav"
check "the 32-bit driver logged the session, every line whole and marked 32-bit" log32_whole

echo "--- regsvr32 /u Kqasio32.dll"
check "regsvr32 /u Kqasio32.dll" w regsvr32 /u /s 'C:\windows\syswow64\Kqasio32.dll'
check "the 32-bit class key is gone" key_missing "$class_key" /reg:32
check "the 32-bit list entry is gone" key_missing "$list32\\$entry_name"
check "the 32-bit ASIO list stays" wine_quietly w reg query "$list32"
check "the 64-bit layout is untouched" layout64_registered

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
