#!/usr/bin/env bash
# The FFmpeg libraries' load as the player makes it, against the same load
# with RTLD_DEEPBIND, alternating in one run: bench/ffmpeg_load.cpp, linked
# against every library the player's binary needs, so the look-ups go through
# the same libraries. Prints medians with min-max and the per-round ratios.
# Usage: bench/run_ffmpeg_load.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-40}
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-4}" >&2
libraries=()
for soname in $(readelf -d "$build/src/orvantis" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  libraries+=("-l:$soname")
done
mkdir -p "$build/bench"
c++ -O2 -std=c++20 -o "$build/bench/ffmpeg_load" "$here/ffmpeg_load.cpp" -Wl,--no-as-needed "${libraries[@]}" -ldl
exec /usr/bin/python3 - "$build/bench/ffmpeg_load" "$rounds" "$(git -C "$here" rev-parse --short HEAD)" <<'PY'
import os, statistics, subprocess, sys
program, rounds, commit = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = {"player": [], "deepbind": []}
for number in range(rounds + 1):  # the first round warms the caches
    for mode in (["player", "deepbind"] if number % 2 else ["deepbind", "player"]):
        wall, cpu = map(float, subprocess.run([program, mode], capture_output=True, text=True,
                                              check=True).stdout.split())
        if number:
            runs[mode].append((wall, cpu))
def spread(values):
    return f"{statistics.median(values):.1f} ms ({min(values):.1f}-{max(values):.1f})"
print(f"commit {commit}, {rounds} rounds, load average {os.getloadavg()[0]:.1f}")
for mode, values in runs.items():
    print(f"  {mode:9s} wall {spread([w for w, _ in values])}, thread CPU {spread([c for _, c in values])}")
for index, name in ((0, "wall"), (1, "thread CPU")):
    ratios = [a[index] / b[index] for a, b in zip(runs["player"], runs["deepbind"])]
    print(f"  player/deepbind {name}: per round {statistics.median(ratios):.2f} "
          f"({min(ratios):.2f}-{max(ratios):.2f})")
PY
