#!/usr/bin/env bash
# The 32-bit driver at run time, under the emulated 32-bit Windows of
# scripts/w32env.sh (set up here when it is not cached yet): registration in
# the 32-bit registry view, the explicit-convention host, controlPanel, the
# simulated device and kqhost.exe (checks-inside.sh says what is checked).
#
# Usage: run-win32-tests.sh [WIN32 WIN32_SIM WIN64 WIN64_SIM]
# The build folders default to build/win32, build/win32-sim, build/win64 and
# build/win64-sim of the presets. Exit status: 0 passed, 1 failed. A machine
# that cannot host the environment fails with what it lacks: this stage is
# never skipped.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
w32env="$repo/scripts/w32env.sh"
cd "$repo"

folders=("${1:-build/win32}" "${2:-build/win32-sim}" "${3:-build/win64}" "${4:-build/win64-sim}")
for folder in "${folders[@]}"; do
    case $folder in
        /* | ../*) echo "FAIL the build folders must lie inside the repository: $folder"; exit 1 ;;
    esac
    [ -d "$folder" ] || { echo "FAIL no build folder $folder (build the win32, win32-sim, win64 and win64-sim presets)"; exit 1; }
done

if ! bash "$w32env" setup; then
    echo "FAIL the emulated 32-bit Windows is not available (above: what is missing); the 32-bit driver was not tested"
    exit 1
fi
KQ_W32ENV_SCRATCH=1 bash "$w32env" exec bash tests/win32/checks-inside.sh "${folders[@]}"
