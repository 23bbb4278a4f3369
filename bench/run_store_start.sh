#!/usr/bin/env bash
# The state started and quit over a large favourites store, builds alternating
# in each round (bench_store_start.cpp): peak and settled memory, CPU of the
# start against reading the file once, and the quit 0.3 s after construction.
# Needs the test services (the sound server): run it through
# scripts/test-services.sh. Prints each run and the medians with min-max.
# Usage: bench/run_store_start.sh [--entries N] [--rounds R] BUILD_DIR [OTHER_BUILD_DIR...]
set -euo pipefail
entries=600000
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) entries=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--entries N] [--rounds R] BUILD_DIR..." >&2; exit 2; }
data=${STORE_START_DATA:-/tmp/store-start-$entries}
[ -f "$data/store/relocation.json" ] || "$1/bench/bench_store_start" make "$data" "$entries"
log=$(mktemp)
for ((r = 0; r < rounds; r++)); do
  for b in "$@"; do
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
python3 - "$log" "$@" <<'PY'
import statistics, sys
log, builds = sys.argv[1], sys.argv[2:]
rows = [l.split() for l in open(log)]
for b in builds:
    figures = {}
    for row in rows:
        if row[0] != b:
            continue
        for kv in row[2:]:
            k, v = kv.split("=")
            figures.setdefault(k, []).append(float(v))
    print(b)
    for k, vs in figures.items():
        print("  %-12s %9.2f (%.2f-%.2f)" % (k, statistics.median(vs), min(vs), max(vs)))
PY
rm -f "$log"
