# shellcheck shell=bash
# What a wine step printed, kept while it runs and shown only when it fails
# (sourced by tests/support/wine-prefix.sh, tests/gui/lib.sh and
# tests/win32/checks-inside.sh). On a loaded machine wine now and then fails
# a step that passes everywhere else; what wine printed is then the only clue
# why. Works under `set -euo pipefail`.

WINE_OUTPUT_LINES=${WINE_OUTPUT_LINES:-60}  # lines of each stream shown for a failed step

# wine_step COMMAND...: runs COMMAND, a wine step. When it succeeds its
# standard output goes on (for `$(...)`) and its standard error is dropped;
# when it fails, how it ended and all it printed are shown on standard error.
# Returns COMMAND's status.
wine_step() {
    local out err status=0
    out=$(mktemp "${TMPDIR:-/tmp}/kq-wine-out.XXXXXX") || return 1
    err=$(mktemp "${TMPDIR:-/tmp}/kq-wine-err.XXXXXX") || { rm -f "$out"; return 1; }
    "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 0 ]; then
        cat "$out"
    else
        _wine_step_failed "$status" "$*" "$out" "$err" >&2
    fi
    rm -f "$out" "$err"
    return "$status"
}

# wine_quietly COMMAND...: wine_step with nothing shown when it succeeds.
wine_quietly() { wine_step "$@" >/dev/null; }

# wine_make_prefix WINESERVER COMMAND...: makes $WINEPREFIX with COMMAND (a
# `wineboot -i` run), quietly. When it fails, what it printed is shown, the
# prefix's programs are ended, the prefix is emptied and it runs once more,
# as a program start that wine could not make is made again.
wine_make_prefix() {
    local server=$1 try
    shift
    for try in 1 2; do
        if wine_quietly "$@"; then
            return 0
        fi
        if [ "$try" -eq 2 ] || [ -z "${WINEPREFIX:-}" ]; then
            break
        fi
        echo "note: making the wine prefix failed (above: what wine printed); making it once more" >&2
        timeout -k 5 30 "$server" -k >/dev/null 2>&1 || true
        timeout -k 5 30 "$server" -w >/dev/null 2>&1 || true
        if ! rm -rf "$WINEPREFIX" || ! mkdir -p "$WINEPREFIX"; then
            return 1
        fi
    done
    echo "the wine prefix $WINEPREFIX could not be made" >&2
    return 1
}

# _wine_step_failed STATUS COMMAND_TEXT OUT ERR: how the step ended and what
# it printed, each stream indented under its name.
_wine_step_failed() {
    local how="exit status $1"
    case $1 in
        124) how="$how: timed out" ;;
        137) how="$how: killed (a time limit's KILL)" ;;
    esac
    echo "    wine step failed ($how): $2"
    _wine_step_stream "standard output" "$3"
    _wine_step_stream "standard error" "$4"
}
_wine_step_stream() {  # NAME FILE
    local lines
    lines=$(tr -d '\r' <"$2" | wc -l)
    if [ ! -s "$2" ]; then
        echo "    its $1: (nothing)"
        return 0
    fi
    if [ "$lines" -gt "$WINE_OUTPUT_LINES" ]; then
        echo "    its $1 (the last $WINE_OUTPUT_LINES of $lines lines):"
    else
        echo "    its $1:"
    fi
    tr -d '\r' <"$2" | tail -n "$WINE_OUTPUT_LINES" | sed 's/^/    | /'
}
