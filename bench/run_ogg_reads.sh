#!/usr/bin/env bash
# Bytes read from disk and CPU time of reading ordinary Ogg files: tag
# reading with the length (an open as the listing makes it), and playing
# (opening and decoding the whole file). Files: Ogg Vorbis, Opus and Ogg FLAC of 30 s
# with a few tags, an Ogg Vorbis with a 200 KB cover, and a chain of two Ogg
# Vorbis streams. Each reader runs in a process of its own
# (bench_hostile_read); the bytes are the sum of its pread calls as strace
# sees them, the CPU is user+system from wait4() (a run without strace). Two
# builds alternate round by round when a second is given (the baseline);
# prints medians with min-max and the ratio of the medians. Goal: at most
# 1.05 times the bytes of the baseline.
# Usage: bench/run_ogg_reads.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/reader_programs.sh" "$@"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
tags=(-metadata title=Title -metadata artist=Artist -metadata album=Album -metadata date=2024)
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=30:a=0.3" -ac 2 -c:a libvorbis "${tags[@]}" "$folder/vorbis.ogg"
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=30:a=0.3:r=48000" -ac 2 -c:a libopus "${tags[@]}" "$folder/opus.opus"
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=30:a=0.3" -ac 2 -c:a flac "${tags[@]}" "$folder/flac.oga"
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=20:a=0.3" -ac 2 -c:a libvorbis "$folder/part1.ogg"
ffmpeg -loglevel error -f lavfi -i "anoisesrc=d=10:a=0.3" -ac 2 -c:a libvorbis "$folder/part2.ogg"
cat "$folder/part1.ogg" "$folder/part2.ogg" >"$folder/chain.ogg"
cp "$folder/vorbis.ogg" "$folder/cover.ogg"
PYTHONPATH="$here" /usr/bin/python3 - "$folder" "$rounds" "$(git -C "$here" rev-parse --short HEAD)" "${programs[@]}" <<'PY'
import base64, os, random, re, statistics, struct, subprocess, sys
from reader_runs import run, spread
folder, rounds, commit, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

try:
    import mutagen
    from mutagen.flac import Picture
    cover = mutagen.File(os.path.join(folder, "cover.ogg"))
    picture = Picture()
    picture.type, picture.mime = 3, "image/jpeg"
    picture.data = random.Random(1).randbytes(200 * 1024)
    cover["METADATA_BLOCK_PICTURE"] = [base64.b64encode(picture.write()).decode("ascii")]
    cover.save()
except ImportError:
    pass

files = {
    "Ogg Vorbis 30 s": "vorbis.ogg",
    "Ogg Opus 30 s": "opus.opus",
    "Ogg FLAC 30 s": "flac.oga",
    "Ogg Vorbis 30 s, 200 KB cover": "cover.ogg",
    "Ogg Vorbis chain 20 s + 10 s": "chain.ogg",
}
readers = ["tags", "playback"]

def read_bytes(program, reader, path):
    trace = subprocess.run(["strace", "-f", "-qq", "-e", "trace=pread64", "-o", "/dev/stderr",
                            program, reader, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return sum(int(m) for m in re.findall(r"\) = (\d+)", trace.stderr))

results = {}
for number in range(rounds):
    for name, file in files.items():
        path = os.path.join(folder, file)
        for reader in readers:
            order = programs if number % 2 == 0 else programs[::-1]
            for program in order:
                entry = results.setdefault((program, name, reader), ([], []))
                entry[0].append(read_bytes(program, reader, path) / 1024)
                entry[1].append(run(program, reader, path)[1])

print(f"commit {commit}, {rounds} rounds, load average {os.getloadavg()[0]:.1f}")
for label, program in zip(["ours", "baseline"], programs):
    print(f"{label}: {program}")
    for name, file in files.items():
        for reader in readers:
            kb, cpu = results[(program, name, reader)]
            line = f"  {name:32s} {os.path.getsize(os.path.join(folder, file)) // 1024:5d} KB {reader:8s} " \
                   f"read {spread(kb, 'KB', 0)}  CPU {spread(cpu, 's', 3)}"
            if program != programs[0]:
                ours_kb, ours_cpu = results[(programs[0], name, reader)]
                line += f"  ours/baseline bytes {statistics.median(ours_kb) / statistics.median(kb):.3f}" \
                        f" CPU {statistics.median(ours_cpu) / max(statistics.median(cpu), 1e-9):.2f}"
            print(line)
PY
