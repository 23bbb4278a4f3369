#!/usr/bin/env bash
# Tag enrichment at three folder sizes, to show that it grows linearly: for
# each size, bench_appstate_enrichment alternates N sequential readMetadata
# calls (A) with the state's enrichment of the same folder (B) and prints the
# ratio B/A per round, medians with min-max. The folders are made once under
# BUILD_DIR/bench/fixtures/ (ffmpeg audio, tags by the player's own writer).
#
#   bench/run_enrichment.sh [BUILD_DIR] [ROUNDS] [SIZES...]    (build, 3, 2000 20000 50000)
set -euo pipefail

BUILD=${1:-build}
ROUNDS=${2:-3}
shift 2 2>/dev/null || shift $#
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(2000 20000 50000)
BENCH="$BUILD/bench/bench_appstate_enrichment"
[ -x "$BENCH" ] || { echo "build bench_appstate_enrichment first ($BENCH)" >&2; exit 1; }

for n in "${SIZES[@]}"; do
  echo "== $n files"
  QT_QPA_PLATFORM=offscreen "$BENCH" "$n" "$ROUNDS"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
