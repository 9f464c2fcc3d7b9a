#!/usr/bin/env bash
# Builds everything and the driver package, and runs the main job: a short
# streaming run against the simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-all.sh
package=$(bash scripts/build-package.sh)
echo "== the driver package: $package"
bash scripts/demo.sh
