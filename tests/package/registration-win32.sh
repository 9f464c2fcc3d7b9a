#!/usr/bin/env bash
# The package's registration against both DLLs' own, in the emulated 32-bit
# Windows of scripts/w32env.sh (docs/win32-emulated.md), where the 32-bit
# DLL's regsvr32 runs: regsvr32 of Kqasio64.dll and of Kqasio32.dll (in
# SysWOW64) gives the reference, in both registry views; the package (built
# here from the real builds) installs silently with exactly those keys and
# values, and its uninstall leaves nothing of ours. Then the simulated-device
# package (built here from the simulated-device builds) installs, and 32-bit
# hosts use it as on a user's machine: thiscallhost.exe finds Kqasio32.dll
# through the 32-bit ASIO list and streams a loopback; asiotesthost.exe's
# controlPanel starts, through the installed Kqlaunch.dat, the installed
# 64-bit Kqsetup.exe, whose window (no device: the no-device dialog) appears
# and whose process runs from the 64-bit system folder.
#
# Usage: registration-win32.sh [WIN64_DIR WIN32_DIR [WIN64_SIM_DIR
# WIN32_SIM_DIR]] (default build/win64, build/win32, build/win64-sim and
# build/win32-sim; folders inside the repository, which is what the
# environment sees). Sets the environment up when it is not cached (as
# tests/win32/run-win32-tests.sh does). Exit status: 0 passed, 1 failed, 77
# skipped (without wixl and msitools; with CI=true that fails).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"
# shellcheck source=package-lib.sh
. "$here/package-lib.sh"

if [ "${1:-}" != --inside ]; then
    cd "$repo" || exit 1
    win64=${1:-build/win64} win32=${2:-build/win32} sim64=${3:-build/win64-sim} sim32=${4:-build/win32-sim}
    for folder in "$win64" "$win32" "$sim64" "$sim32"; do
        case $folder in
            /* | ../*) echo "FAIL the build folders must lie inside the repository: $folder"; exit 1 ;;
        esac
    done
    pkg_tools_or_skip wixl msiinfo
    pkg_builds_or_skip "$win64" "$win32" "$sim64" "$sim32"
    bash scripts/w32env.sh setup >/dev/null ||
        { echo "FAIL the emulated 32-bit Windows is not available (scripts/w32env.sh check)"; exit 1; }
    mkdir -p build
    out=$(mktemp -d build/package-win32-XXXXXX)
    trap 'rm -rf "$out"' EXIT
    bash scripts/build-package.sh --out "$out/package.msi" "$win64" "$win32" >/dev/null ||
        { echo "FAIL the package is built"; exit 1; }
    bash scripts/build-package.sh --out "$out/sim.msi" "$sim64" "$sim32" >/dev/null ||
        { echo "FAIL the simulated-device package is built"; exit 1; }
    KQ_W32ENV_SCRATCH=1 bash scripts/w32env.sh exec bash tests/package/registration-win32.sh --inside "$out" \
        "$win64" "$win32" "$sim64" "$sim32"
    exit
fi

# ---- inside the environment: one wine session, the repository as the
# current folder.
out=$2 win64=$3 win32=$4 sim64=$5 sim32=$6
# shellcheck source=../support/wine-output.sh
. tests/support/wine-output.sh
prefix=$WINEPREFIX
wine() { timeout 300 /usr/lib/wine/wine64 "$@"; }
pkg_wine_setup
cp "$out/package.msi" "$out/sim.msi" "$pkg_dir/"
windows=$prefix/drive_c/windows

echo "--- regsvr32 of each DLL: the reference"
cp "$win64/asio-driver/Kqasio64.dll" "$windows/system32/"
cp "$win32/asio-driver/Kqasio32.dll" "$windows/syswow64/"
check "regsvr32 Kqasio64.dll" wine_quietly wine regsvr32 /s 'C:\windows\system32\Kqasio64.dll'
check "regsvr32 Kqasio32.dll (32-bit)" wine_quietly wine regsvr32 /s 'C:\windows\syswow64\Kqasio32.dll'
pkg_dump "$pkg_dir/regsvr32.txt"
reference=$(pkg_registration "$pkg_dir/regsvr32.txt")
printf '%s\n' "$reference" | grep -i 'InprocServer32: @=' | sed 's/^/    /'
check "both wrote a class key with its server and a list entry" \
    test "$(grep -c -e 'InprocServer32: @=' -e '"CLSID"=' <<<"$reference")" -eq 4
check "regsvr32 /u of both" wine_quietly wine regsvr32 /u /s 'C:\windows\system32\Kqasio64.dll' &&
    wine_quietly wine regsvr32 /u /s 'C:\windows\syswow64\Kqasio32.dll'
rm -f "$windows/system32/Kqasio64.dll" "$windows/syswow64/Kqasio32.dll"

echo "--- the package"
check "msiexec /i exits with 0" pkg_msiexec 0 install /i 'C:\kqtest\package.msi'
pkg_dump "$pkg_dir/installed.txt"
check "its registration in both views is what the DLLs write" \
    pkg_same "$(pkg_registration "$pkg_dir/installed.txt")" "$reference"
check "msiexec /x exits with 0" pkg_msiexec 0 uninstall /x 'C:\kqtest\package.msi'
pkg_dump "$pkg_dir/removed.txt"
check "nothing of ours is left in the registry" pkg_same "$(pkg_ours_in_dump "$pkg_dir/removed.txt")" ""

echo "--- the simulated-device package, used by 32-bit hosts"
check "msiexec /i exits with 0" pkg_msiexec 0 install-sim /i 'C:\kqtest\sim.msi'
loopback() {
    KQ_SIMULATED_DEVICE=$(wine winepath -w tests/win32/scenarios/loopback-1unit-16bit.kq | tr -d '\r') \
        wine "$sim32/tools/thiscallhost/thiscallhost.exe" --expect-module Kqasio32.dll --expect-device --loopback 1
}
check "thiscallhost.exe (32-bit) finds Kqasio32.dll through the 32-bit list and streams a loopback" \
    indented host32 loopback
# The settings program's process: its id and command line (wine shows a
# program's Windows command line as its process's), empty when none runs.
settings_process() {
    local cmdline
    for cmdline in /proc/[0-9]*/cmdline; do
        grep -a -q -i -E '^[^[:space:]]*kqsetup\.exe' "$cmdline" 2>/dev/null || continue
        echo "$(basename "$(dirname "$cmdline")") $(tr '\0' ' ' <"$cmdline")"
        return
    done
}
inspect() { wine "$sim64/tools/kqinspect/kqinspect.exe" "$@" 2>&1 | tr -d '\r'; }
settings_window_from_control_panel() {
    # The settings program outlives the host: the host's report goes through
    # a file, not a pipe the program would keep open. A driver that cannot
    # start it shows a message box, which is read and closed.
    local status=0 line host box
    wine "$sim32/tools/asiotesthost/asiotesthost.exe" --expect-no-device --control-panel >"$pkg_dir/host.txt" 2>&1 &
    host=$!
    if ! inspect wait "$PKG_SETTINGS_TITLE" 60000 >/dev/null; then
        box=$(inspect messagebox 0)
        echo "    no window \"$PKG_SETTINGS_TITLE\"; a message box: ${box:-none}"
        [ -z "$box" ] || inspect click "hwnd=${box%%$'\t'*}" 1 --message >/dev/null
        status=1
    fi
    wait "$host" || status=1
    tr -d '\r' <"$pkg_dir/host.txt" | sed 's/^/    host32: /'
    line=$(settings_process)
    echo "    the settings program's process: $line"
    inspect click "$PKG_SETTINGS_TITLE" 1 --message >/dev/null
    inspect wait-gone "$PKG_SETTINGS_TITLE" 60000 >/dev/null || { echo "    its window stays"; status=1; }
    line=$(sed 's/ *$//' <<<"${line#* }")
    [[ ${line,,} == 'c:\windows\system32\kqsetup.exe drvconfig 0' ]] || status=1
    return "$status"
}
check "asiotesthost.exe's controlPanel starts the installed Kqsetup.exe through the installed Kqlaunch.dat" \
    settings_window_from_control_panel
left=$(settings_process)
[ -z "$left" ] || { echo "    (still running, ended: $left)"; kill "${left%% *}"; }

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
