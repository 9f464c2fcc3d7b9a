#!/usr/bin/env bash
# Kqlaunch.dat of the win32 build from its file: a 32-bit Windows GUI
# program (no console window when the driver starts it) that imports only
# system DLLs, so that it runs from the system folder with nothing beside it.
#
#   check-launcher-file.sh WIN32_BUILD
#
# Exit status: 0 passed, 1 failed, 77 when it is not built or objdump is missing.
set -u

launcher=$1/package/launcher/Kqlaunch.dat
objdump=i686-w64-mingw32-objdump
allowed="kernel32.dll user32.dll msvcrt.dll"

if [ ! -f "$launcher" ] || ! command -v "$objdump" >/dev/null; then
    echo "SKIP: no $launcher (build the win32 preset) or no $objdump"
    exit 77
fi
# shellcheck source=../support/shell-checks.sh
. "$(dirname "$0")/../support/shell-checks.sh"

dump=$("$objdump" -p "$launcher")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
only_system() {
    local import
    [ -n "$imports" ] || return 1
    for import in $imports; do
        [[ " $allowed " == *" $import "* ]] || return 1
    done
}
check "a 32-bit program" grep -q '^Magic[[:space:]]*010b[[:space:]]*(PE32)$' <<<"$dump"
check "a Windows GUI program" grep -q '^Subsystem[[:space:]]*0*2[[:space:]]' <<<"$dump"
check "imports only system DLLs: $imports" only_system

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
