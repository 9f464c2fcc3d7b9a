#!/usr/bin/env bash
# Configures and builds the three targets (and the simulated-device Windows
# builds used by the Windows tests). Warnings are errors in every one.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in linux win64 win32 win64-sim win32-sim; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
