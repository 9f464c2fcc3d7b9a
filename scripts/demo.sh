#!/usr/bin/env bash
# The demo: two joined units at 48 kHz from the simulated device. Further
# arguments go to kqhost (the test command passes --allow-loss: a loaded
# machine may miss halves, which kqhost reports with exit 3).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/linux/tools/kqhost/kqhost ]; then
  KQ_SIMULATED_DEVICE=scenarios/two-units-48k.kq build/linux/tools/kqhost/kqhost --seconds 5 --out artifacts/demo "$@"
else
  build/linux/tools/kqclock/kqclock --scenario scenarios/two-units-48k.kq --seconds 3
fi
