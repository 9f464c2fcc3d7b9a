#!/usr/bin/env bash
# Kqsetup.exe's dialogs in every language of its string table, under wine64 +
# Xvfb: no text is cut off. For each shown static text, button, check box and
# group box, `kqinspect fit` lays the text out in the control's own font as
# the control does and compares the room it needs with the room the control
# gives it. The settings dialog runs on the simulated device, the no-device
# dialog without one. The figures of every case go to the artifacts
# (fit-<dialog>-<language>.txt).
#
#   bash tests/gui-settings/layout.sh WIN64_SIM_BUILD
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SETTINGS_SIM_BUILD=${1:-}
# shellcheck source=settings-lib.sh
source "$(dirname "$0")/settings-lib.sh"
settings_setup

STANDARD=$(scenario_file standard <"$SETTINGS_REPO/scenarios/two-units-44k-level5.kq") ||
  gui_fail "the scenario file could not be written"
NO_DEVICE=$(scenario_file no-device <<<'[device]') || gui_fail "the scenario file could not be written"

# language | locale that picks it
LANGUAGES='English en_US.UTF-8
German de_DE.UTF-8
Spanish es_ES.UTF-8
French fr_FR.UTF-8
Italian it_IT.UTF-8
Dutch nl_NL.UTF-8
Portuguese pt_PT.UTF-8
Japanese ja_JP.UTF-8'

# check_fit NAME DIALOG LANGUAGE TITLE: every text of the open dialog fits.
check_fit() {
  local name=$1 report=$GUI_ARTIFACTS/fit-$2-$3.txt id class font need_w need_h room_w room_h fits text
  gui_inspect fit "$4" >"$report" 2>"$report.err"
  if ! grep -q '^# id' "$report"; then
    fail "$name: no measurements ($(tr '\n' ' ' <"$report.err"))"
    return
  fi
  local checked=0 cut=0
  while IFS=$'\t' read -r id class font need_w need_h room_w room_h fits text; do
    [[ $id == \#* ]] && continue
    checked=$((checked + 1))
    if [[ $fits != 1 ]]; then
      cut=$((cut + 1))
      fail "$name: control $id ($class) needs ${need_w}x${need_h} pixels in $font, has ${room_w}x${room_h}: $text"
    fi
  done <"$report"
  ((checked > 0)) || fail "$name: no text measured"
  ((checked == 0 || cut > 0)) || pass "$name: all $checked texts fit"
}

# dialog_case DIALOG LANGUAGE LOCALE: opens DIALOG (settings or no-device) in
# LANGUAGE, checks it and closes it as a user does. kqinspect runs in the same
# locale: Wine sets the font substitutes (which font serves "MS Shell Dlg") for
# the code page of the process that starts last, so a process in another
# language could change the program's font while it starts.
dialog_case() {
  local dialog=$1 language=$2 locale=$3 scenario=$STANDARD title name="$1 dialog, $2"
  local GUI_LANG=$locale
  [[ $dialog == no-device ]] && scenario=$NO_DEVICE
  title=$(title_in "$language")
  start_kqsetup "$scenario" --lang "$locale" || { fail "$name: the program does not start"; return; }
  if window_handle "$title" >/dev/null; then
    check_fit "$name" "$dialog" "$language" "$title"
    if [[ $dialog == settings ]]; then
      close_by "$name: Cancel closes the dialog" "$title" click "$title" 2
    else
      close_by "$name: Escape closes the dialog" "$title" gui_key_control "$title" - ESC
    fi
  else
    fail "$name: no window titled \"$title\""
  fi
  expect_ended "$name"
}

remove_install_info
while read -r language locale; do
  echo "== $language"
  dialog_case settings "$language" "$locale"
  dialog_case no-device "$language" "$locale"
done <<<"$LANGUAGES"

settings_finish
