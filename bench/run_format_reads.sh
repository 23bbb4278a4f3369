#!/usr/bin/env bash
# Ordinary files of every format read by the track list's reader, this build
# against a baseline build, alternating round by round on the same warm files.
# Usage: bench/run_format_reads.sh BUILD_DIR BASELINE_BUILD_DIR [ROUNDS] [FILES]
set -euo pipefail
build=${1:?build dir}
base=${2:?baseline build dir}
rounds=${3:-5}
files=${4:-2000}
dir=${FORMAT_READS_DIR:-$build/bench/format-reads}
mkdir -p "$dir"
echo "commit $(git -C "$(dirname "$0")" rev-parse --short HEAD); load $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(mktemp -d)
"$build/bench/bench_format_reads" "$dir" "$files" >/dev/null # makes the files, warms the cache
for ((r = 1; r <= rounds; r++)); do
    "$build/bench/bench_format_reads" "$dir" "$files" >"$out/a$r"
    "$base/bench/bench_format_reads" "$dir" "$files" >"$out/b$r"
done
python3 - "$out" "$rounds" <<'PY'
import statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def load(kind):
    figures = {}
    for r in range(1, rounds + 1):
        for line in open(f"{out}/{kind}{r}"):
            name, ms = line.split()[:2]
            figures.setdefault(name, []).append(float(ms))
    return figures
a, b = load("a"), load("b")
print("CPU ms per file, median (min-max) over rounds; ratio A/B per round: median (min-max)")
for name in a:
    ratios = [x / y for x, y in zip(a[name], b[name])]
    print(f"  {name:5} A {statistics.median(a[name]):.4f} ({min(a[name]):.4f}-{max(a[name]):.4f})"
          f"  B {statistics.median(b[name]):.4f} ({min(b[name]):.4f}-{max(b[name]):.4f})"
          f"  A/B {statistics.median(ratios):.3f} ({min(ratios):.3f}-{max(ratios):.3f})")
PY
rm -rf "$out"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
