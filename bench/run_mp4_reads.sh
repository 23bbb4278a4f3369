#!/usr/bin/env bash
# Bytes read from the disk per open of ordinary M4A files for their tags and
# length (bench_mp4_reads: the listing's read of a file), for two builds
# alternating round by round: AAC of 3 minutes with the movie box at the end
# and at the start, each plain and with tags and a 150 KB cover (mutagen),
# ALAC of 1 minute. The bytes do not vary from run to run; the rounds show it.
# The baseline build must hold bench_mp4_reads.cpp (copy it into an older
# tree's bench/ before building there).
# Usage: bench/run_mp4_reads.sh BUILD_DIR BASELINE_BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
baseline=$(cd "$2" && pwd)
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
for dir in "$build" "$baseline"; do
  cmake --build "$dir" --target bench_mp4_reads -j"${BENCH_JOBS:-4}" >&2
done
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
ffmpeg -loglevel error -f lavfi -i sine=duration=180 -c:a aac -metadata title=Song -f mp4 "$folder/end.m4a"
ffmpeg -loglevel error -f lavfi -i sine=duration=180 -c:a aac -movflags +faststart -metadata title=Song \
  -f mp4 "$folder/start.m4a"
ffmpeg -loglevel error -f lavfi -i sine=duration=60 -c:a alac -metadata title=Song -f mp4 "$folder/alac.m4a"
cp "$folder/end.m4a" "$folder/end-cover.m4a"
cp "$folder/start.m4a" "$folder/start-cover.m4a"
/usr/bin/python3 - "$folder/end-cover.m4a" "$folder/start-cover.m4a" <<'PY'
import os, sys
from mutagen.mp4 import MP4, MP4Cover
for path in sys.argv[1:]:
    f = MP4(path)
    f["\xa9nam"], f["\xa9ART"], f["\xa9alb"], f["trkn"] = "Song", "Someone", "Album", [(3, 10)]
    f["covr"] = [MP4Cover(os.urandom(150000), imageformat=MP4Cover.FORMAT_JPEG)]
    f.save()
PY
files=("$folder/end.m4a" "$folder/start.m4a" "$folder/end-cover.m4a" "$folder/start-cover.m4a" "$folder/alac.m4a")
/usr/bin/python3 - "$rounds" "$(git -C "$here" rev-parse --short HEAD)" "$build/bench/bench_mp4_reads" \
  "$baseline/bench/bench_mp4_reads" "${files[@]}" <<'PY'
import os, statistics, subprocess, sys
rounds, commit, ours, base, files = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
results = {}
for number in range(rounds):
    for program in ([ours, base] if number % 2 == 0 else [base, ours]):
        out = subprocess.run([program, "5", *files], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            path, read, _ = line.rsplit(" ", 2)
            results.setdefault((program, path), []).append(int(read))
print(f"commit {commit}, {rounds} rounds; bytes read per open, median (min-max)")
for path in files:
    a, b = results[(ours, path)], results[(base, path)]
    print(f"  {os.path.basename(path):16s} {os.path.getsize(path) // 1024:6d} KB  ours {statistics.median(a):9.0f} "
          f"({min(a)}-{max(a)})  baseline {statistics.median(b):9.0f} ({min(b)}-{max(b)})  "
          f"ratio {statistics.median(a) / statistics.median(b):.3f}")
PY
