#!/usr/bin/env bash
# The wine scripts' handling of a failed step (tests/support/wine-output.sh),
# with stand-ins for wine64 and wineserver, so it runs without wine: a step
# that passes is quiet, one that fails shows its status and what it printed,
# and a prefix whose wineboot fails is made once more after the reason is
# shown, through the same make_prefix the driver's wine scripts use.
#
# Usage: wine-step-output.sh   Exit status: 0 passed, 1 failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"

# The stand-ins: wineboot fails as often as $work/boot-failures says, with a
# message on each stream, and checks that it starts in an empty prefix.
cat >"$work/wine64" <<'EOF'
#!/bin/sh
state=$FAKE_WINE_STATE
if [ "$1" = wineboot ]; then
    echo "wineboot $*" >>"$state/calls"
    [ -z "$(ls -A "$WINEPREFIX")" ] || echo "started in a prefix that was not empty" >>"$state/calls"
    touch "$WINEPREFIX/system.reg"
    left=$(cat "$state/boot-failures")
    if [ "$left" -gt 0 ]; then
        echo $((left - 1)) >"$state/boot-failures"
        echo "wine: could not load kernel32.dll, status c0000135"
        echo "wineboot: the server did not answer in time" >&2
        exit 1
    fi
    exit 0
fi
exec "$@"
EOF
printf '#!/bin/sh\necho "wineserver $*" >>"$FAKE_WINE_STATE/calls"\n' >"$work/wineserver"
chmod +x "$work/wine64" "$work/wineserver"
export FAKE_WINE_STATE=$work

# Runs a script that sources the helpers with the stand-ins; its standard
# output in $work/out, its standard error in $work/err, its status returned.
run() {  # run SCRIPT
    WINE64=$work/wine64 WINESERVER=$work/wineserver TMPDIR=$work \
        bash -c ". '$here/../support/wine-prefix.sh'; $1" >"$work/out" 2>"$work/err"
}
has() { grep -qF -- "$2" "$work/$1" || { echo "    no '$2' in $1:"; sed 's/^/    | /' "$work/$1"; return 1; }; }
empty() { [ ! -s "$work/$1" ] || { echo "    $1 is not empty:"; sed 's/^/    | /' "$work/$1"; return 1; }; }
status_is() { [ "$1" -eq "$2" ] || { echo "    exit status $1, expected $2"; return 1; }; }
# No temporary file of a step is left behind.
no_leftovers() { [ -z "$(find "$work" -maxdepth 1 -name 'kq-wine-*')" ]; }

echo "--- a step that passes"
run "wine_step sh -c 'echo the answer; echo noise >&2'"
check "wine_step passes its status on" status_is $? 0
check "and its standard output" has out "the answer"
check "and drops its standard error" empty err
run "wine_quietly sh -c 'echo the answer; echo noise >&2'"
check "wine_quietly shows nothing" sh -c '[ ! -s "$1/out" ] && [ ! -s "$1/err" ]' _ "$work"

echo "--- a step that fails"
run "wine_quietly sh -c 'echo what it said; echo why it failed >&2; exit 3'"
check "its status is passed on" status_is $? 3
check "the failure names the step and its status" has err "wine step failed (exit status 3): sh -c"
check "with its standard output" has err "    | what it said"
check "and its standard error" has err "    | why it failed"
check "nothing on standard output" empty out
run "wine_quietly timeout 0.1 sleep 5"
check "a step ended by its time limit says so" has err "(exit status 124: timed out)"
check "the steps leave no temporary files" no_leftovers

echo "--- wineboot fails once"
echo 1 >"$work/boot-failures"
: >"$work/calls"
run 'private_prefix selftest; echo "prefix $prefix"; make_prefix'
check "the prefix is made at the second try" status_is $? 0
check "the first failure shows what wine printed on standard output" has err "could not load kernel32.dll"
check "and on standard error" has err "the server did not answer in time"
check "and says that it tries once more" has err "making it once more"
check "wineboot ran twice" test "$(grep -c '^wineboot' "$work/calls")" -eq 2
check "the failed prefix's server was ended before the retry" \
    test "$(sed -n '2p' "$work/calls")" = "wineserver -k"
check "each wineboot started in an empty prefix" sh -c '! grep -q "not empty" "$1/calls"' _ "$work"
check "the prefix is removed at exit" test ! -e "$(sed -n 's/^prefix //p' "$work/out")"

echo "--- wineboot fails twice"
echo 2 >"$work/boot-failures"
: >"$work/calls"
run 'private_prefix selftest; make_prefix'
check "make_prefix fails" status_is $? 1
check "both failures are shown" test "$(grep -c 'could not load kernel32.dll' "$work/err")" -eq 2
check "and that the prefix could not be made" has err "could not be made"
check "wineboot ran twice, not more" test "$(grep -c '^wineboot' "$work/calls")" -eq 2
check "the steps leave no temporary files" no_leftovers

rm -rf "$work"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
