#!/usr/bin/env bash
# Kqsetup.exe while an ASIO host streams on the same simulated units, under
# wine64 + Xvfb: kqhost.exe loads the ASIO driver (the win64-sim build,
# registered in the test's prefix) and streams on two units at 44100 Hz; the
# settings dialog shows the buffer size from the join information the driver
# left, and Apply brings the "in use" message. Once the host has gone, the
# same Apply is accepted.
#
#   bash tests/gui-settings/host.sh WIN64_SIM_BUILD
#
# Needs the simulated device's state shared between processes and the ASIO
# driver's streaming (kqhost.exe); skips with "SKIP: needs ..." without them.
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SETTINGS_SIM_BUILD=${1:-}
# shellcheck source=settings-lib.sh
source "$(dirname "$0")/settings-lib.sh"

[[ -f $SETTINGS_REPO/simulated-device/SharedStateName.h ]] ||
  settings_skip "needs the simulated device's state shared between processes (simulated-device/SharedStateName.h)"
sim_build=$(cd "$SETTINGS_SIM_BUILD" 2>/dev/null && pwd) || sim_build=""
DRIVER=$sim_build/asio-driver/Kqasio64.dll
HOST=$sim_build/tools/kqhost/kqhost.exe
[[ -n $sim_build && -f $DRIVER && -f $HOST ]] ||
  settings_skip "needs the ASIO driver's streaming: asio-driver/Kqasio64.dll and tools/kqhost/kqhost.exe of the win64-sim build"
settings_setup

TITLE=$(title_in English)
# Longer than the checks below take on a loaded machine with two cores
# (about 40 s there); the host then ends by itself.
HOST_SECONDS=120

cp "$DRIVER" "$WINEPREFIX/drive_c/windows/system32/Kqasio64.dll" || gui_fail "the driver could not be copied"
wine_quietly timeout 120 "$GUI_WINE" regsvr32 /s Kqasio64.dll </dev/null ||
  gui_fail "regsvr32 Kqasio64.dll failed (above: what wine printed)"

# One scenario file for the host and the settings program: they share its units.
UNITS=$(scenario_file units <"$SETTINGS_REPO/scenarios/two-units-44k-level5.kq") ||
  gui_fail "the scenario file could not be written"

# host_streams LOG: the host's progress line counts buffer switches.
host_streams() {
  grep -aq 'buffer switches *[1-9]' "$1" 2>/dev/null
}

echo "== an ASIO host streams on both units"
export KQ_SIMULATED_DEVICE=$UNITS
# Under wine the simulated clock misses halves (see docs/performance.md):
# this test is about the settings program beside a streaming host, not about
# the host's loss, which kqhost still reports in its log.
gui_run --log kqhost "$HOST" --seconds "$HOST_SECONDS" --allow-loss --scenario "$UNITS" || gui_fail "kqhost.exe does not start"
host_pid=$GUI_LAST_PID
unset KQ_SIMULATED_DEVICE
if ! poll 60 host_streams "$GUI_ARTIFACTS/kqhost.log"; then
  tail -n 5 "$GUI_ARTIFACTS/kqhost.log"
  settings_skip "needs the ASIO driver's streaming: kqhost.exe did not stream (log: $GUI_ARTIFACTS/kqhost.log)"
fi
pass "kqhost.exe streams"

# apply_level_6 NAME [ID:COLUMN=VALUE...]: opens the settings dialog, checks
# that it shows the values, moves the slider from 5 to 6 and presses Apply.
apply_level_6() {
  start_kqsetup "$UNITS" || gui_fail "the settings program does not start"
  window_handle "$TITLE" >/dev/null || gui_fail "the settings dialog does not appear"
  (($# == 1)) || await "$1: the dialog shows ${*:2}" "$TITLE" "${@:2}"
  act "$1: Right arrow" "$TITLE" 1013:pos=6 1044:enabled=1 -- gui_key_control "$TITLE" 1013 RIGHT
  act "$1: Apply clicked" "$TITLE" 1044:enabled=0 -- click "$TITLE" 1044
}

# close_settings NAME: Cancel, and the program ends.
close_settings() {
  close_by "$1: Cancel" "$TITLE" click "$TITLE" 2
  expect_ended "$1"
}

# The buffer size comes from the join information the host's driver left.
apply_level_6 "in use" "1046:text=$(buffer_line English 656)"
if line=$(gui_inspect messagebox $((SETTINGS_WAIT * 1000))); then
  expect "in use: message box text" "$(cut -f3 <<<"$line")" "$(string_text English IDS_CONF_WAVE)"
  expect_ok "in use: the message box closes" close_message_box
else
  fail "in use: no message box while the host streams"
fi
close_settings "in use"
# The answer above only counts while the host still streamed.
if _gui_gone "$host_pid"; then
  fail "kqhost.exe ended before the checks were done (log: $GUI_ARTIFACTS/kqhost.log)"
else
  pass "kqhost.exe still streams"
fi

echo "== after the host has stopped"
if gui_wait_exit "$host_pid" $((HOST_SECONDS + 120)) >/dev/null 2>&1; then
  pass "kqhost.exe has ended"
else
  fail "kqhost.exe did not end (log: $GUI_ARTIFACTS/kqhost.log)"
  end_program "$host_pid"
fi
apply_level_6 "no host"
if no_message_box_within 3000; then pass "Apply accepted: no message box"; else fail "a message box without a host"; close_message_box; fi
close_settings "no host"

wine_quietly timeout 120 "$GUI_WINE" regsvr32 /u /s Kqasio64.dll </dev/null
settings_finish
