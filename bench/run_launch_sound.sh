#!/usr/bin/env bash
# Launch to sound with a restored track, the player against mpv, alternating
# in one run (bench/launch_sound.py). Installs mpv from Debian when missing.
# Usage: bench/run_launch_sound.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-9}
if ! command -v mpv >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends mpv >/dev/null
  else sudo apt-get install -y --no-install-recommends mpv >/dev/null; fi
fi
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-4}" >&2
shift 2 || shift $# || true
exec bash "$here/../scripts/test-services.sh" -- /usr/bin/python3 "$here/launch_sound.py" "$build" "$rounds" "$@"
