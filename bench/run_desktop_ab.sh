#!/usr/bin/env bash
# Two builds of the player in one run, round by round (A B A B), each round a
# single pass of bench/desktop_bench.py with its own baselines, so a change is
# measured against the build before it under the same load.
# A build is a folder holding src/orvantis and bench/bench_window_baseline
# (a build tree, or copies of those two programs).
# Usage: bench/run_desktop_ab.sh BUILD_A BUILD_B ROUNDS [desktop_bench.py options]
# e.g.   bench/run_desktop_ab.sh /tmp/before build 5 --only folders --folder-sizes 10000 --folder-covers covers
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { sed -n 7,8p "$0" >&2; exit 2; }
a=$1 b=$2 rounds=$3
shift 3
for round in $(seq "$rounds"); do
  for build in "$a" "$b"; do
    echo "#### round $round: $build; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    bash "$here/../scripts/test-services.sh" -- /usr/bin/python3 "$here/desktop_bench.py" "$build" "$@"
  done
done
