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
bash "$ROOT/scripts/test-services.sh" -- \
  ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" "$@"
status=$?
exit $status
