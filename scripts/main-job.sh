#!/usr/bin/env bash
# Builds everything and runs the main job: a short streaming run against the
# simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-all.sh
bash scripts/demo.sh
