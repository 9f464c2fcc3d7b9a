#!/usr/bin/env bash
# The wake through the driver under wine64 against two floors, in turns on
# the same cores: kqhost.exe streaming through the registered simulated-device
# build of Kqasio64.dll; the bare wine event wake on the same schedule
# (kq_bench_wake.exe); and that wake plus one buffer-state request to the
# simulated device, sent as the driver's poll is (kq_bench_wake.exe --poll).
# Figures only.
#
#   bash bench/wine-wake.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# BUILD_DIR is a win64-sim build (default build/win64-sim). Pin it with
# taskset on a shared machine.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${2:-20}
rounds=${3:-2}
. "$root/tests/support/wine-prefix.sh"
wine_or_skip "the wine wake benchmark"
build_folder_or_skip "${1:-$root/build/win64-sim}" win64-sim \
    asio-driver/Kqasio64.dll tools/kqhost/kqhost.exe bench/kq_bench_wake.exe
build=$build_folder
private_prefix bench
make_prefix || { echo "wineboot -i failed (above: why)"; exit 1; }
cp "$build/asio-driver/Kqasio64.dll" "$prefix/drive_c/windows/system32/"
wine regsvr32 /s Kqasio64.dll || { echo "regsvr32 failed"; exit 1; }
KQ_SIMULATED_DEVICE=$(wine_step wine winepath -w "$root/scenarios/four-units-48k-32frames.kq" | tr -d '\r')
export KQ_SIMULATED_DEVICE
period_us=667  # four units at 48 kHz, 32-frame halves
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
    echo "round $round"
    wine "$build/tools/kqhost/kqhost.exe" --seconds "$seconds" --quiet --allow-loss 2>&1 |
        grep -E "^(halves|missed halves|wake-to-callback)" | sed 's/^/  kqhost.exe: /'
    wine "$build/bench/kq_bench_wake.exe" --period-us "$period_us" --seconds "$seconds" | sed 's/^/  bare: /'
    wine "$build/bench/kq_bench_wake.exe" --period-us "$period_us" --seconds "$seconds" --poll | sed 's/^/  bare+poll: /'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
