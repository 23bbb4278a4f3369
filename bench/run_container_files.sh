#!/usr/bin/env bash
# CPU time and peak memory of the readers of media (tag reading with the
# length, playback decoding the whole file, the waveform's peaks) over files
# whose containers claim or hold more than a reader should build from them
# (made by container_files.py): M4A whose tracks claim 10,000,000 samples of
# 100 bytes (one track, and eight), FLAC with 20,000 and 200,000 comments
# named .mp3 and .m4a, WAV with 20,000 and 200,000 INFO ids (named .wav and
# .mp3), AIFF with as many text chunks. Each reader runs in a process of its
# own under a 2 GiB address-space limit, stopped after 120 s; peak resident
# size and user+system CPU from wait4(). Two builds alternate round by round
# when a second is given (the baseline). Goal: under 300 MB and 1 s of CPU.
# ONLY, when set, is a regular expression the file names must match.
# Usage: bench/run_container_files.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/reader_programs.sh" "$@"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
/usr/bin/python3 "$here/container_files.py" "$folder" >"$folder/list"
PYTHONPATH="$here" /usr/bin/python3 - "$folder/list" "$rounds" "$(git -C "$here" rev-parse --short HEAD)" \
  "${ONLY:-.}" "${programs[@]}" <<'PY'
import os, re, sys
from reader_runs import alternating, spread
listing, rounds, commit, only, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
files = dict(line.rstrip("\n").split("\t") for line in open(listing))
files = {name: path for name, path in files.items() if re.search(only, name)}
readers = ["tags", "playback", "peaks"]
results = alternating(programs, rounds, [(name, path, reader) for name, path in files.items() for reader in readers],
                      address_limit=2 << 30)
print(f"commit {commit}, {rounds} rounds, load average {os.getloadavg()[0]:.1f}")
for label, program in zip(["ours", "baseline"], programs):
    print(f"{label}: {program}")
    for name, path in files.items():
        for reader in readers:
            values = results[(program, name, reader)]
            failed = sum(1 for _, _, f in values if f)
            print(f"  {name:24s} {os.path.getsize(path) // 1024:5d} KB {reader:8s} "
                  f"peak {spread([m for m, _, _ in values], 'MB', 1)}  CPU {spread([c for _, c, _ in values], 's', 2)}"
                  + (f"  failed {failed}/{len(values)}" if failed else ""))
PY
