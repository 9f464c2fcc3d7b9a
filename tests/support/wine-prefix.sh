# shellcheck shell=bash
# The wine64 set-up the driver's wine scripts share (sourced): the wine
# programs, the skip when they are missing, and a private prefix made for the
# run that is ended and removed at exit. A failed wine step shows what wine
# printed (wine-output.sh).
# shellcheck source=wine-output.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-output.sh"
WINE64=${WINE64:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
skip_status=${KQ_SKIP_STATUS:-0}

# wine_or_skip WHAT: says that WHAT did not run and exits with the skip
# status when wine64 is missing.
wine_or_skip() {
    if [ ! -x "$WINE64" ] || [ ! -x "$WINESERVER" ]; then
        echo "SKIP: wine64 is not installed ($WINE64); $1 did not run"
        exit "$skip_status"
    fi
}

# build_folder_or_skip ARG PRESET FILE...: sets $build_folder to the build
# folder ARG as an absolute path; says what is missing and exits with the
# skip status when the folder or one of the FILEs in it is not there.
build_folder_or_skip() {
    local arg=$1 preset=$2 file
    shift 2
    build_folder=$(cd "$arg" 2>/dev/null && pwd) || build_folder=""
    for file in "$@"; do
        if [ -z "$build_folder" ] || [ ! -f "$build_folder/$file" ]; then
            echo "SKIP: no $* under '$arg' (build the $preset preset first)"
            exit "$skip_status"
        fi
    done
}

# private_prefix NAME: a new prefix in $prefix, exported for every wine
# program after it. At exit the script's own before_prefix_ends runs first
# (when it defines one), then the prefix's programs are ended and it goes.
private_prefix() {
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/kqasio-$1-XXXXXX")
    export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    trap end_private_prefix EXIT
}
# make_prefix: wineboot makes the private prefix, once more when it fails
# (see wine_make_prefix); false when it could not be made.
make_prefix() { wine_make_prefix "$WINESERVER" wine wineboot -i; }
end_private_prefix() {
    if declare -F before_prefix_ends >/dev/null; then
        before_prefix_ends
    fi
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    rm -rf "$prefix"
}

# wine PROGRAM ARGS...: the program in the prefix, bounded. Under load wine
# now and then fails to start a program at all ("Application could not be
# started ... ShellExecuteEx failed: Internal error."), before the program
# has run: that start is made again, up to three times, and each retry is
# said. Any other outcome (a program that is not there, the program's own
# failure) is passed on as it came.
wine() {
    local out err rc try
    out=$(mktemp) err=$(mktemp)
    for try in 1 2 3; do
        timeout 300 "$WINE64" "$@" >"$out" 2>"$err"
        rc=$?
        if [ "$rc" -ne 0 ] && grep -q "ShellExecuteEx failed: Internal error" "$out" "$err"; then
            echo "note: wine could not start '$1' (try $try of 3)" >&2
            continue
        fi
        break
    done
    cat "$out"
    cat "$err" >&2
    rm -f "$out" "$err"
    return "$rc"
}
