# Check helpers of the driver's Windows test scripts (sourced): one line per
# check ("ok" or "FAIL"), counted for the closing "N passed, M failed".
passed=0
failed=0
pass() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}
same_text() {  # same_text ACTUAL EXPECTED
    if [ "$1" == "$2" ]; then return 0; fi
    echo "--- expected"; echo "$2"; echo "--- actual"; echo "$1"
    return 1
}
# A program's report indented under the check that runs it (carriage
# returns of Windows programs dropped); its own exit status.
indented() {  # indented LABEL COMMAND...
    local label=$1
    shift
    "$@" 2>&1 | tr -d '\r' | sed "s/^/    $label: /"
    return "${PIPESTATUS[0]}"
}
