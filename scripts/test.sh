#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with its services.
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ORVANTIS_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

set +e
# A test that fails is run once more: the sound tests record in real time and
# a loaded machine can cut them. Every failed attempt is still shown below,
# and a test that passed only when run again is named as flaky at the end.
bash "$ROOT/scripts/test-services.sh" -- \
  ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@"
status=$?
# The full output of a failed test can be long; repeat its failing lines last.
log="$BUILD/Testing/Temporary/LastTest.log"
if [ -f "$log" ] && grep -q -E '^(FAIL!|QFATAL|Traceback)' "$log"; then
  echo "---- failing lines (status $status) ----"
  grep -E -A4 '^(FAIL!|XPASS|QFATAL|Traceback|AssertionError)' "$log" | head -n 100
fi
if [ -f "$log" ]; then
  flaky=$(bash "$ROOT/scripts/flaky-tests.sh" "$log")
  if [ -n "$flaky" ]; then
    echo "---- flaky: failed, then passed when run again ($(echo "$flaky" | wc -l)) ----"
    echo "$flaky" | sed 's/^/FLAKY: /'
  fi
fi
exit $status
