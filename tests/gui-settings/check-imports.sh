#!/usr/bin/env bash
# Checks Kqsetup.exe from its file, in the win64 build (the deliverable) and
# the win64-sim build: it imports only system DLLs (the C and C++ run-time and
# the thread library are linked in), is a Windows GUI program, and carries its
# manifest (common controls version 6) and version resource.
#
#   bash tests/gui-settings/check-imports.sh [WIN64_SIM_BUILD [WIN64_BUILD]]
#
# Exit status: 0 passed, 1 failed, 77 when no program could be checked.
set -u

repo=$(cd "$(dirname "$0")/../.." && pwd)
sim_build=${1:-$repo/build/win64-sim}
win64_build=${2:-$repo/build/win64}
objdump=x86_64-w64-mingw32-objdump
exe_in_build=settings-program/win32/Kqsetup.exe

# System DLLs the program may import (compared without letter case).
allowed="kernel32.dll user32.dll gdi32.dll advapi32.dll comctl32.dll shell32.dll ole32.dll msvcrt.dll winmm.dll ntdll.dll"

passed=0
failed=0
pass() { echo "  ok   $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL $1"; failed=$((failed + 1)); }

check_exe() {  # check_exe EXE NAME
  local exe=$1 name=$2 dump imports import bad=""
  if [[ ! -f $exe ]]; then
    echo "  (not checked: $name, no $exe)"
    return
  fi
  dump=$("$objdump" -p "$exe")
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
  for import in $imports; do
    [[ " $allowed " == *" $import "* ]] || bad+=" $import"
  done
  if [[ -z $imports ]]; then
    fail "$name: no import table found"
  elif [[ -n $bad ]]; then
    fail "$name imports non-system DLLs:$bad"
  else
    pass "$name imports only system DLLs: $(echo $imports)"
  fi
  if grep -q '^Subsystem[[:space:]]*0*2[[:space:]]' <<<"$dump"; then
    pass "$name is a Windows GUI program"
  else
    fail "$name is not a Windows GUI program: $(grep '^Subsystem' <<<"$dump")"
  fi
  if strings "$exe" | grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'; then
    pass "$name carries the manifest asking for common controls 6"
  else
    fail "$name carries no manifest asking for common controls 6"
  fi
  if strings -e l "$exe" | grep -qx 'Kqsetup.exe'; then
    pass "$name has a version resource naming Kqsetup.exe"
  else
    fail "$name has no version resource naming Kqsetup.exe"
  fi
}

if ! command -v "$objdump" >/dev/null 2>&1; then
  echo "SKIP: $objdump is not installed"
  exit 77
fi
check_exe "$win64_build/$exe_in_build" "Kqsetup.exe (win64)"
check_exe "$sim_build/$exe_in_build" "Kqsetup.exe (win64-sim)"
echo "$passed passed, $failed failed"
((failed == 0)) || exit 1
if ((passed == 0)); then
  echo "SKIP: no Kqsetup.exe was checked (build the win64 or win64-sim preset)"
  exit 77
fi
exit 0
