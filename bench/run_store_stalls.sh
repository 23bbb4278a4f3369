#!/usr/bin/env bash
# The player with a large playlists store against an empty one, on an X
# server of its own: the interface thread's longest stall, idle CPU and quit.
# Builds what it runs, then runs bench/store_stalls.py with the test services
# (temporary home, private session bus, the test sound server).
# Usage: bench/run_store_stalls.sh BUILD_DIR [OTHER_BUILD_DIR...] [store_stalls.py options]
# The stores are made once into BUILD_DIR/bench-stores and kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-4}" >&2
exec bash "$here/../scripts/test-services.sh" -- /usr/bin/python3 "$here/store_stalls.py" \
  --data "$build/bench-stores" "$build" "$@"
