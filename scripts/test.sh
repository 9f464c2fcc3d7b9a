#!/usr/bin/env bash
# Runs the whole test suite: native tests under ASan+UBSan and under TSan, the
# Windows binaries under wine64, and the 32-bit driver under the emulated
# 32-bit Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's heading says how far into the run it starts.
stage() { echo "== $* (at ${SECONDS} s)"; }
bash scripts/install-deps.sh
# The emulated 32-bit Windows is set up (or found cached) while the builds
# and the other stages run (at the lowest priority, so that it does not slow
# them); its stage at the end waits for it. Its exit status goes to a file:
# half an hour of builds and tests can use up the process ids, and a later
# child given the job's id makes the shell forget the job's status.
mkdir -p build
w32env_log=build/w32env-setup.log
w32env_status=build/w32env-setup.status
rm -f "$w32env_status"
(
  status=0
  nice -n 19 bash scripts/w32env.sh setup >"$w32env_log" 2>&1 || status=$?
  echo "$status" >"$w32env_status"
) &
w32env_setup=$!
bash scripts/build-all.sh
stage "the main job's demo"
rm -rf artifacts/demo
bash scripts/demo.sh --allow-loss
jobs=$(nproc)
stage "native tests (ASan + UBSan)"
ctest --preset linux -j "$jobs"
stage "native tests (TSan)"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j "$jobs"
# (the window tests under wine, label "wine", and the package's checks, label
# "package", run once, above)
ctest --preset linux-tsan -j "$jobs" -LE "wine|package"
stage "fuzzers"
bash scripts/fuzz-short.sh
# The Windows binaries under wine64: the driver (registration, COM, streaming),
# the package installed, used, upgraded and removed, and the GUI harness's
# self-test (the settings program's own window tests run from CTest above).
for suite in tests/wine/*.sh tests/package/install.sh tests/gui/selftest.sh; do
  [ -f "$suite" ] || continue
  stage "$suite"
  bash "$suite"
done
stage "32-bit driver under the emulated 32-bit Windows"
# (the shell may have forgotten the finished job: its file tells)
wait "$w32env_setup" 2>/dev/null || true
if [ "$(cat "$w32env_status" 2>/dev/null)" != 0 ]; then
  cat "$w32env_log"
  echo "FAIL the emulated 32-bit Windows could not be set up (above: why); the 32-bit driver was not tested"
  exit 1
fi
cat "$w32env_log"
bash tests/win32/run-win32-tests.sh
stage "the package's registration against both DLLs' own, in the emulated 32-bit Windows"
bash tests/package/registration-win32.sh
echo "== every stage passed in ${SECONDS} s"
