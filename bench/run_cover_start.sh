#!/usr/bin/env bash
# Double-click to first sound on the real player, a track with a 3000 px
# cover against the same track without one, on an X server of its own with
# the test services. Builds the player first.
# Usage: bench/run_cover_start.sh [BUILD_DIR] [cover_start.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-3}" >&2
exec bash "$here/../scripts/test-services.sh" -- bash "$here/../tests/e2e/desktop-session.sh" -- \
  /usr/bin/python3 "$here/cover_start.py" --player "$build/src/orvantis" "$@"
