#!/usr/bin/env bash
# The package's registration against both DLLs' own, in the emulated 32-bit
# Windows of scripts/w32env.sh (docs/win32-emulated.md), where the 32-bit
# DLL's regsvr32 runs: regsvr32 of Kqasio64.dll and of Kqasio32.dll (in
# SysWOW64) gives the reference, in both registry views; the package (built
# here from the real builds) installs silently with exactly those keys and
# values, and its uninstall leaves nothing of ours.
#
# Usage: registration-win32.sh [WIN64_DIR WIN32_DIR] (default build/win64 and
# build/win32; folders inside the repository, which is what the environment
# sees). Sets the environment up when it is not cached (as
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
    win64=${1:-build/win64} win32=${2:-build/win32}
    for folder in "$win64" "$win32"; do
        case $folder in
            /* | ../*) echo "FAIL the build folders must lie inside the repository: $folder"; exit 1 ;;
        esac
    done
    pkg_tools_or_skip wixl msiinfo
    pkg_builds_or_skip "$win64" "$win32"
    bash scripts/w32env.sh setup >/dev/null ||
        { echo "FAIL the emulated 32-bit Windows is not available (scripts/w32env.sh check)"; exit 1; }
    mkdir -p build
    out=$(mktemp -d build/package-win32-XXXXXX)
    trap 'rm -rf "$out"' EXIT
    bash scripts/build-package.sh --out "$out/package.msi" "$win64" "$win32" >/dev/null ||
        { echo "FAIL the package is built"; exit 1; }
    KQ_W32ENV_SCRATCH=1 bash scripts/w32env.sh exec bash tests/package/registration-win32.sh --inside "$out" \
        "$win64" "$win32"
    exit
fi

# ---- inside the environment: one wine session, the repository as the
# current folder.
out=$2 win64=$3 win32=$4
# shellcheck source=../support/wine-output.sh
. tests/support/wine-output.sh
prefix=$WINEPREFIX
wine() { timeout 300 /usr/lib/wine/wine64 "$@"; }
pkg_wine_setup
cp "$out/package.msi" "$pkg_dir/"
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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
