#!/usr/bin/env bash
# Playback engine figures (see bench_engine.cpp). Installs mpv from Debian for
# the CPU comparison when it is missing, then runs the benchmark under the
# test services (PulseAudio with the null sink orvantis_a).
# Usage: bench/bench_engine.sh [BUILD_DIR] [cpu|buffer|latency|seek|decode]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
if ! command -v mpv >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends mpv >/dev/null; else sudo apt-get install -y --no-install-recommends mpv >/dev/null; fi
fi
cmake --build "$build" --target bench_engine
exec bash "$here/scripts/test-services.sh" -- "$build/bench/bench_engine" "$@"
