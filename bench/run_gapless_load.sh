#!/usr/bin/env bash
# Gapless playback on a busy machine (see bench_gapless_load.cpp): the engine,
# mpv and Audacious each play the same folder of short tracks on the test
# services' null sink while 2 x nproc busy loops run. Installs mpv and
# Audacious from Debian when they are missing.
# Usage: bench/run_gapless_load.sh [BUILD_DIR] [MINUTES] [PLAYERS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
missing=()
command -v mpv >/dev/null 2>&1 || missing+=(mpv)
command -v audacious >/dev/null 2>&1 || missing+=(audacious)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
cmake --build "$build" --target bench_gapless_load
echo "commit $(git -C "$here" rev-parse --short HEAD), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
exec bash "$here/scripts/test-services.sh" -- "$build/bench/bench_gapless_load" "$@"
