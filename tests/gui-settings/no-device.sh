#!/usr/bin/env bash
# Kqsetup.exe without a device, in a real window under wine64 + Xvfb: the
# no-device dialog in English with its README button enabled exactly when the
# install-information key names a folder holding the README; Escape and OK
# close it, and the program ends with it. The deliverable (win64 build, the
# kernel-driver port) finds no kernel driver under Wine and shows the same
# dialog.
#
#   bash tests/gui-settings/no-device.sh WIN64_SIM_BUILD [WIN64_BUILD]
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SETTINGS_SIM_BUILD=${1:-}
SETTINGS_WIN64_BUILD=${2:-}
# shellcheck source=settings-lib.sh
source "$(dirname "$0")/settings-lib.sh"
settings_setup

TITLE=$(title_in English)
NO_DEVICE=$(scenario_file no-device <<'EOF'
# Nothing connected: every unit path fails to open.
[device]
EOF
) || gui_fail "the scenario file could not be written"

# check_dialog NAME README_ENABLED: the open no-device dialog, in English.
check_dialog() {
  local name=$1 readme=$2 controls
  if ! controls=$(dump "$TITLE"); then
    fail "$name: no window titled \"$TITLE\""
    return 1
  fi
  if gui_field "$controls" 1013 id >/dev/null; then
    fail "$name: the settings dialog (with its slider) is shown instead of the no-device dialog"
  fi
  expect_field "$name: message" "$controls" 1043 text "$(string_text English IDS_MSG_NODEV)"
  expect_field "$name: README button text" "$controls" 1035 text "$(string_text English IDS_README)"
  expect_field "$name: OK button text" "$controls" 1 text "$(string_text English IDS_OK)"
  expect_field "$name: README button enabled" "$controls" 1035 enabled "$readme"
  expect_field "$name: OK has the focus" "$controls" 1 focused 1
}

# run_case NAME README_ENABLED CLOSE: starts the program without a device,
# checks the dialog and closes it with CLOSE (esc or ok).
run_case() {
  local name=$1 readme=$2 close=$3
  start_kqsetup "$NO_DEVICE" || { fail "$name: the program does not start"; return; }
  if ! window_handle "$TITLE" >/dev/null; then
    fail "$name: the no-device dialog does not appear"
    end_program "$KQSETUP_PID"
    return
  fi
  check_dialog "$name" "$readme"
  close_dialog "$name" "$close"
}

# close_dialog NAME esc|ok: closes the no-device dialog; it goes, with no
# message box, and the program ends.
close_dialog() {
  case $2 in
    esc) close_by "$1: Escape closes the dialog" "$TITLE" gui_key_control "$TITLE" - ESC ;;
    ok) close_by "$1: OK closes the dialog" "$TITLE" click "$TITLE" 1 ;;
  esac
  expect_ok "$1: the dialog has gone" gui_wait_gone "$TITLE" "$SETTINGS_WAIT"
  expect_ended "$1"
}

# readme_in FOLDER: a README file (English) below C:\FOLDER.
readme_in() {
  mkdir -p "$(drive_c "$1")/Readme" && echo '<html><body>README</body></html>' >"$(drive_c "$1")/Readme/Readme_EN.htm"
}

echo "== without the install-information key"
remove_install_info
start_kqsetup "$NO_DEVICE" || gui_fail "the program does not start"
window_handle "$TITLE" >/dev/null || gui_fail "the no-device dialog does not appear"
check_dialog "no key" 0
window_screenshot no-device-dialog "$TITLE" >/dev/null || fail "no screenshot of the no-device dialog"
close_dialog "no key" esc

echo "== with the install-information key"
readme_in KqPkg || gui_fail "the README could not be written"
mkdir -p "$(drive_c Empty)" "$(drive_c Dir)/Readme/Readme_EN.htm"
# The registry takes a folder value below 360 bytes: 178 characters and the
# terminating zero are 358 bytes, 179 characters 360.
long178=$(printf 'L%.0s' $(seq 175))
long179=$(printf 'M%.0s' $(seq 176))
readme_in "$long178" && readme_in "$long179" || gui_fail "the long folders could not be written"

# name | folder value | README enabled | how the dialog is closed
while IFS='|' read -r name folder readme close; do
  install_info "$folder" || { fail "$name: the key could not be written"; continue; }
  run_case "$name" "$readme" "$close"
done <<EOF
README present|C:\\KqPkg|1|ok
README present, closed with Escape|C:\\KqPkg|1|esc
folder without a README|C:\\Empty|0|ok
README name is a folder|C:\\Dir|0|ok
folder of 178 characters|C:\\$long178|1|ok
folder of 179 characters|C:\\$long179|0|ok
EOF
remove_install_info

echo "== the deliverable (kernel-driver port)"
deliverable=${SETTINGS_WIN64_BUILD:+$SETTINGS_WIN64_BUILD/$SETTINGS_EXE_IN_BUILD}
if [[ -n $deliverable && -f $deliverable ]]; then
  start_kqsetup "" --exe "$deliverable" || gui_fail "the deliverable does not start"
  if window_handle "$TITLE" >/dev/null; then
    check_dialog "deliverable" 0
    close_dialog "deliverable" ok
  else
    fail "deliverable: the no-device dialog does not appear"
    end_program "$KQSETUP_PID"
  fi
else
  echo "  (not checked: no win64 build given or no $SETTINGS_EXE_IN_BUILD in it)"
fi

settings_finish
