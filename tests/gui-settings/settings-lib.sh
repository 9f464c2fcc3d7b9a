# shellcheck shell=bash
# Shared part of the GUI tests of Kqsetup.exe: finds the builds, sets up the
# harness of tests/gui (private Wine prefix, Xvfb, kqinspect), and offers
# checks that read what the windows show.
#
# A test script sources this file after setting SETTINGS_SIM_BUILD (the
# win64-sim build folder, whose Kqsetup.exe talks to the simulated device) and
# optionally SETTINGS_WIN64_BUILD (the win64 build, the deliverable), then
# calls settings_setup. Exit status of a script: 0 passed, 1 failed, 77 skipped
# ("SKIP: ..." says why).

SETTINGS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SETTINGS_REPO=$(cd "$SETTINGS_HERE/../.." && pwd)
SETTINGS_STRINGS=$SETTINGS_REPO/settings-program/resources/strings
SETTINGS_MODEL="KQ-51 53"
SETTINGS_EXE_IN_BUILD=settings-program/win32/Kqsetup.exe
# The install-information key the driver package's installer writes.
SETTINGS_INSTALL_KEY='HKEY_CLASSES_ROOT\CLSID\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}\KQINFO'
SETTINGS_SKIP=77

settings_passed=0
settings_failed=0

settings_skip() {
  echo "SKIP: $*"
  exit "$SETTINGS_SKIP"
}

# ---- set-up -------------------------------------------------------------------

# settings_setup: checks the prerequisites (skipping without them) and starts
# the harness. Sets KQSETUP (the simulated-device build's program).
settings_setup() {
  [[ -f $SETTINGS_REPO/tests/gui/lib.sh ]] || settings_skip "needs the GUI harness tests/gui/lib.sh"
  local build
  build=$(cd "${SETTINGS_SIM_BUILD:-}" 2>/dev/null && pwd) ||
    settings_skip "no win64-sim build folder '${SETTINGS_SIM_BUILD:-}' (cmake --preset win64-sim && cmake --build --preset win64-sim)"
  GUI_BUILD_DIR=$build
  GUI_ARTIFACTS=${GUI_ARTIFACTS:-$SETTINGS_REPO/artifacts/gui-settings/$(basename "${0%.sh}")}
  # shellcheck source=../gui/lib.sh
  source "$SETTINGS_REPO/tests/gui/lib.sh"
  gui_available || settings_skip "$GUI_SKIP_REASON"
  KQSETUP=$build/$SETTINGS_EXE_IN_BUILD
  [[ -f $KQSETUP ]] || settings_skip "no $SETTINGS_EXE_IN_BUILD under $build (build the win64-sim preset)"
  [[ -f $build/tools/kqinspect/kqinspect.exe ]] ||
    settings_skip "no tools/kqinspect/kqinspect.exe under $build (build the win64-sim preset)"
  gui_setup || gui_fail "the GUI harness could not be set up"
}

# ---- results ------------------------------------------------------------------

pass() {
  settings_passed=$((settings_passed + 1))
  echo "  ok   $1"
}

# A failure also leaves a screenshot of the screen as it was (fail-N.png).
fail() {
  settings_failed=$((settings_failed + 1))
  echo "  FAIL $1"
  gui_screenshot "fail-$settings_failed" >/dev/null 2>&1
}

# expect NAME ACTUAL EXPECTED
expect() {
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: got [$2], expected [$3]"; fi
}

# expect_ok NAME COMMAND...: the command succeeds.
expect_ok() {
  local name=$1
  shift
  local status=0
  "$@" >/dev/null || status=$?
  if ((status == 0)); then pass "$name"; else fail "$name ('$*' failed with status $status)"; fi
}

# expect_field NAME DUMP ID COLUMN VALUE: a column of a control in a dump.
expect_field() {
  local actual
  if ! actual=$(gui_field "$2" "$3" "$4"); then
    fail "$1: the dump has no control $3 (or no column $4)"
    return
  fi
  expect "$1" "$actual" "$5"
}

# settings_finish: prints the figures; exit status 0 when nothing failed.
settings_finish() {
  echo "$settings_passed passed, $settings_failed failed (screenshots and logs: $GUI_ARTIFACTS)"
  ((settings_failed == 0)) && exit 0
  exit 1
}

# ---- texts --------------------------------------------------------------------

# string_text LANGUAGE IDS_NAME: the text of strings/LANGUAGE.txt as kqinspect
# prints window texts (a line break as \n, a backslash as \\), with "__MODEL__"
# replaced and \s (a blank) undone.
string_text() {
  awk -F '\t' -v id="$2" '$1 == id { print $2; exit }' "$SETTINGS_STRINGS/$1.txt" |
    sed "s/__MODEL__/$SETTINGS_MODEL/g; s/\\\\s/ /g"
}

# The window title in a language.
title_in() { string_text "$1" IDS_STR_TITLE; }

# meter N: N letters O.
meter() {
  local n=$1 text=""
  while ((n-- > 0)); do text+=O; done
  printf '%s' "$text"
}

# buffer_line LANGUAGE SIZE: the buffer size line as the dialog shows it
# (the table's printf format with %4d).
buffer_line() {
  local format
  format=$(string_text "$1" IDS_FMT_ASIO_BUF_SIZE)
  # shellcheck disable=SC2059
  printf "$format" "$2"
}

# ---- the program --------------------------------------------------------------

# scenario_file NAME: writes standard input to a scenario file in the test's
# folder and prints its Windows path. Every process that names the file shares
# the simulated device's state (as programs on one machine share the device).
# The prefix's drive Z: is the Linux root, so the path needs no Wine process.
scenario_file() {
  local file=$GUI_TMP/$1.kq
  [[ $(readlink "$WINEPREFIX/dosdevices/z:") == / ]] || { echo "scenario_file: drive Z: of the prefix is not /" >&2; return 1; }
  cat >"$file" || return 1
  printf 'Z:%s\n' "${file//\//\\}"
}

# start_kqsetup SCENARIO_PATH [--lang LOCALE] [--exe EXE] [--beside] [ARGS...]:
# starts Kqsetup.exe (of the win64-sim build unless --exe) on a scenario (a
# Windows path; empty: no scenario). Sets KQSETUP_PID. A copy that an earlier
# case left running is ended first, so that a new case never hands over to
# it; --beside keeps it (a second copy on purpose).
start_kqsetup() {
  local scenario=$1 exe=$KQSETUP beside=0
  local lang=()
  shift
  while (($#)); do
    case $1 in
      --lang) lang=(--lang "$2"); shift 2 ;;
      --exe) exe=$2; shift 2 ;;
      --beside) beside=1; shift ;;
      *) break ;;
    esac
  done
  if ((!beside)) && [[ -n ${KQSETUP_PID:-} ]] && ! _gui_gone "$KQSETUP_PID"; then
    echo "    (a copy of an earlier case still runs: ended now)"
    end_program "$KQSETUP_PID"
  fi
  if [[ -n $scenario ]]; then
    export KQ_SIMULATED_DEVICE=$scenario
  else
    unset KQ_SIMULATED_DEVICE
  fi
  gui_run "${lang[@]}" "$exe" "$@" || return 1
  KQSETUP_PID=$GUI_LAST_PID
  unset KQ_SIMULATED_DEVICE
}

# How long a state may take to come, in seconds. A check passes as soon as
# the window shows what it waits for; only a failure waits this long. A
# loaded machine with two cores takes several seconds for what an idle one
# does at once.
SETTINGS_WAIT=${SETTINGS_WAIT:-30}
# How often an input whose effect never comes is given again.
SETTINGS_TRIES=3

# window_handle TITLE [SECONDS]: waits for the window and prints hwnd=0x...
# When it does not come, says on standard error whether the program started
# last still runs and which windows are shown instead.
window_handle() {
  gui_wait_window "$1" "${2:-60}" && return 0
  local status=0
  if [[ -n ${KQSETUP_PID:-} ]] && _gui_gone "$KQSETUP_PID"; then
    wait "$KQSETUP_PID" 2>/dev/null || status=$?
    echo "    (the program has ended, exit status $status)" >&2
  elif [[ -n ${KQSETUP_PID:-} ]]; then
    echo "    (the program still runs)" >&2
  fi
  echo "    (the windows shown: $(_one_line "$(gui_inspect list 2>&1 | cut -f2,3 | tr '\t' ' ')"))" >&2
  return 1
}

# click WINDOW ID: a left click on a control, after the window has come to the
# front and settled (a click that arrives while the window is still being
# activated may be lost: activation hands the focus back to the control that
# had it, which takes the press away from the button).
click() {
  gui_inspect activate "$1" >/dev/null && gui_click_control "$1" "$2"
}

# dump WINDOW: the controls of a window (a title or hwnd=0x...).
dump() {
  gui_inspect dump "$1"
}

# shows WINDOW ID:COLUMN=VALUE...: waits until the window's controls show
# every value (columns as in dump); otherwise prints on standard error what
# they show instead.
shows() {
  local window=$1
  shift
  gui_inspect wait-fields "$window" $((SETTINGS_WAIT * 1000)) "$@"
}

# await NAME WINDOW ID:COLUMN=VALUE...: a check that the window comes to show
# every value; a failure names what it shows.
await() {
  local name=$1 window=$2 problems
  shift 2
  if problems=$(shows "$window" "$@" 2>&1 >/dev/null); then
    pass "$name"
    return 0
  fi
  fail "$name (after ${SETTINGS_WAIT}s: $(_one_line "$problems"))"
  return 1
}

# act NAME WINDOW EFFECT... -- COMMAND...: gives an input and waits for its
# effect (ID:COLUMN=VALUE...). An input whose effect has not come after
# SETTINGS_WAIT was lost on its way: it is given again, up to SETTINGS_TRIES
# times, and each lost try is reported with what the window showed.
act() {
  local name=$1 window=$2 effects=() try problems=""
  shift 2
  while (($#)) && [[ $1 != -- ]]; do
    effects+=("$1")
    shift
  done
  shift
  for ((try = 1; try <= SETTINGS_TRIES; try++)); do
    if ! problems=$("$@" 2>&1 >/dev/null); then
      problems="'$*' failed: $problems"
    elif problems=$(shows "$window" "${effects[@]}" 2>&1 >/dev/null); then
      pass "$name"
      return 0
    fi
    echo "    (try $try of \"$name\" had no effect: $(_one_line "$problems"))"
  done
  fail "$name (no effect after $SETTINGS_TRIES tries: $(_one_line "$problems"))"
  return 1
}

# close_by NAME WINDOW COMMAND...: an input that ends the dialog or opens a
# message box above it (OK, Cancel, Escape): given again, as act does, while
# the window shows neither.
close_by() {
  local name=$1 window=$2 try problems=""
  shift 2
  for ((try = 1; try <= SETTINGS_TRIES; try++)); do
    if ! problems=$("$@" 2>&1 >/dev/null); then
      problems="'$*' failed: $problems"
    elif poll "$SETTINGS_WAIT" _gone_or_box "$window"; then
      pass "$name"
      return 0
    else
      problems="the window is still shown, with no message box"
    fi
    echo "    (try $try of \"$name\" had no effect: $(_one_line "$problems"))"
  done
  fail "$name ($(_one_line "$problems"))"
  return 1
}

_gone_or_box() {
  ! gui_inspect list | cut -f2 | grep -qxF "$1" || gui_inspect messagebox 0 >/dev/null 2>&1
}

_one_line() { tr '\n' ';' <<<"$1" | sed 's/;*$//'; }

# no_message_box_within MILLISECONDS: true when no message box opens.
no_message_box_within() {
  ! gui_inspect messagebox "$1" >/dev/null 2>&1
}

# close_message_box: presses Enter in the open message box and waits until
# it has gone.
close_message_box() {
  local box
  box=$(gui_inspect messagebox $((SETTINGS_WAIT * 1000)) | cut -f1) || return 1
  gui_inspect key "hwnd=$box" - ENTER >/dev/null || return 1
  poll "$SETTINGS_WAIT" _settings_box_gone "$box"
}

_settings_box_gone() {
  ! gui_inspect list | cut -f1 | grep -qx "$1"
}

# poll SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# program_ended PID [SECONDS]: the program has exited; its exit status is
# then in PROGRAM_STATUS.
program_ended() {
  PROGRAM_STATUS=0
  gui_wait_exit "$1" "${2:-$((2 * SETTINGS_WAIT))}" >/dev/null 2>&1 || PROGRAM_STATUS=$?
  ((PROGRAM_STATUS != 124))
}

# end_program PID: ends a program that gui_run started and that still runs
# (TERM, which `timeout` passes on to it; then KILL, to the program as well)
# and waits until it has gone.
end_program() {
  _gui_gone "$1" && { wait "$1" 2>/dev/null; return 0; }
  kill -TERM "$1" 2>/dev/null
  program_ended "$1" 10 && return 0
  pkill -KILL -P "$1" 2>/dev/null
  kill -KILL "$1" 2>/dev/null
  program_ended "$1" 10
}

# expect_ended NAME [PID]: the program (Kqsetup.exe unless PID) ends by
# itself; one that does not is reported and ended, so that the next case
# starts a copy of its own.
expect_ended() {
  local pid=${2:-$KQSETUP_PID}
  if program_ended "$pid"; then
    pass "$1: the program has ended (exit status $PROGRAM_STATUS)"
  else
    fail "$1: the program still runs $((2 * SETTINGS_WAIT))s after its dialog closed"
    end_program "$pid"
  fi
}

# visible_windows_titled TITLE: how many visible top-level windows have it.
visible_windows_titled() {
  gui_inspect list | awk -F '\t' -v title="$1" '!/^#/ && $2 == title { n++ } END { print n + 0 }'
}

# window_screenshot NAME TITLE: a screenshot of the screen (NAME-screen.png)
# and of the window alone (NAME.png) in the artifacts; prints the latter.
window_screenshot() {
  local name=$1 title=$2 screen rect
  gui_inspect activate "$title" >/dev/null 2>&1
  screen=$(gui_screenshot "$name-screen") || return 1
  rect=$(gui_inspect list | awk -F '\t' -v t="$title" '$2 == t { printf "%dx%d+%d+%d", $11, $12, $9, $10; exit }')
  [[ -n $rect ]] || { echo "window_screenshot: no window titled $title" >&2; return 1; }
  timeout 30 convert "$screen" -crop "$rect" +repage "$GUI_ARTIFACTS/$name.png" || return 1
  echo "$GUI_ARTIFACTS/$name.png"
}

# ---- the install information --------------------------------------------------

# install_info FOLDER [VERSION [COPYRIGHT]]: writes the install-information key
# as the driver package's installer does (FOLDER a Windows path).
install_info() {
  wine_quietly timeout 60 "$GUI_WINE" reg add "$SETTINGS_INSTALL_KEY" /ve /d "$1" /f </dev/null || return 1
  if (($# >= 2)); then
    wine_quietly timeout 60 "$GUI_WINE" reg add "$SETTINGS_INSTALL_KEY" /v version /d "$2" /f </dev/null || return 1
  fi
  if (($# >= 3)); then
    wine_quietly timeout 60 "$GUI_WINE" reg add "$SETTINGS_INSTALL_KEY" /v copyright /d "$3" /f </dev/null || return 1
  fi
}

remove_install_info() {
  timeout 60 "$GUI_WINE" reg delete "$SETTINGS_INSTALL_KEY" /f </dev/null >/dev/null 2>&1
  return 0
}

# drive_c PATH: the Linux path of C:\PATH in the test prefix.
drive_c() { printf '%s/drive_c/%s' "$WINEPREFIX" "$1"; }
