#!/usr/bin/env bash
# The settings program as the simulated-device package installs it, under
# wine64 + Xvfb: the package installs silently in the test's fresh prefix,
# then the installed C:\windows\system32\Kqsetup.exe is started (directly:
# no 64-bit host here calls controlPanel) in English and in German. Its
# dialog shows the version the package wrote into the install-information
# key, and its README button opens the installed README of the user's
# language. What the button opens is seen through the prefix's association
# of .htm files, which this test points at a recorder (cmd's echo of the
# path into a file).
#
#   bash tests/package/installed-settings.sh [WIN64_SIM_BUILD WIN32_SIM_BUILD]
#
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
SETTINGS_SIM_BUILD=${1:-$repo/build/win64-sim}
sim32=${2:-$repo/build/win32-sim}
# shellcheck source=../gui-settings/settings-lib.sh
source "$repo/tests/gui-settings/settings-lib.sh"
# shellcheck source=package-lib.sh
source "$here/package-lib.sh"

for tool in wixl msiinfo; do
  command -v "$tool" >/dev/null || settings_skip "$tool is not installed (scripts/install-deps.sh)"
done
[[ -f $sim32/package/launcher/Kqlaunch.dat ]] || settings_skip "no win32-sim build in '$sim32'"
settings_setup

install_dir="C:\\Program Files\\$PKG_PRODUCT"
opened=$(drive_c kq-opened.txt)
SCENARIO=$(scenario_file standard <"$repo/scenarios/two-units-44k-level5.kq") ||
  gui_fail "the scenario file could not be written"

echo "== the simulated-device package installs silently"
bash "$repo/scripts/build-package.sh" --out-dir "$GUI_TMP/package" "$GUI_BUILD_DIR" "$sim32" >/dev/null ||
  gui_fail "the package could not be built"
msi=$(ls "$GUI_TMP"/package/*.msi) || gui_fail "no package in $GUI_TMP/package"
version=$(pkg_msi_property "$msi" ProductVersion)
expect_ok "msiexec /i /qn exits with 0" wine_quietly timeout 120 "$GUI_WINE" msiexec /i "Z:${msi//\//\\}" /qn </dev/null
installed=$(drive_c windows/system32/Kqsetup.exe)
[[ -f $installed ]] || gui_fail "no Kqsetup.exe in C:\\windows\\system32 after the install"

# .htm files open with the recorder: it writes the path it was given.
expect_ok "the recorder is set up as the opener of .htm files" wine_quietly timeout 60 "$GUI_WINE" reg add \
  'HKCR\.htm' /ve /d KqTestRecorder /f
wine_quietly timeout 60 "$GUI_WINE" reg add 'HKCR\KqTestRecorder\shell\open\command' /ve \
  /d 'C:\windows\system32\cmd.exe /c echo %1>C:\kq-opened.txt' /f

# check_installed NAME LOCALE LANGUAGE README: the installed program in a
# language: its version line, and the README its button opens.
check_installed() {
  local name=$1 locale=$2 language=$3 readme=$4 title controls path
  title=$(title_in "$language")
  rm -f "$opened"
  start_kqsetup "$SCENARIO" --lang "$locale" --exe "$installed" || { fail "$name: the program does not start"; return; }
  if ! window_handle "$title" >/dev/null; then
    fail "$name: the settings dialog does not appear"
    end_program "$KQSETUP_PID"
    return
  fi
  controls=$(dump "$title")
  expect_field "$name: the version line has the installed version" "$controls" 1033 text \
    "$(string_text "$language" IDS_PROP_VER | sed "s/__VERSION__/$version/")"
  expect_field "$name: README enabled" "$controls" 1035 enabled 1
  click "$title" 1035 || fail "$name: the README button could not be clicked"
  if poll "$SETTINGS_WAIT" test -s "$opened"; then
    path=$(tr -d '\r"' <"$opened" | sed 's/ *$//')
    expect "$name: the README button opens" "$path" "$install_dir\\Readme\\$readme"
    expect_ok "$name: which is the installed $readme" cmp "$(drive_c "Program Files/$PKG_PRODUCT/Readme/$readme")" \
      "$repo/package/Readme/$readme"
  else
    fail "$name: the README button opened nothing"
  fi
  close_by "$name: Cancel closes the dialog" "$title" click "$title" 2
  expect_ended "$name"
}

echo "== the installed settings program ($version)"
check_installed English en_US.UTF-8 English Readme_EN.htm
check_installed German de_DE.UTF-8 German Readme_DE.htm

settings_finish
