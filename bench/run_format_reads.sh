#!/usr/bin/env bash
# Ordinary files of every format read by the track list's reader, this build
# against a baseline build, alternating format by format and round by round
# on the same warm files, each format in a process of its own.
# Usage: bench/run_format_reads.sh BUILD_DIR BASELINE_BUILD_DIR [ROUNDS] [FILES] [FORMATS]
#   FORMATS: comma-separated (default: every one the bench makes).
# Both builds run on one CPU (FORMAT_READS_CPU, default 3), with glibc's heap
# trimming and mmap thresholds fixed: left to themselves, whether each file's
# reading gives its heap back and faults it in again depends on where earlier
# blocks happen to lie, which moves from build to build and format to format
# by up to 1.7x (FORMAT_READS_TUNABLES= leaves glibc's own). And with every
# symbol bound when the libraries load, before the clock starts: the first
# call of each FFmpeg function otherwise binds it within the files' time.
set -euo pipefail
build=${1:?build dir}
base=${2:?baseline build dir}
rounds=${3:-5}
files=${4:-2000}
formats=${5:-mp3,flac,m4a,ogg,opus,wav,aiff,aac,ogg180,opus180,mp3nx}
dir=${FORMAT_READS_DIR:-$build/bench/format-reads}
cpu=${FORMAT_READS_CPU:-3}
export LD_BIND_NOW=1
export GLIBC_TUNABLES=${FORMAT_READS_TUNABLES-glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=33554432}
mkdir -p "$dir"
echo "commit $(git -C "$(dirname "$0")" rev-parse --short HEAD); load $(cut -d' ' -f1-3 /proc/loadavg)"
out=$(mktemp -d)
FORMAT_READS_ONLY=$formats "$build/bench/bench_format_reads" "$dir" "$files" >/dev/null # makes the files, warms the cache
for ((r = 1; r <= rounds; r++)); do
    for format in ${formats//,/ }; do
        FORMAT_READS_ONLY=$format taskset -c "$cpu" "$build/bench/bench_format_reads" "$dir" "$files" >>"$out/a$r"
        FORMAT_READS_ONLY=$format taskset -c "$cpu" "$base/bench/bench_format_reads" "$dir" "$files" >>"$out/b$r"
    done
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
    print(f"  {name:7} A {statistics.median(a[name]):.4f} ({min(a[name]):.4f}-{max(a[name]):.4f})"
          f"  B {statistics.median(b[name]):.4f} ({min(b[name]):.4f}-{max(b[name]):.4f})"
          f"  A/B {statistics.median(ratios):.3f} ({min(ratios):.3f}-{max(ratios):.3f})")
PY
rm -rf "$out"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
