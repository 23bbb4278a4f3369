#!/usr/bin/env bash
# Installs what is missing, builds, and starts the player.
# Usage: scripts/run.sh [ARGS...]   (for example --test for the self-test)
# Installing and building report on standard error, so standard output holds
# only what the player prints (the self-test's report with --test).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ORVANTIS_BUILD_DIR:-$ROOT/build}

bash "$ROOT/scripts/deps.sh" >&2
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target orvantis >&2
exec "$BUILD/src/orvantis" "$@"
