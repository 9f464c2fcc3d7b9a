#!/usr/bin/env bash
# Runs the whole test suite: native tests under ASan+UBSan and under TSan, and
# the Windows binaries under wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-all.sh
jobs=$(nproc)
echo "== native tests (ASan + UBSan)"
ctest --preset linux -j "$jobs"
echo "== native tests (TSan)"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
# (the window tests under wine are label "wine" and run once, above)
ctest --preset linux-tsan -j "$jobs" -LE wine
bash scripts/fuzz-short.sh
# The Windows binaries under wine64: the driver (registration, COM, streaming),
# and the GUI harness's self-test (the settings program's own window tests run
# from CTest above).
for suite in tests/wine/*.sh tests/gui/selftest.sh; do
  [ -f "$suite" ] || continue
  echo "== $suite"
  bash "$suite"
done
