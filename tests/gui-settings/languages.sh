#!/usr/bin/env bash
# Kqsetup.exe in the languages of its user interface, under wine64 + Xvfb:
# German shows the German table (caption "KQ-51 53 Treibereinstellungen"),
# Japanese the Japanese one, a language without a table of its own (Finnish)
# falls back to English; the no-device dialog and its README (whose name is
# localized) follow the language too. Screenshots of the Japanese dialogs go
# to the artifacts.
#
#   bash tests/gui-settings/languages.sh WIN64_SIM_BUILD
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

# The controls whose template texts are replaced from the string table.
CONTROL_STRINGS='1041 IDS_GRP_MIDI_IN_TYPE
1000 IDS_BN_MIDI_IN_TYPE
1038 IDS_GRP_BUF_SIZE
1045 IDS_ABB_MIN
1042 IDS_ABB_MAX
1062 IDS_GRP_PERFORMANCE
1063 IDS_STATIC_REAL_TIME
1064 IDS_STATIC_STABILITY
1037 IDS_GRP_ASIO
1028 IDS_BN_ASIO_SMALLER
1034 IDS_STATIC_STEINBERG
1035 IDS_README
1 IDS_OK
2 IDS_CANCEL
1044 IDS_APPLY'

# settings_dialog_in NAME LOCALE LANGUAGE [SCREENSHOT]: the settings dialog
# under LOCALE shows the texts of LANGUAGE's table.
settings_dialog_in() {
  local name=$1 locale=$2 language=$3 shot=${4:-} title controls id string
  title=$(title_in "$language")
  start_kqsetup "$STANDARD" --lang "$locale" || { fail "$name: the program does not start"; return; }
  if ! window_handle "$title" >/dev/null; then
    fail "$name: no window titled \"$title\""
    end_program "$KQSETUP_PID"
    return
  fi
  pass "$name: caption \"$title\""
  await "$name: buffer size line" "$title" "1046:text=$(buffer_line "$language" 656)"
  controls=$(dump "$title")
  while read -r id string; do
    expect_field "$name: control $id ($string)" "$controls" "$id" text "$(string_text "$language" "$string")"
  done <<<"$CONTROL_STRINGS"
  expect_field "$name: copyright line" "$controls" 1032 text "$(string_text "$language" IDS_PROP_COPYR)"
  [[ -z $shot ]] || window_screenshot "$shot" "$title" >/dev/null || fail "$name: no screenshot"
  close_by "$name: Cancel" "$title" click "$title" 2
  expect_ended "$name"
}

# no_device_dialog_in NAME LOCALE LANGUAGE README_ENABLED [SCREENSHOT]
no_device_dialog_in() {
  local name=$1 locale=$2 language=$3 readme=$4 shot=${5:-} title controls
  title=$(title_in "$language")
  start_kqsetup "$NO_DEVICE" --lang "$locale" || { fail "$name: the program does not start"; return; }
  if ! window_handle "$title" >/dev/null; then
    fail "$name: no window titled \"$title\""
    end_program "$KQSETUP_PID"
    return
  fi
  controls=$(dump "$title")
  expect_field "$name: message" "$controls" 1043 text "$(string_text "$language" IDS_MSG_NODEV)"
  expect_field "$name: README button text" "$controls" 1035 text "$(string_text "$language" IDS_README)"
  expect_field "$name: OK button text" "$controls" 1 text "$(string_text "$language" IDS_OK)"
  expect_field "$name: README button enabled" "$controls" 1035 enabled "$readme"
  [[ -z $shot ]] || window_screenshot "$shot" "$title" >/dev/null || fail "$name: no screenshot"
  close_by "$name: Escape" "$title" gui_key_control "$title" - ESC
  expect_ended "$name"
}

echo "== German"
expect "the German caption" "$(title_in German)" "KQ-51 53 Treibereinstellungen"
settings_dialog_in "German" de_DE.UTF-8 German settings-dialog-de

echo "== Japanese"
settings_dialog_in "Japanese" ja_JP.UTF-8 Japanese settings-dialog-ja

echo "== a language without a table (Finnish) shows English"
settings_dialog_in "Finnish" fi_FI.UTF-8 English

echo "== the no-device dialog and the localized README"
readme=$(drive_c KqPkg)/Readme
mkdir -p "$readme" && echo '<html></html>' >"$readme/Readme_EN.htm" || gui_fail "the README could not be written"
install_info 'C:\KqPkg' || gui_fail "the install information could not be written"
no_device_dialog_in "German, only the English README" de_DE.UTF-8 German 0
no_device_dialog_in "Finnish, the English README" fi_FI.UTF-8 English 1
echo '<html></html>' >"$readme/Readme_DE.htm"
no_device_dialog_in "German, the German README" de_DE.UTF-8 German 1 no-device-dialog-de
no_device_dialog_in "Japanese, no Japanese README" ja_JP.UTF-8 Japanese 0 no-device-dialog-ja
remove_install_info

settings_finish
