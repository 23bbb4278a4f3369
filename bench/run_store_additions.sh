#!/usr/bin/env bash
# A folder added to the favourites through the real window's menu, on a
# desktop of its own (Xvfb, session and accessibility buses, the test
# services): the interface thread's longest silence, when the addition is on
# disk, and with --sigterm whether a SIGTERM right after it keeps it.
# Builds what it runs, then runs bench/store_additions.py.
# Usage: bench/run_store_additions.sh BUILD_DIR [OTHER_BUILD_DIR...] [store_additions.py options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
builds=()
while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do
  builds+=("$1")
  shift
done
[ ${#builds[@]} -gt 0 ] || builds=("$here/../build")
for b in "${builds[@]}"; do
  cmake --build "$b" --target orvantis -j"${BENCH_JOBS:-4}" >&2
done
exec bash "$here/../scripts/test-services.sh" -- bash "$here/../tests/e2e/desktop-session.sh" -- \
  /usr/bin/python3 "$here/store_additions.py" "${builds[@]}" "$@"
