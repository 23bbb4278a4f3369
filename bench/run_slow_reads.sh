#!/usr/bin/env bash
# The player's interface while every read at a file's start waits (10 s by
# default), against the same run without the wait: bench/slow_reads.py on an
# X server of its own with the test services. Builds the player and the
# LD_PRELOAD shim (bench/slow_first_reads.c) first.
# Usage: bench/run_slow_reads.sh [BUILD_DIR] [slow_reads.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
shift || true
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-4}" >&2
mkdir -p "$build/bench"
cc -shared -fPIC -O2 -o "$build/bench/slow_first_reads.so" "$here/slow_first_reads.c" -ldl
exec bash "$here/../scripts/test-services.sh" -- bash "$here/../tests/e2e/desktop-session.sh" -- \
  /usr/bin/python3 "$here/slow_reads.py" --player "$build/src/orvantis" \
  --shim "$build/bench/slow_first_reads.so" --shots "$build/screenshots/slow-reads" "$@"
