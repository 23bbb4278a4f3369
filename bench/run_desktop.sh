#!/usr/bin/env bash
# The whole player on an X server of its own, against baselines in the same
# run: start-up, idle memory, CPU while playing, wake-ups while paused.
# Builds what it runs, then runs bench/desktop_bench.py with the test
# services (temporary home, private session bus, the test sound server).
# Usage: bench/run_desktop.sh [BUILD_DIR] [desktop_bench.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
cmake --build "$build" --target orvantis bench_window_baseline -j"${BENCH_JOBS:-6}" >&2
exec bash "$here/../scripts/test-services.sh" -- /usr/bin/python3 "$here/desktop_bench.py" "$build" "$@"
