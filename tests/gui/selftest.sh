#!/usr/bin/env bash
# Self-test of the GUI harness (lib.sh + kqinspect): shows the settings
# program's dialog templates with tools/dialogpreview under wine64 + Xvfb,
# reads them back, drives them with keys and clicks, and takes screenshots.
#
#   bash tests/gui/selftest.sh [WIN64_BUILD_DIR]
#
# WIN64_BUILD_DIR (or GUI_BUILD_DIR) holds tools/kqinspect/kqinspect.exe and
# tools/dialogpreview/dialogpreview.exe (default build/win64). Screenshots go
# to GUI_ARTIFACTS (default artifacts/gui/selftest). Prints "SKIP: ..." and
# exits 0 when wine64 or Xvfb is missing.
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
gui_skip_unless_available
if [[ -n ${1:-} ]]; then
  [[ -d $1 ]] || gui_fail "build folder $1 does not exist"
  GUI_BUILD_DIR=$(cd "$1" && pwd)
fi

KQINSPECT=$GUI_BUILD_DIR/tools/kqinspect/kqinspect.exe
PREVIEW=$GUI_BUILD_DIR/tools/dialogpreview/dialogpreview.exe
for exe in "$KQINSPECT" "$PREVIEW"; do
  [[ -f $exe ]] || gui_fail "$exe is not built (cmake --build <win64 build> --target kqinspect dialogpreview)"
done

STRINGS=$GUI_REPO/settings-program/resources/strings
MODEL="KQ-51 53"
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "  ok   $1"; }
fail() { failed=$((failed + 1)); echo "  FAIL $1" >&2; }

# expect NAME ACTUAL EXPECTED
expect() {
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: got [$2], expected [$3]"; fi
}

# expect_ok NAME COMMAND...: the command succeeds.
expect_ok() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name: '$*' failed"; fi
}

# string_text LANGUAGE IDS_NAME: the text of the string table file, escaped as
# kqinspect escapes (the files' own escapes, \s aside), __MODEL__ replaced.
string_text() {
  awk -F '\t' -v id="$2" '$1 == id { print $2; exit }' "$STRINGS/$1.txt" | sed "s/__MODEL__/$MODEL/g; s/\\\\s/ /g"
}

# Checks that the dump has control ID with COLUMN = VALUE.
expect_field() {
  local dump=$1 id=$2 column=$3 value=$4 actual
  actual=$(gui_field "$dump" "$id" "$column") || { fail "control $id: no such control or column $column"; return; }
  expect "control $id $column" "$actual" "$value"
}

echo "== set-up"
started=$SECONDS
gui_setup || gui_fail "gui_setup failed"
echo "   set-up took $((SECONDS - started))s"

TITLE_EN=$(string_text English IDS_STR_TITLE)

echo "== settings dialog template (102)"
gui_run --log preview-102 "$PREVIEW" 102
pid102=$GUI_LAST_PID
if hwnd102=$(gui_wait_window "$TITLE_EN" 60); then
  pass "window \"$TITLE_EN\" appears"
  dump=$(gui_inspect dump "$TITLE_EN")
  expect_field "$dump" 1044 text "$(string_text English IDS_APPLY)"
  expect_field "$dump" 1044 class Button
  expect_field "$dump" 1038 text "$(string_text English IDS_GRP_BUF_SIZE)"
  expect_field "$dump" 1038 extra kind=groupbox
  expect_field "$dump" 1034 text "$(string_text English IDS_STATIC_STEINBERG)"
  expect_field "$dump" 1046 text "ASIO Buffer Size: --- samples"
  expect_field "$dump" 1101 text OOOOOOOOOOO
  expect_field "$dump" 1013 class msctls_trackbar32
  expect_field "$dump" 1028 checked 0
  expect_field "$dump" 1 extra kind=defpush
  labels=""
  for id in $(seq 1050 1060); do labels+="$(gui_field "$dump" "$id" text) "; done
  expect "tick labels 1050-1060" "$labels" "1 2 3 4 5 6 7 8 9 10 11 "
  expect "window is the foreground window" "$(gui_inspect foreground | cut -f1,2)" "${hwnd102#hwnd=}"$'\t'"$TITLE_EN"

  expect_ok "key RIGHT on the slider" gui_key_control "$TITLE_EN" 1013 RIGHT
  expect_field "$(gui_inspect dump "$TITLE_EN")" 1013 pos 1
  expect_ok "key END on the slider" gui_key_control "$TITLE_EN" 1013 END
  expect_field "$(gui_inspect dump "$TITLE_EN")" 1013 pos "$(gui_field "$dump" 1013 max)"
  expect "setpos 5 on the slider" "$(gui_inspect setpos "$TITLE_EN" 1013 5)" 5
  expect_ok "mouse click on check box 1028" gui_click_control "$TITLE_EN" 1028
  expect_ok "BM_CLICK on check box 1000" gui_click_control "$TITLE_EN" 1000 --message
  dump=$(gui_inspect dump "$TITLE_EN")
  expect_field "$dump" 1013 pos 5
  expect_field "$dump" 1028 checked 1
  expect_field "$dump" 1000 checked 1
  expect_field "$dump" 1000 focused 1
  shot=$(gui_screenshot settings-dialog) && pass "screenshot $shot"

  expect_ok "mouse click on OK" gui_click_control "$TITLE_EN" 1
  expect_ok "window closes" gui_wait_gone "$TITLE_EN" 20
  gui_wait_exit "$pid102" 20
  expect "exit code after OK (IDOK)" "$?" 1
else
  fail "window \"$TITLE_EN\" appears"
fi

echo "== no-device dialog template (136)"
gui_run --log preview-136 "$PREVIEW" 136
pid136=$GUI_LAST_PID
if gui_wait_window "$TITLE_EN" 60 >/dev/null; then
  pass "window \"$TITLE_EN\" appears"
  dump=$(gui_inspect dump "$TITLE_EN")
  expect_field "$dump" 1043 text "$(string_text English IDS_MSG_NODEV)"
  expect_field "$dump" 1035 text "$(string_text English IDS_README)"
  expect_field "$dump" 1 text "$(string_text English IDS_OK)"
  expect_field "$dump" 1 focused 1
  shot=$(gui_screenshot no-device-dialog) && pass "screenshot $shot"
  expect_ok "X key Escape" gui_key Escape
  expect_ok "window closes" gui_wait_gone "$TITLE_EN" 20
  gui_wait_exit "$pid136" 20
  expect "exit code after Escape (IDCANCEL)" "$?" 2
else
  fail "window \"$TITLE_EN\" appears"
fi

echo "== foreground and activation between two windows"
gui_run --log preview-fg-102 "$PREVIEW" 102
pid_a=$GUI_LAST_PID
hwnd_a=$(gui_wait_window "$TITLE_EN" 60)
gui_run --log preview-fg-136 "$PREVIEW" 136
pid_b=$GUI_LAST_PID
# The second window has the same title: wait until it is the one in front.
_front_is_not() { [[ $(gui_inspect foreground | cut -f1) != "${1#hwnd=}" ]]; }
if [[ -n $hwnd_a ]] && _gui_poll 60 _front_is_not "$hwnd_a"; then
  hwnd_b="hwnd=$(gui_inspect foreground | cut -f1)"
  gui_inspect wait "$hwnd_b" 20000 >/dev/null  # until its program has finished showing it
  expect "the newer window is in front" "$(gui_inspect list | awk -F '\t' '$5 == 1 { print $1 }')" "${hwnd_b#hwnd=}"
  expect_ok "activate the older window" gui_inspect activate "$hwnd_a"
  expect "the older window is in front" "$(gui_inspect foreground | cut -f1)" "${hwnd_a#hwnd=}"
  shot=$(gui_screenshot two-windows) && pass "screenshot $shot"
  gui_key_control "$hwnd_a" - ESC
  gui_key_control "$hwnd_b" - ESC
  gui_wait_exit "$pid_a" 20
  expect "older window ends" "$?" 2
  gui_wait_exit "$pid_b" 20
  expect "newer window ends" "$?" 2
else
  fail "two windows with the same title"
fi

echo "== a TERM to the pid gui_run gives ends the program itself"
gui_run --log preview-term "$PREVIEW" 102
pid_term=$GUI_LAST_PID
if gui_wait_window "$TITLE_EN" 60 >/dev/null; then
  kill -TERM "$pid_term"
  gui_wait_exit "$pid_term" 20
  expect "the run ends on TERM" "$?" 143
  expect_ok "its window goes" gui_wait_gone "$TITLE_EN" 20
else
  fail "window \"$TITLE_EN\" appears"
fi

echo "== German locale"
locale_de=$(gui_inspect --lang de_DE.UTF-8 locale)
expect "UI language under de_DE.UTF-8" "$(awk -F '\t' '$1 == "ui_language" { print $2 "\t" $3 }' <<<"$locale_de")" $'0x0407\tde-DE'
TITLE_DE=$(string_text German IDS_STR_TITLE)
gui_run --lang de_DE.UTF-8 --log preview-de "$PREVIEW" 102 --localized-title
pid_de=$GUI_LAST_PID
if gui_wait_window "$TITLE_DE" 60 >/dev/null; then
  pass "German title \"$TITLE_DE\" from the string table"
  shot=$(gui_screenshot settings-dialog-de) && pass "screenshot $shot"
  expect_ok "key ENTER" gui_key_control "$TITLE_DE" - ENTER
  gui_wait_exit "$pid_de" 20
  expect "exit code after Enter (IDOK)" "$?" 1
else
  fail "German title \"$TITLE_DE\" from the string table"
fi

echo "== Japanese locale (UTF-8 through arguments and output)"
TITLE_JA=$(string_text Japanese IDS_STR_TITLE)
gui_run --lang ja_JP.UTF-8 --log preview-ja "$PREVIEW" 136 --localized-title
pid_ja=$GUI_LAST_PID
if gui_wait_window "$TITLE_JA" 60 >/dev/null; then
  pass "Japanese title \"$TITLE_JA\""
  expect "list prints the title as UTF-8" "$(gui_inspect list | awk -F '\t' -v t="$TITLE_JA" '$2 == t { n++ } END { print n + 0 }')" 1
  shot=$(gui_screenshot no-device-dialog-ja) && pass "screenshot $shot"
  expect_ok "key ESC" gui_key_control "$TITLE_JA" - ESC
  gui_wait_exit "$pid_ja" 20
  expect "exit code after Escape" "$?" 2
else
  fail "Japanese title \"$TITLE_JA\""
fi

echo "== message box"
gui_run --log preview-usage "$PREVIEW" 999
pid_box=$GUI_LAST_PID
if box=$(gui_wait_messagebox 60); then
  expect "messagebox-text" "$(gui_inspect messagebox-text)" "Usage: dialogpreview.exe 102|136 [--localized-title]"
  expect "messagebox caption and buttons" "$(gui_inspect messagebox | cut -f2,4-)" $'dialogpreview\t1\tOK'
  shot=$(gui_screenshot message-box) && pass "screenshot $shot"
  expect_ok "key ENTER on the message box" gui_key_control "$box" - ENTER
  gui_wait_exit "$pid_box" 20
  expect "exit code after the usage message" "$?" 3
else
  fail "message box appears"
fi

echo "== kqinspect failures"
gui_inspect dump "no such window" >/dev/null 2>&1
expect "dump of a missing window exits 1" "$?" 1
gui_inspect click "no such window" 1 >/dev/null 2>&1
expect "click on a missing window exits 1" "$?" 1
gui_inspect messagebox-text 0 >/dev/null 2>&1
expect "messagebox-text without a box exits 1" "$?" 1
gui_inspect frobnicate >/dev/null 2>&1
expect "unknown command exits 2" "$?" 2
gui_inspect wait "x" soon >/dev/null 2>&1
expect "bad timeout exits 2" "$?" 2
# A control id that is not a number is a bad command line for every command
# that takes one, whether or not the window exists.
for command in "text" "click" "key" "setpos"; do
  case "$command" in
    key) extra=(ENTER) ;;
    setpos) extra=(3) ;;
    *) extra=() ;;
  esac
  for id in "OK" "-1" "70000" ""; do
    gui_inspect "$command" "no such window" "$id" "${extra[@]}" >/dev/null 2>&1
    expect "$command with control id '$id' exits 2" "$?" 2
  done
done
gui_inspect click "no such window" 1 --later >/dev/null 2>&1
expect "click with an unknown option exits 2" "$?" 2

echo "   total $((SECONDS - started))s"
echo "selftest: $passed passed, $failed failed"
((failed == 0))
