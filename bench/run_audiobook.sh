#!/usr/bin/env bash
# A hundred-hour audiobook restored at 99 h and sought to 50 h, the player in
# its window against mpv, alternating in one run (bench/audiobook_resume.py),
# plus the file layer alone (bench_audiobook: open, seeks, peak memory).
# Installs mpv from Debian when missing (for the measurement only).
# Usage: bench/run_audiobook.sh [BUILD_DIR] [ROUNDS]
# The book is made once in $ORVANTIS_FIXTURE_CACHE/audiobook-bench (or /tmp).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-3}
books=${ORVANTIS_FIXTURE_CACHE:-/tmp/orvantis-fixture-cache}/audiobook-bench
bash "$here/make_audiobook.sh" "$books"
if ! command -v mpv >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y --no-install-recommends mpv >/dev/null
  else sudo apt-get install -y --no-install-recommends mpv >/dev/null; fi
fi
cmake --build "$build" --target orvantis bench_audiobook -j"${BENCH_JOBS:-4}" >&2
echo "file layer: open, then seeks to 0, 50, 90, 99 h and back to 0"
"$build/bench/bench_audiobook" "$books/book100h.m4a" 0 50 90 99 0
exec bash "$here/../scripts/test-services.sh" -- bash "$here/../tests/e2e/desktop-session.sh" -- \
  /usr/bin/python3 "$here/audiobook_resume.py" "$build/src/orvantis" "$books/book100h-marked.m4a" \
  "$build/screenshots/audiobook" "$rounds"
