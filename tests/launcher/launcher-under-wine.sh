#!/usr/bin/env bash
# Kqlaunch.dat of the 64-bit build under wine64 + Xvfb (the 32-bit one, as
# the driver starts it, runs under the emulated 32-bit Windows in
# tests/win32/): a first argument other than Kqsetup.exe is refused with a
# message box naming it, even a path to the settings program itself; a
# stand-in Kqsetup.exe is started from the system folder, else the Windows
# folder, never from the launcher's own or the current folder, with the
# arguments after the first; a missing or broken Kqsetup.exe is reported in a
# message box. The exit code tells which.
#
#   bash tests/launcher/launcher-under-wine.sh WIN64_BUILD
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-}" 2>/dev/null && pwd) || { echo "SKIP: no win64 build folder '${1:-}'"; exit 77; }
launcher=$build/package/launcher/Kqlaunch.dat
standin=$build/tools/thiscallhost/standinsettings.exe
for f in "$launcher" "$standin" "$build/tools/kqinspect/kqinspect.exe"; do
  [[ -f $f ]] || { echo "SKIP: $f is not built (build the win64 preset)"; exit 77; }
done
GUI_BUILD_DIR=$build
# shellcheck source=../gui/lib.sh
source "$here/../gui/lib.sh"
gui_available || { echo "SKIP: $GUI_SKIP_REASON"; exit 77; }
# shellcheck source=../support/shell-checks.sh
source "$here/../support/shell-checks.sh"
gui_setup || gui_fail "the GUI harness could not be set up"

windows=$WINEPREFIX/drive_c/windows
own=$WINEPREFIX/drive_c/kq          # the launcher's folder, also the current folder
mkdir -p "$own"
cp "$launcher" "$own/Kqlaunch.dat"
cp "$standin" "$own/Kqsetup.exe"
export KQ_STANDIN_RECORD='C:\kq\record.txt'
record=$own/record.txt
cd "$own" || gui_fail "no folder $own"

box_text=""
# launch EXPECTED_EXIT ARGS...: runs the launcher; when it is to fail, reads
# its message box into box_text and closes it. True when the exit code is
# the expected one.
launch() {
  local expected=$1 box status=0
  shift
  rm -f "$record"
  box_text=""
  gui_run --log launch "$own/Kqlaunch.dat" "$@" || return 1
  if [[ $expected != 0 ]]; then
    box=$(gui_wait_messagebox 60) || return 1
    box_text=$(gui_inspect messagebox-text) || return 1
    gui_key_control "$box" - ENTER >/dev/null || return 1
  fi
  gui_wait_exit "$GUI_LAST_PID" 60 || status=$?
  [[ $status == "$expected" ]] || { echo "    exit code $status, expected $expected"; return 1; }
}
box_says() { [[ $box_text == *"$1"* ]] || { echo "    the box says: $box_text"; return 1; }; }
recorded() {  # recorded EXPECTED: the stand-in's command line, once it has written it
  _gui_poll 60 test -f "$record" && same_text "$(cat "$record")" "$1"
}

echo "--- refused"
cp "$standin" "$windows/system32/Kqsetup.exe"
check "a path to the settings program: exit code 1" launch 1 'C:\windows\system32\Kqsetup.exe' DrvConfig 0
check "the box names what was given" box_says '"C:\\windows\\system32\\Kqsetup.exe"'
check "another program: exit code 1" launch 1 calc.exe
check "the box names it and says what to do" box_says '"calc.exe" and did not.\n\nOpen the driver settings from the Start menu'

echo "--- started"
cp "$standin" "$windows/Kqsetup.exe"
check "Kqsetup.exe in any letter case: exit code 0" launch 0 kqSETUP.exe DrvConfig 0 "two words" 'a"b' ''
check "the system folder's, with the arguments after the first" \
  recorded '"C:\windows\system32\Kqsetup.exe" DrvConfig 0 "two words" "a\"b" ""'
rm "$windows/system32/Kqsetup.exe"
check "without one in the system folder: exit code 0" launch 0 Kqsetup.exe DrvConfig 0
check "the Windows folder's" recorded '"C:\windows\Kqsetup.exe" DrvConfig 0'

echo "--- not found, not started"
rm "$windows/Kqsetup.exe"
check "only in its own and the current folder: exit code 2" launch 2 Kqsetup.exe DrvConfig 0
check "the box names where it looked" box_says 'Looked for:\nC:\\windows\\system32\\Kqsetup.exe\nC:\\windows\\Kqsetup.exe\n\nReinstall'
echo "not a program" >"$windows/system32/Kqsetup.exe"
check "a Kqsetup.exe that is no program: exit code 3" launch 3 Kqsetup.exe DrvConfig 0
check "the box says it could not be started" box_says 'could not be started:\nC:\\windows\\system32\\Kqsetup.exe\n(Windows error'

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
