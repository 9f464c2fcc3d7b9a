# shellcheck shell=sh
# What the kqhost script tests share (sourced): failures counted by `fail`,
# and checks of the WAV files kqhost writes (an 80-byte header; the data
# size at byte 76, the RIFF size at byte 4, both little-endian).
header=80
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
size() { if [ -f "$1" ]; then wc -c <"$1"; else echo 0; fi; }
word() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }  # little-endian word at an offset
# audio_in FILE PID: waits, bounded, until FILE holds audio while PID runs;
# false if it never does
audio_in() {
    tries=0
    while [ "$(size "$1")" -le "$header" ]; do
        kill -0 "$2" 2>/dev/null && [ "$tries" -lt 6000 ] || return 1
        sleep 0.01
        tries=$((tries + 1))
    done
}
# wav_complete FILE LABEL: the file holds audio and its header declares its sizes
wav_complete() {
    bytes=$(size "$1")
    [ "$bytes" -gt "$header" ] || fail "$2$1 holds no audio"
    [ "$(word "$1" 76)" = $((bytes - header)) ] || fail "$2$1 declares $(word "$1" 76) data bytes of $((bytes - header))"
    [ "$(word "$1" 4)" = $((bytes - 8)) ] || fail "$2$1 declares a RIFF size of $(word "$1" 4)"
}
