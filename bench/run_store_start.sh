#!/usr/bin/env bash
# The state started and quit over a large favourites store, builds alternating
# in each round (bench_store_start.cpp): peak and settled memory, CPU of the
# start against reading the file once, and the quit 0.3 s after construction.
# Needs the test services (the sound server): run it through
# scripts/test-services.sh. Prints each run and the medians with min-max.
# Usage: bench/run_store_start.sh [--entries N] [--rounds R] BUILD_DIR [OTHER_BUILD_DIR...]
set -euo pipefail
source "$(dirname "$0")/store_start_common.sh" "$@"
log=$(mktemp)
for ((r = 0; r < rounds; r++)); do
  for b in "${builds[@]}"; do
    line=$("$b/bench/bench_store_start" start "$data" 2>/dev/null | grep '^start' || true)
    echo "$b $line" | tee -a "$log"
    line=$("$b/bench/bench_store_start" read "$data" 2>/dev/null | grep '^read' || true)
    echo "$b $line" | tee -a "$log"
    began=$("$b/bench/bench_store_start" quit "$data" 300 2>/dev/null | sed -n 's/^quit_began_ns=//p' || true)
    ended=$(python3 -c 'import time; print(time.monotonic_ns())')
    kept=0
    cmp -s "$data/store/playlists.json" "$data/run/playlists.json" && kept=1
    echo "$b quit quit_ms=$(((ended - began) / 1000000)) file_kept=$kept" | tee -a "$log"
  done
done
medians "$log" "${builds[@]}"
rm -f "$log"
