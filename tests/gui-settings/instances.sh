#!/usr/bin/env bash
# Only one Kqsetup.exe runs: a second copy brings the first copy's dialog (the
# settings dialog or the no-device dialog) to the front and ends without a
# window of its own. The first window in the window list whose title begins
# with the program's title is the one brought forward, even another program's.
# The command line changes nothing. Under wine64 + Xvfb.
#
#   bash tests/gui-settings/instances.sh WIN64_SIM_BUILD
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SETTINGS_SIM_BUILD=${1:-}
# shellcheck source=settings-lib.sh
source "$(dirname "$0")/settings-lib.sh"
settings_setup

TITLE=$(title_in English)
NOTEPAD=$WINEPREFIX/drive_c/windows/notepad.exe
[[ -f $NOTEPAD ]] || settings_skip "needs Wine's notepad.exe in the prefix ($NOTEPAD)"
OTHER_TITLE="Untitled - Notepad"
# A document whose name begins with the program's title.
LOOKALIKE_FILE="$TITLE.txt"
LOOKALIKE_TITLE="$LOOKALIKE_FILE - Notepad"

STANDARD=$(scenario_file standard <"$SETTINGS_REPO/scenarios/two-units-44k-level5.kq") ||
  gui_fail "the scenario file could not be written"
NO_DEVICE=$(scenario_file no-device <<<'[device]') || gui_fail "the scenario file could not be written"

hwnd_of() { gui_inspect list | awk -F '\t' -v t="$1" '$2 == t { print $1; exit }'; }
foreground_hwnd() { gui_inspect foreground 2>/dev/null | cut -f1; }
is_foreground() { [[ $(foreground_hwnd) == "$1" ]]; }

# start_other FILE TITLE: Notepad (with FILE, or none) as another program's window.
start_other() {
  if [[ -n $1 ]]; then
    gui_run "$NOTEPAD" "C:\\$1" || return 1
  else
    gui_run "$NOTEPAD" || return 1
  fi
  window_handle "$2" >/dev/null
}

# second_copy NAME EXPECTED_HWND [ARGS...]: starts a second copy, which must
# end, leave one window with the title, and bring EXPECTED_HWND to the front.
second_copy() {
  local name=$1 expected=$2 pid
  shift 2
  start_kqsetup "$STANDARD" --beside "$@" || { fail "$name: the second copy does not start"; return; }
  pid=$KQSETUP_PID
  expect_ended "$name: the second copy" "$pid"
  if poll "$SETTINGS_WAIT" is_foreground "$expected"; then
    pass "$name: $expected is brought to the front"
  else
    fail "$name: the foreground window is $(foreground_hwnd), expected $expected"
  fi
  expect "$name: one window with the title" "$(visible_windows_titled "$TITLE")" 1
}

echo "== a second copy while the first shows its settings"
start_kqsetup "$STANDARD" DrvConfig 0 || gui_fail "the first copy does not start"
first_pid=$KQSETUP_PID
window_handle "$TITLE" >/dev/null || gui_fail "the first copy shows no settings dialog (started with DrvConfig 0)"
pass "the first copy shows its settings dialog (started with DrvConfig 0)"
first=$(hwnd_of "$TITLE")
start_other "" "$OTHER_TITLE" || gui_fail "Notepad does not start"
other=$(hwnd_of "$OTHER_TITLE")
gui_inspect activate "$OTHER_TITLE" >/dev/null
expect "another program is in front" "$(foreground_hwnd)" "$other"
second_copy "plain" "$first"
gui_inspect activate "$OTHER_TITLE" >/dev/null
second_copy "with DrvConfig 0" "$first" DrvConfig 0

echo "== another program's window whose title begins with the program's title"
: >"$(drive_c "$LOOKALIKE_FILE")"
start_other "$LOOKALIKE_FILE" "$LOOKALIKE_TITLE" || gui_fail "Notepad does not open $LOOKALIKE_FILE"
lookalike=$(hwnd_of "$LOOKALIKE_TITLE")
# Window order, top first: Notepad (untitled), the look-alike, the settings dialog.
gui_inspect activate "$TITLE" >/dev/null
gui_inspect activate "$LOOKALIKE_TITLE" >/dev/null
gui_inspect activate "$OTHER_TITLE" >/dev/null
second_copy "look-alike above the dialog" "$lookalike"
close_by "the look-alike closes" "$LOOKALIKE_TITLE" gui_key_control "$LOOKALIKE_TITLE" - ALT+F4
expect_ok "the look-alike has gone" gui_wait_gone "$LOOKALIKE_TITLE" "$SETTINGS_WAIT"

close_by "the first copy closes with Cancel" "$TITLE" click "$TITLE" 2
expect_ended "the first copy" "$first_pid"

echo "== a second copy while the first shows the no-device dialog"
start_kqsetup "$NO_DEVICE" || gui_fail "the first copy does not start"
first_pid=$KQSETUP_PID
window_handle "$TITLE" >/dev/null || gui_fail "the first copy shows no no-device dialog"
first=$(hwnd_of "$TITLE")
gui_inspect activate "$OTHER_TITLE" >/dev/null
second_copy "no-device dialog" "$first"
expect_field "the window in front is the no-device dialog" "$(dump "$TITLE")" 1043 text \
  "$(string_text English IDS_MSG_NODEV)"
close_by "the no-device dialog closes with OK" "$TITLE" click "$TITLE" 1
expect_ended "the first copy" "$first_pid"

echo "== the next copy after the first has ended is a first copy again"
start_kqsetup "$STANDARD" || gui_fail "the program does not start"
if window_handle "$TITLE" >/dev/null; then pass "the settings dialog opens"; else fail "no settings dialog"; fi
close_by "Cancel" "$TITLE" click "$TITLE" 2
expect_ended "the copy"

settings_finish
