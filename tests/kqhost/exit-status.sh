#!/bin/sh
# kqhost's exit status from the binary itself, on a simulated device whose
# every buffer-state poll fails (so halves are missed, whatever the machine's
# load): 3 and the count on stderr; 0 with --allow-loss, which says so; 2 for
# an option it does not know.
# usage: exit-status.sh KQHOST
set -u
kqhost=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '%s\n' '[device]' 'shared-state = private' 'fault = IOCTL_KQWDM_GET_BUFFER_STATE always' '[unit 0]' \
    >"$dir/lossy.kq"
failures=0
# status | what the output must hold | the arguments
while IFS='|' read -r status text args; do
    # shellcheck disable=SC2086
    "$kqhost" $args >"$dir/out" 2>&1
    got=$?
    if [ "$got" -ne "$status" ] || ! grep -q "$text" "$dir/out"; then
        echo "FAIL: kqhost $args: exit $got (expected $status, output with '$text'):"
        cat "$dir/out"
        failures=$((failures + 1))
    fi
done <<CASES
3|kqhost: [0-9]* halves were missed|--seconds 0.5 --quiet --scenario $dir/lossy.kq
0|halves were missed (allowed by --allow-loss)|--seconds 0.5 --quiet --allow-loss --scenario $dir/lossy.kq
2|usage: kqhost|--seconds 0.5 --no-such-option
CASES
[ "$failures" -eq 0 ]
