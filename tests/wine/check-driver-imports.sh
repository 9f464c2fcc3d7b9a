#!/usr/bin/env bash
# Checks the built driver DLLs from their files: each imports only system
# DLLs (the C and C++ run-time and the thread library are linked in), exports
# exactly the five entry points by name, and carries its version resource.
#
# Usage: check-driver-imports.sh [WIN64_BUILD_DIR [WIN32_BUILD_DIR]]
# The folders default to build/win64 and build/win32 of the presets.
# Exit status: 0 passed, 1 failed; when no DLL could be checked it says so and
# exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

repo=$(cd "$(dirname "$0")/../.." && pwd)
win64_build=${1:-$repo/build/win64}
win32_build=${2:-$repo/build/win32}

# System DLLs a driver DLL may import (compared without letter case).
allowed="kernel32.dll user32.dll advapi32.dll msvcrt.dll winmm.dll ole32.dll oleaut32.dll gdi32.dll shell32.dll ntdll.dll"
exports_expected="DllCanUnloadNow DllEntryPoint DllGetClassObject DllRegisterServer DllUnregisterServer"

passed=0
failed=0
skipped=0
pass() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

check_dll() {  # check_dll DLL OBJDUMP NAME
    local dll=$1 objdump=$2 name=$3
    if ! command -v "$objdump" >/dev/null 2>&1; then
        echo "skip $name: $objdump is not installed"
        skipped=$((skipped + 1))
        return
    fi
    if [ ! -f "$dll" ]; then
        echo "skip $name: $dll is not built"
        skipped=$((skipped + 1))
        return
    fi
    local dump
    dump=$("$objdump" -p "$dll")

    local imports bad=""
    imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for import in $imports; do
        case " $allowed " in
            *" $import "*) ;;
            *) bad="$bad $import" ;;
        esac
    done
    if [ -z "$imports" ]; then
        fail "$name: no import table found"
    elif [ -n "$bad" ]; then
        fail "$name imports non-system DLLs:$bad"
    else
        pass "$name imports only system DLLs: $(echo $imports)"
    fi

    local exported
    exported=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' | sort | tr '\n' ' ')
    if [ "$(echo $exported)" == "$exports_expected" ]; then
        pass "$name exports by name: $exports_expected"
    else
        fail "$name exports '$(echo $exported)', expected '$exports_expected'"
    fi

    local file_name
    file_name=$(basename "$dll")
    if strings -e l "$dll" | grep -qx "$file_name"; then
        pass "$name has a version resource naming $file_name"
    else
        fail "$name has no version resource naming $file_name"
    fi
}

check_dll "$win64_build/asio-driver/Kqasio64.dll" x86_64-w64-mingw32-objdump Kqasio64.dll
check_dll "$win32_build/asio-driver/Kqasio32.dll" i686-w64-mingw32-objdump Kqasio32.dll

echo "$passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
    exit 1
fi
if [ "$passed" -eq 0 ]; then
    echo "SKIP: no driver DLL was checked"
    exit "${KQ_SKIP_STATUS:-0}"
fi
exit 0
