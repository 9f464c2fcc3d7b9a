#!/usr/bin/env bash
# Kqsetup.exe's settings dialog on the simulated device (two units, 44100 Hz,
# level 5), in a real window under wine64 + Xvfb: what it shows when it opens,
# the tick labels under the slider's ticks, the buffer size line and the
# meters as the slider is keyed, dragged and clicked, Apply, the message boxes
# for "in use" and "power cycle needed", OK and Cancel, and the buffer size
# from the join information before the program's own probe.
#
#   bash tests/gui-settings/main-dialog.sh WIN64_SIM_BUILD
#
# Every check reads what the window shows (kqinspect) or the screenshot.
# Exit status: 0 passed, 1 failed, 77 skipped.
set -uo pipefail

SETTINGS_SIM_BUILD=${1:-}
# shellcheck source=settings-lib.sh
source "$(dirname "$0")/settings-lib.sh"
settings_setup

TITLE=$(title_in English)
CAPTION_OF_BOXES=$(string_text English IDS_APP_TITLE)

# Two units of the scenario the demo and the tests share, in a file of this test.
STANDARD=$(scenario_file standard <"$SETTINGS_REPO/scenarios/two-units-44k-level5.kq") ||
  gui_fail "the scenario file could not be written"

# open_dialog NAME SCENARIO: starts the program and waits for its dialog.
open_dialog() {
  start_kqsetup "$2" || gui_fail "$1: the program does not start"
  window_handle "$TITLE" >/dev/null || gui_fail "$1: the settings dialog does not appear"
}

# display POSITION SIZE SMALLER: sets DISPLAY_FIELDS to what the dialog shows
# for them, as ID:COLUMN=VALUE: slider position, buffer size line and meters
# (Stability position + 2 - smaller letters, Real Time the rest of 11).
display() {
  DISPLAY_FIELDS=("1013:pos=$1" "1046:text=$(buffer_line English "$2")"
    "1102:text=$(meter $(($1 + 2 - $3)))" "1101:text=$(meter $((9 - $1 + $3)))")
}

# check_display NAME POSITION SIZE SMALLER: the dialog comes to show them.
check_display() {
  display "$2" "$3" "$4"
  await "$1: slider, buffer size line and meters" "$TITLE" "${DISPLAY_FIELDS[@]}"
}

# expect_apply NAME 0|1: the Apply button's enabled state.
expect_apply() {
  await "$1" "$TITLE" "1044:enabled=$2"
}

# expect_message_box NAME IDS_NAME: a warning box with the text, a blank
# caption and one OK button; closes it.
expect_message_box() {
  local line
  if ! line=$(gui_inspect messagebox $((SETTINGS_WAIT * 1000))); then
    fail "$1: no message box"
    return
  fi
  expect "$1: message box text" "$(cut -f3 <<<"$line")" "$(string_text English "$2")"
  expect "$1: message box caption" "$(cut -f2 <<<"$line")" "$CAPTION_OF_BOXES"
  expect "$1: warning icon and one OK button" "$(cut -f4- <<<"$line")" "1"$'\t'"$(string_text English IDS_OK)"
  expect_ok "$1: the message box closes" close_message_box
}

# expect_box_after NAME IDS_NAME COMMAND...: an input that writes the
# settings; its effect (Apply disabled) comes before the warning box.
expect_box_after() {
  local name=$1 ids=$2
  shift 2
  act "$name: Apply disabled" "$TITLE" 1044:enabled=0 -- "$@"
  expect_message_box "$name" "$ids"
}

# expect_closed NAME COMMAND...: the input closes the dialog without a
# message box, and the program ends.
expect_closed() {
  local name=$1
  shift
  close_by "$name" "$TITLE" "$@"
  if no_message_box_within 0; then pass "$name: no message box"; else fail "$name: a message box opened"; close_message_box; fi
  expect_ok "$name: the dialog has gone" gui_wait_gone "$TITLE" "$SETTINGS_WAIT"
  expect_ended "$name"
}

# tick_x DUMP POSITION: the x of the slider's tick for POSITION (dialog coordinates).
tick_x() {
  gui_field "$1" 1013 extra | tr ' ' '\n' | sed -n 's/^tics=//p' | tr ',' '\n' | awk -F: -v p="$2" '$1 == p { print $2 }'
}

# expect_under_tick NAME DUMP ID POSITION: the control's centre stands on the tick.
expect_under_tick() {
  local x w tick centre
  x=$(gui_field "$2" "$3" x) && w=$(gui_field "$2" "$3" w) || { fail "$1: no control $3"; return; }
  tick=$(tick_x "$2" "$4")
  [[ -n $tick ]] || { fail "$1: the slider reports no tick for position $4"; return; }
  centre=$((x + w / 2))
  if ((centre - tick <= 1 && tick - centre <= 1)); then
    pass "$1: centre $centre under the tick at $tick"
  else
    fail "$1: centre $centre, the tick stands at $tick"
  fi
}

# drag_thumb POSITION: drags the slider's thumb with the X mouse to the tick
# of POSITION. The screen position of the dialog's client area comes from a
# click on the "Min." label (which does nothing) and where the pointer is then.
drag_thumb() {
  local controls X Y SCREEN WINDOW left top thumb x y w h target from_x from_y to_x
  click "$TITLE" 1045 >/dev/null || return 1
  eval "$(timeout 10 xdotool getmouselocation --shell)" || return 1
  controls=$(dump "$TITLE") || return 1
  left=$((X - $(gui_field "$controls" 1045 x) - $(gui_field "$controls" 1045 w) / 2))
  top=$((Y - $(gui_field "$controls" 1045 y) - $(gui_field "$controls" 1045 h) / 2))
  thumb=$(gui_field "$controls" 1013 extra | tr ' ' '\n' | sed -n 's/^thumb=//p')
  IFS=, read -r x y w h <<<"$thumb"
  target=$(tick_x "$controls" "$1")
  [[ -n $x && -n $target ]] || return 1
  from_x=$((left + x + w / 2))
  from_y=$((top + y + h / 2))
  to_x=$((left + target))
  # The pauses belong to the gesture, as a hand makes it: the press, the
  # moves and the release reach the slider as separate events.
  timeout 20 xdotool mousemove "$from_x" "$from_y" sleep 0.2 mousedown 1 sleep 0.2 \
    mousemove $(((from_x + to_x) / 2)) "$from_y" sleep 0.2 mousemove "$to_x" "$from_y" sleep 0.2 mouseup 1
}

# slider_input INPUT: one of the inputs of the slider table below.
slider_input() {
  case $1 in
    right | end | home) gui_key_control "$TITLE" 1013 "${1^^}" ;;
    drag-to-7) drag_thumb 7 ;;
    click) click "$TITLE" 1013 ;;
    setpos-3) gui_inspect setpos "$TITLE" 1013 3 ;;
  esac
}

echo "== opening on two units at 44100 Hz, level 5"
remove_install_info
open_dialog "opening" "$STANDARD"
check_display "opening" 5 656 0
controls=$(dump "$TITLE")
expect_field "slider range minimum" "$controls" 1013 min 0
expect_field "slider range maximum" "$controls" 1013 max 8
expect_field "Use Smaller ASIO Buffer Size unchecked" "$controls" 1028 checked 0
expect_field "Light Load unchecked" "$controls" 1000 checked 0
expect_field "Apply disabled" "$controls" 1044 enabled 0
expect_field "README disabled without the install information" "$controls" 1035 enabled 0
expect_field "no version line without the install information" "$controls" 1033 text ""
expect_field "copyright line from the string table" "$controls" 1032 text "$(string_text English IDS_PROP_COPYR)"
# control id | string
while IFS='|' read -r id string; do
  expect_field "text of control $id ($string)" "$controls" "$id" text "$(string_text English "$string")"
done <<'EOF'
1041|IDS_GRP_MIDI_IN_TYPE
1000|IDS_BN_MIDI_IN_TYPE
1038|IDS_GRP_BUF_SIZE
1045|IDS_ABB_MIN
1042|IDS_ABB_MAX
1062|IDS_GRP_PERFORMANCE
1063|IDS_STATIC_REAL_TIME
1064|IDS_STATIC_STABILITY
1037|IDS_GRP_ASIO
1028|IDS_BN_ASIO_SMALLER
1034|IDS_STATIC_STEINBERG
1035|IDS_README
1|IDS_OK
2|IDS_CANCEL
1044|IDS_APPLY
EOF

echo "== tick labels"
expect_field "a tick at every position" "$controls" 1013 ticks 11
for position in 0 1 2 3 4 5 6 7 8; do
  id=$((1050 + position))
  expect_field "label $((position + 1)) shown" "$controls" "$id" visible 1
  expect_under_tick "label $((position + 1))" "$controls" "$id" "$position"
done
expect_field "label 10 hidden" "$controls" 1059 visible 0
expect_field "label 11 hidden" "$controls" 1060 visible 0
expect_under_tick "marker ^ (default level)" "$controls" 1061 5

echo "== centred on the screen"
read -r win_x win_y win_w win_h < <(gui_inspect list | awk -F '\t' -v t="$TITLE" '$2 == t { print $9, $10, $11, $12; exit }')
screen_w=${GUI_SCREEN%x*}
screen_h=${GUI_SCREEN#*x}
dx=$((win_x + win_w / 2 - screen_w / 2))
dy=$((win_y + win_h / 2 - screen_h / 2))
if ((dx * dx <= 1 && dy * dy <= 1)); then pass "dialog centred"; else fail "dialog centre off by $dx,$dy px"; fi
window_screenshot settings-dialog "$TITLE" >/dev/null || fail "no screenshot of the settings dialog"

echo "== the slider: keys, a drag, a click"
# Each input is checked by what the dialog shows after it (Apply enabled by
# the level change). The slider's centre is left of the thumb at 7: a click
# there pages one step down.
# name | input | position | buffer size
while IFS='|' read -r name input position size; do
  display "$position" "$size" 0
  act "$name: slider, buffer size line, meters, Apply" "$TITLE" "${DISPLAY_FIELDS[@]}" 1044:enabled=1 -- slider_input "$input"
done <<'EOF'
Right arrow|right|6|864
End|end|8|2160
Home|home|0|224
thumb dragged with the mouse to 7|drag-to-7|7|1296
click on the slider left of the thumb|click|6|864
thumb moved to 3 (as a drag tells the dialog)|setpos-3|3|432
EOF

echo "== Use Smaller ASIO Buffer Size"
display 3 288 1
act "check box clicked: checked, smaller buffer size" "$TITLE" 1028:checked=1 "${DISPLAY_FIELDS[@]}" -- click "$TITLE" 1028

echo "== Apply"
act "Apply clicked: Apply disabled, focus on OK" "$TITLE" 1044:enabled=0 1:focused=1 -- click "$TITLE" 1044
if no_message_box_within 3000; then pass "accepted: no message box"; else fail "a message box after an accepted write"; close_message_box; fi

echo "== Light Load (the unit needs a power cycle)"
act "Light Load clicked: checked, Apply enabled" "$TITLE" 1000:checked=1 1044:enabled=1 -- click "$TITLE" 1000
expect_box_after "power cycle" IDS_CONF_MIDI click "$TITLE" 1044
expect_apply "Apply disabled after the message" 0
expect_ok "the dialog stays open" gui_inspect wait "$TITLE" 1000

echo "== Cancel"
expect_closed "Cancel" click "$TITLE" 2

echo "== in use (the units answer \"in use\" twice)"
IN_USE=$(scenario_file in-use <<'EOF'
[unit 0]
sample-rate = 44100
buffer-sizes = 432 3456 432 432
buffer-level = 5
write-replies = 1 1

[unit 1]
sample-rate = 44100
buffer-sizes = 432 3456 432 432
buffer-level = 5
EOF
)
open_dialog "in use" "$IN_USE"
act "Left arrow: Apply enabled" "$TITLE" 1013:pos=4 1044:enabled=1 -- gui_key_control "$TITLE" 1013 LEFT
expect_box_after "in use" IDS_CONF_WAVE click "$TITLE" 1044
expect_apply "Apply disabled after the message" 0
expect_closed "OK" click "$TITLE" 1

# A unit that answers the next write with "power cycle needed" shows whether
# anything was written: OK writes even without a change, Cancel never does.
RECORD='[unit 0]
sample-rate = 44100
buffer-sizes = 432 3456 432 432
buffer-level = 2
smaller-asio-buffer = 1
light-load-midi-in = 1
write-replies = 2

[unit 1]
sample-rate = 44100
buffer-sizes = 432 3456 432 432
buffer-level = 2
smaller-asio-buffer = 1
light-load-midi-in = 1'

echo "== opening with level 2, smaller buffer and Light Load; the install information"
mkdir -p "$(drive_c KqPkg)/Readme" && echo '<html></html>' >"$(drive_c KqPkg)/Readme/Readme_EN.htm"
install_info 'C:\KqPkg' 1.2.3 'Copyright line of the installer' || gui_fail "the install information could not be written"
open_dialog "stored settings" "$(scenario_file cancel <<<"$RECORD")"
check_display "stored settings" 2 144 1
controls=$(dump "$TITLE")
expect_field "Use Smaller ASIO Buffer Size checked" "$controls" 1028 checked 1
expect_field "Light Load checked" "$controls" 1000 checked 1
expect_field "Apply disabled" "$controls" 1044 enabled 0
expect_field "README enabled" "$controls" 1035 enabled 1
expect_field "version line" "$controls" 1033 text "$(string_text English IDS_PROP_VER | sed 's/__VERSION__/1.2.3/')"
expect_field "copyright line of the installer" "$controls" 1032 text "Copyright line of the installer"
expect_closed "Cancel writes nothing" click "$TITLE" 2
remove_install_info

echo "== OK without a change writes the settings"
open_dialog "OK" "$(scenario_file ok <<<"$RECORD")"
close_by "OK clicked" "$TITLE" click "$TITLE" 1
expect_message_box "OK wrote the record" IDS_CONF_MIDI
expect_ok "the dialog has gone" gui_wait_gone "$TITLE" "$SETTINGS_WAIT"
expect_ended "OK"

echo "== the buffer size from the join information, else from the probe"
# The second unit has the first one's identity but its flag clear, so the
# probe counts one unit; join information that a host left counts first.
# name | join line of unit 0 | buffer size
while IFS='|' read -r name join size; do
  scenario=$(scenario_file "join-${size}" <<EOF
[unit 0]
sample-rate = 44100
buffer-level = 5
$join

[unit 1]
sample-rate = 44100
buffer-level = 5
flag = 0
EOF
  )
  open_dialog "$name" "$scenario"
  await "$name" "$TITLE" "1046:text=$(buffer_line English "$size")"
  close_by "$name: Cancel" "$TITLE" click "$TITLE" 2
  expect_ended "$name"
done <<'EOF'
probe, no join information|# no join|432
a host joined 2 units at 44100 Hz|join = 2 44100|656
a host joined 3 units at 48000 Hz|join = 3 48000|960
EOF

settings_finish
