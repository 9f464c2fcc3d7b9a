# shellcheck shell=bash
# GUI test harness: Windows programs in real windows under wine64 + Xvfb,
# looked at through screenshots and tools/kqinspect, driven like a user.
#
# Source it from a bash test script:
#
#   source "$(dirname "$0")/lib.sh"
#   gui_skip_unless_available          # "SKIP: ..." and exit 0 without wine64/Xvfb
#   gui_setup || gui_fail "no GUI"     # private prefix, Xvfb, Wine desktop; teardown at exit
#   gui_run "$GUI_BUILD_DIR/settings-program/Kqsetup.exe"
#   hwnd=$(gui_wait_window "KQ-51 53 Driver Settings" 30)
#   gui_inspect dump "KQ-51 53 Driver Settings"     # one control a line
#   gui_key_control "KQ-51 53 Driver Settings" 1013 RIGHT
#   gui_screenshot main-dialog                      # GUI_ARTIFACTS/main-dialog.png
#   gui_click_control "KQ-51 53 Driver Settings" 1
#   gui_wait_gone "KQ-51 53 Driver Settings" 10
#   gui_wait_exit "$GUI_LAST_PID" 10
#
# The pieces:
#   - Xvfb on a free display (-displayfd), and one private Wine prefix per
#     gui_setup in a temporary folder (prefix.sh: how it is made and cached).
#     Every window lives in one Wine virtual desktop of the screen's size:
#     Wine draws captions, frames and caption buttons itself there, so
#     screenshots show them without an X window manager, and foreground and
#     activation work as Wine implements them.
#   - A program's user interface language is its locale: gui_run sets LANG and
#     LC_ALL (locale.sh: locales the system lacks are compiled for the harness).
#   - kqinspect (tools/kqinspect) runs in the same prefix and reads and drives
#     the windows; gui_inspect runs it. Texts come out as UTF-8. One
#     `kqinspect hold` runs for the whole test, so that Wine does not close the
#     desktop between programs (it does so a second after the last one ends,
#     and a program or a kqinspect call started meanwhile may be left on the
#     old desktop).
#   - Wine paints the first window of a new process with an inactive caption
#     even when it is the foreground window; gui_wait_window repaints such a
#     window (it passes the foreground away and back), so screenshots show the
#     caption as it is.
#
# Every wait is bounded and every Wine or X call runs under `timeout`.
# Functions return 0 on success and nonzero (after a message on stderr) on
# failure; only gui_skip_unless_available and gui_fail exit the caller's
# shell. The library works under `set -euo pipefail`.
#
# Teardown: gui_setup installs an EXIT trap that runs gui_teardown (INT, TERM,
# HUP and PIPE exit through it), unless GUI_NO_TRAP=1, and a watchdog process
# that ends Xvfb and the prefix's programs and removes the prefix should the
# test's shell die without running its trap (SIGKILL).
#
# Settings (environment, all optional):
#   GUI_BUILD_DIR       win64 build folder                 (default <repo>/build/win64)
#   GUI_ARTIFACTS       screenshots and program logs       (default <repo>/artifacts/gui/<script name>)
#   GUI_LANG            locale of programs started          (default en_US.UTF-8)
#   GUI_SCREEN          screen and desktop size             (default 1024x768)
#   GUI_RUN_TIMEOUT     seconds a started program may live  (default 300)
#   GUI_INSPECT_TIMEOUT seconds one kqinspect call may take (default 120; waits inside it are shorter)
#   GUI_SETUP_TIMEOUT   seconds for wineboot                (default 240)
#   GUI_LOCALE_CACHE    compiled locales                    (default /tmp/kq-gui-locales)
#   GUI_PREFIX_CACHE    prefix template; empty: none        (default /tmp/kq-gui-prefix)
#   GUI_KEEP=1          leave the prefix and Xvfb running after the test (debugging)
#   GUI_WINEDEBUG       WINEDEBUG of the programs           (default -all)
#
# After gui_setup the environment holds WINEPREFIX, DISPLAY, WINEDEBUG and
# WINEDLLOVERRIDES, so `"$GUI_WINE" reg add ...` works in the test's prefix.

GUI_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
GUI_REPO=$(cd "$GUI_LIB_DIR/../.." && pwd)
GUI_WINE=${GUI_WINE:-/usr/lib/wine/wine64}
GUI_WINESERVER=${GUI_WINESERVER:-/usr/lib/wine/wineserver}
GUI_BUILD_DIR=${GUI_BUILD_DIR:-$GUI_REPO/build/win64}
GUI_ARTIFACTS=${GUI_ARTIFACTS:-$GUI_REPO/artifacts/gui/$(basename "${0%.sh}")}
GUI_LANG=${GUI_LANG:-en_US.UTF-8}
GUI_SCREEN=${GUI_SCREEN:-1024x768}
GUI_RUN_TIMEOUT=${GUI_RUN_TIMEOUT:-300}
GUI_INSPECT_TIMEOUT=${GUI_INSPECT_TIMEOUT:-120}
GUI_SETUP_TIMEOUT=${GUI_SETUP_TIMEOUT:-240}

GUI_TMP=""          # the temporary folder of this set-up
GUI_XVFB_PID=""
GUI_WATCHDOG_PID=""
GUI_DESKTOP_XID=""  # X window of the Wine desktop
GUI_HOLDER_PID=""   # kqinspect hold: keeps the desktop up
GUI_PIDS=()         # programs started by gui_run
GUI_LAST_PID=""
GUI_SKIP_REASON=""
GUI_START_SECONDS=$SECONDS

# shellcheck source=locale.sh
source "$GUI_LIB_DIR/locale.sh"
# shellcheck source=../support/wine-output.sh
source "$GUI_LIB_DIR/../support/wine-output.sh"
# shellcheck source=prefix.sh
source "$GUI_LIB_DIR/prefix.sh"

gui_log() { printf '[gui %4ds] %s\n' "$((SECONDS - GUI_START_SECONDS))" "$*" >&2; }

# gui_fail MESSAGE: prints "FAIL: MESSAGE" and exits 1 (the trap tears down).
gui_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# True when everything the harness needs is installed; otherwise false with the
# reason in GUI_SKIP_REASON.
gui_available() {
  local tool
  [[ -x $GUI_WINE ]] || { GUI_SKIP_REASON="wine64 is not installed ($GUI_WINE)"; return 1; }
  [[ -x $GUI_WINESERVER ]] || { GUI_SKIP_REASON="wineserver is not installed ($GUI_WINESERVER)"; return 1; }
  for tool in Xvfb xdotool import localedef timeout realpath sha256sum pkill; do
    command -v "$tool" >/dev/null 2>&1 || { GUI_SKIP_REASON="$tool is not installed"; return 1; }
  done
  return 0
}

# Prints "SKIP: reason" and exits 0 when gui_available is false.
gui_skip_unless_available() {
  if ! gui_available; then
    echo "SKIP: $GUI_SKIP_REASON"
    exit 0
  fi
}

# gui_setup: Xvfb, the private prefix and its desktop. On failure it cleans up
# after itself and returns nonzero.
gui_setup() {
  if [[ -n $GUI_TMP ]]; then
    echo "gui_setup: already set up ($GUI_TMP)" >&2
    return 1
  fi
  if [[ ${GUI_NO_TRAP:-0} != 1 ]]; then
    trap gui_teardown EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 141' PIPE
    trap 'exit 143' TERM
  fi
  GUI_TMP=$(mktemp -d /tmp/kq-gui.XXXXXX) || return 1
  if ! mkdir -p "$GUI_ARTIFACTS"; then
    gui_teardown
    return 1
  fi
  export WINEPREFIX=$GUI_TMP/prefix
  export WINEDEBUG=${GUI_WINEDEBUG:--all}
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
  unset WINELOADER WINESERVER

  if ! _gui_start_xvfb; then
    gui_teardown
    return 1
  fi
  _gui_start_watchdog
  gui_log "Xvfb on $DISPLAY ($GUI_SCREEN)"
  if ! _gui_locale_path "$GUI_LANG" >/dev/null || ! _gui_prepare_prefix; then
    gui_teardown
    return 1
  fi
  # One server for the whole test, kept running.
  if ! wine_quietly timeout -k 5 30 "$GUI_WINESERVER" -p </dev/null; then
    echo "gui_setup: wineserver does not start (above: what it printed)" >&2
    gui_teardown
    return 1
  fi
  # One desktop for the whole test (see the top of this file), brought up by
  # the holder.
  if ! _gui_start_desktop_holder || ! _gui_poll 30 _gui_find_desktop; then
    echo "gui_setup: the Wine desktop did not come up" >&2
    cat "$GUI_TMP/desktop.log" >&2
    gui_teardown
    return 1
  fi
  timeout 10 xdotool windowfocus "$GUI_DESKTOP_XID" >/dev/null 2>&1 || true
  gui_log "Wine desktop ready"
  return 0
}

# gui_teardown: ends every program of the prefix, Xvfb and the watchdog, and
# removes the prefix. Safe to call more than once; runs from the EXIT trap.
gui_teardown() {
  local pid
  [[ -n $GUI_TMP ]] || return 0
  trap '' PIPE
  if [[ ${GUI_KEEP:-0} == 1 ]]; then
    _gui_stop_watchdog
    gui_log "GUI_KEEP=1: left running: WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY (Xvfb pid $GUI_XVFB_PID)" 2>/dev/null || true
    GUI_TMP=""
    return 0
  fi
  _gui_stop_watchdog
  if [[ -n ${WINEPREFIX:-} && -d $WINEPREFIX ]]; then
    timeout -k 5 20 "$GUI_WINESERVER" -k >/dev/null 2>&1 || true
  fi
  for pid in "${GUI_PIDS[@]}" $GUI_HOLDER_PID; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  GUI_PIDS=()
  GUI_HOLDER_PID=""
  if [[ -n $GUI_XVFB_PID ]]; then
    kill "$GUI_XVFB_PID" 2>/dev/null || true
    _gui_poll 10 _gui_gone "$GUI_XVFB_PID" || kill -KILL "$GUI_XVFB_PID" 2>/dev/null || true
    wait "$GUI_XVFB_PID" 2>/dev/null || true
    GUI_XVFB_PID=""
  fi
  rm -rf "$GUI_TMP"
  GUI_TMP=""
  return 0
}

# gui_run [--lang LOCALE] [--log NAME] PROGRAM [ARGS...]
# Starts a Windows program (the Linux path of its .exe) in the background in
# the prefix, in the given locale (default GUI_LANG). Its output goes to
# GUI_ARTIFACTS/NAME.log (default: program name and a number). Sets
# GUI_LAST_PID for gui_wait_exit. The program is killed after GUI_RUN_TIMEOUT
# seconds at the latest.
gui_run() {
  local lang=$GUI_LANG log=""
  while (($#)); do
    case $1 in
      --lang) lang=$2; shift 2 ;;
      --log) log=$2; shift 2 ;;
      *) break ;;
    esac
  done
  (($#)) || { echo "gui_run: no program given" >&2; return 2; }
  [[ -f $1 ]] || { echo "gui_run: $1 does not exist" >&2; return 1; }
  [[ -n $GUI_TMP ]] || { echo "gui_run: gui_setup has not run" >&2; return 1; }
  [[ -n $log ]] || log="$(basename "${1%.*}")-${#GUI_PIDS[@]}"
  _gui_locale_path "$lang" >/dev/null || return 1
  # The pid is that of `timeout`, which passes a TERM on to the program.
  (_gui_with_locale --exec "$lang" timeout -k 5 "$GUI_RUN_TIMEOUT" "$GUI_WINE" "$@") \
    >"$GUI_ARTIFACTS/$log.log" 2>&1 </dev/null &
  GUI_LAST_PID=$!
  GUI_PIDS+=("$GUI_LAST_PID")
  gui_log "started $(basename "$1") ${*:2} (LANG=$lang, pid $GUI_LAST_PID, log $log.log)"
  return 0
}

# gui_wait_exit PID [TIMEOUT_SECONDS=30]
# Waits for a program started by gui_run and returns its exit code; 124 when
# it still runs after the timeout (it is left running).
gui_wait_exit() {
  local pid=$1 limit=${2:-30} status=0
  if ! _gui_poll "$limit" _gui_gone "$pid"; then
    echo "gui_wait_exit: process $pid still runs after ${limit}s" >&2
    return 124
  fi
  wait "$pid" || status=$?
  return "$status"
}

# gui_wait_window TITLE [TIMEOUT_SECONDS=30]
# Waits for a visible top-level window with exactly this title (or
# hwnd=0x...) and prints its handle as hwnd=0x..., which every TITLE argument
# takes. Repaints its caption when it is the foreground window.
gui_wait_window() {
  local title=$1 limit=${2:-30} hwnd foreground
  hwnd=$(gui_inspect wait "$title" "$((limit * 1000))") || return 1
  foreground=$(gui_inspect foreground 2>/dev/null | cut -f1) || true
  gui_log "window \"$title\" is $hwnd; the foreground window is ${foreground:-none}"
  if [[ $foreground == "$hwnd" ]]; then
    # Only repaints the caption as active; a slow activation is no failure.
    gui_inspect activate "hwnd=$hwnd" >/dev/null || gui_log "activating $hwnd did not complete in time"
  fi
  echo "hwnd=$hwnd"
}

# gui_wait_messagebox [TIMEOUT_SECONDS=30]
# Waits for a message box (a dialog with a message text, whatever its title)
# and prints its handle as gui_wait_window does.
gui_wait_messagebox() {
  local line
  line=$(gui_inspect messagebox "$((${1:-30} * 1000))") || return 1
  gui_wait_window "hwnd=${line%%$'\t'*}" 10
}

# gui_wait_gone TITLE [TIMEOUT_SECONDS=30]: until no window with that title is shown.
gui_wait_gone() {
  gui_inspect wait-gone "$1" "$((${2:-30} * 1000))"
}

# gui_inspect [--lang LOCALE] COMMAND ARGS...: runs kqinspect in the prefix
# (`gui_inspect help` lists its commands) and prints what it prints (UTF-8).
gui_inspect() {
  local lang=$GUI_LANG exe
  exe=$(_gui_kqinspect_exe)
  if [[ ${1:-} == --lang ]]; then
    lang=$2
    shift 2
  fi
  [[ -f $exe ]] || { echo "gui_inspect: $exe is not built" >&2; return 1; }
  _gui_with_locale "$lang" timeout -k 5 "$GUI_INSPECT_TIMEOUT" "$GUI_WINE" "$exe" "$@" </dev/null
}

# gui_field DUMP ID COLUMN: one column of one control in `gui_inspect dump`
# output, by the column's name in its header line (id class text enabled
# visible focused checked min max pos ticks x y w h style hwnd extra).
gui_field() {
  awk -F '\t' -v id="$2" -v name="$3" '
    /^# id\t/ { sub(/^# /, ""); for (i = 1; i <= NF; i++) column[$i] = i; next }
    /^#/ { next }
    $1 == id && (name in column) { print $column[name]; found = 1; exit }
    END { exit found ? 0 : 1 }' <<<"$1"
}

# gui_click_control TITLE ID [--message]: a left click on the control's centre
# (--message: BM_CLICK posted to a button instead).
gui_click_control() { gui_inspect click "$@"; }

# gui_key_control TITLE ID|- KEY...: gives the control the focus (- leaves the
# focus where it is) and presses the keys through the Windows input queue
# (names as kqinspect takes them: RIGHT, HOME, ENTER, ESC, SHIFT+TAB, a, ...).
gui_key_control() { gui_inspect key "$@"; }

# gui_key KEY...: X key presses (xdotool names: Return, Escape, Tab, Right,
# alt+o, ...) through the X server's test extension, as a keyboard types them;
# Wine hands them to the foreground window.
gui_key() {
  [[ -n $GUI_TMP ]] || { echo "gui_key: gui_setup has not run" >&2; return 1; }
  if ! timeout 20 xdotool key --clearmodifiers --delay 60 "$@"; then
    echo "gui_key: xdotool failed" >&2
    return 1
  fi
  sleep 0.3
}

# gui_screenshot NAME: the whole screen as GUI_ARTIFACTS/NAME.png; prints the path.
gui_screenshot() {
  local file=$GUI_ARTIFACTS/${1%.png}.png
  [[ -n $GUI_TMP ]] || { echo "gui_screenshot: gui_setup has not run" >&2; return 1; }
  mkdir -p "$(dirname "$file")" || return 1
  if ! timeout 30 import -display "$DISPLAY" -window root "$file" 2>"$GUI_TMP/import.log"; then
    echo "gui_screenshot: import failed:" >&2
    cat "$GUI_TMP/import.log" >&2
    return 1
  fi
  echo "$file"
}

# --- internals ---------------------------------------------------------------

# _gui_poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
_gui_poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

_gui_gone() { ! kill -0 "$1" 2>/dev/null; }

_gui_start_xvfb() {
  local fd_file=$GUI_TMP/display
  : >"$fd_file"
  Xvfb -displayfd 3 -screen 0 "${GUI_SCREEN}x24" -dpi 96 -nolisten tcp -noreset \
    3>"$fd_file" >"$GUI_TMP/xvfb.log" 2>&1 </dev/null &
  GUI_XVFB_PID=$!
  if ! _gui_poll 20 grep -q '[0-9]' "$fd_file"; then
    echo "gui_setup: Xvfb did not start:" >&2
    cat "$GUI_TMP/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(tr -dc '0-9' <"$fd_file")"
  export DISPLAY
}

# Ends Xvfb and the prefix's programs and removes GUI_TMP once the test's
# shell is gone without having torn down.
_gui_start_watchdog() {
  local shell_pid=$BASHPID
  (
    trap '' HUP INT PIPE
    while kill -0 "$shell_pid" 2>/dev/null; do sleep 1; done
    timeout -k 5 20 "$GUI_WINESERVER" -k >/dev/null 2>&1
    kill -KILL "$GUI_XVFB_PID" 2>/dev/null
    rm -rf "$GUI_TMP"
  ) >/dev/null 2>&1 </dev/null &
  GUI_WATCHDOG_PID=$!
}

_gui_stop_watchdog() {
  if [[ -n $GUI_WATCHDOG_PID ]]; then
    kill "$GUI_WATCHDOG_PID" 2>/dev/null || true
    wait "$GUI_WATCHDOG_PID" 2>/dev/null || true
    GUI_WATCHDOG_PID=""
  fi
}

_gui_kqinspect_exe() { echo "$GUI_BUILD_DIR/tools/kqinspect/kqinspect.exe"; }

# Starts `kqinspect hold` in the prefix and waits until it uses the desktop.
_gui_start_desktop_holder() {
  local log=$GUI_TMP/desktop.log
  (_gui_with_locale --exec "$GUI_LANG" "$GUI_WINE" "$(_gui_kqinspect_exe)" hold) >"$log" 2>&1 </dev/null &
  GUI_HOLDER_PID=$!
  local end=$((SECONDS + GUI_SETUP_TIMEOUT))
  until grep -q 'holding the desktop' "$log"; do
    if _gui_gone "$GUI_HOLDER_PID" || ((SECONDS >= end)); then
      echo "gui_setup: kqinspect does not hold the desktop:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
}

_gui_find_desktop() {
  GUI_DESKTOP_XID=$(timeout 5 xdotool search --name ' - Wine desktop$' 2>/dev/null | head -n 1) || true
  [[ -n $GUI_DESKTOP_XID ]]
}
