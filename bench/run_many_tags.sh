#!/usr/bin/env bash
# CPU time and peak memory of the readers of media (tag reading with the
# length, playback decoding the whole file, the waveform's peaks) over files
# whose tags hold tens or hundreds of thousands of entries: Ogg Vorbis with
# 40,000 and 200,000 distinct comments and with 20,000, 60,000 and 200,000
# of one name, Ogg Opus with 40,000 distinct comments, an M4A with 20,000 and
# 200,000 freeform items, and a FLAC with 40,000 comments of one name (whose
# comments FFmpeg was already kept from) and 200,000 distinct ones. Two
# seconds of audio each, tags made with mutagen. Each reader
# runs in a process of its own (bench_hostile_read); its peak resident size
# and user+system CPU come from wait4(). Two builds alternate round by round
# when a second is given (the baseline); prints medians with min-max. Goal:
# every file lists, reads its tags and starts playing in under 1 s of CPU.
# Usage: bench/run_many_tags.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/reader_programs.sh" "$@"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
ffmpeg -loglevel error -f lavfi -i sine=duration=2 -c:a libvorbis "$folder/source.ogg"
ffmpeg -loglevel error -f lavfi -i sine=duration=2 -c:a libopus "$folder/source.opus"
ffmpeg -loglevel error -f lavfi -i sine=duration=2 -c:a aac "$folder/source.m4a"
ffmpeg -loglevel error -f lavfi -i sine=duration=2 "$folder/source.flac"
PYTHONPATH="$here" /usr/bin/python3 - "$folder" "$rounds" "$(git -C "$here" rev-parse --short HEAD)" "${programs[@]}" <<'PY'
import multiprocessing, os, shutil, sys
import mutagen
from mutagen.mp4 import MP4, MP4FreeForm
from reader_runs import alternating, spread
folder, rounds, commit, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def fill(path, source, count, kind):
    if source.endswith(".m4a"):
        f = MP4(path)
        for i in range(count):
            f["----:org.example:FIELD%06d" % i] = [MP4FreeForm(b"value %d" % i)]
    else:
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        if kind == "distinct":
            # Appended at once: setting each name searches the comments.
            f.tags.extend(("FIELD%06d" % i, "value %d" % i) for i in range(count))
        else:
            f["NOTE"] = ["value %d" % i for i in range(count)]
    f.save()

# Each file is tagged in a process of its own: a child inherits the peak
# size of the process it forks from, so this one stays small.
def make(name, source, count, kind):
    path = os.path.join(folder, name)
    shutil.copy(os.path.join(folder, source), path)
    tagging = multiprocessing.get_context("fork").Process(target=fill, args=(path, source, count, kind))
    tagging.start()
    tagging.join()
    assert tagging.exitcode == 0, name
    return path

files = {
    "Ogg Vorbis, 40,000 distinct": make("distinct.ogg", "source.ogg", 40000, "distinct"),
    "Ogg Vorbis, 200,000 distinct": make("distinct200.ogg", "source.ogg", 200000, "distinct"),
    "Ogg Vorbis, 20,000 of one name": make("repeated20.ogg", "source.ogg", 20000, "repeated"),
    "Ogg Vorbis, 60,000 of one name": make("repeated60.ogg", "source.ogg", 60000, "repeated"),
    "Ogg Vorbis, 200,000 of one name": make("repeated200.ogg", "source.ogg", 200000, "repeated"),
    "Ogg Opus, 40,000 distinct": make("distinct.opus", "source.opus", 40000, "distinct"),
    "M4A, 20,000 freeform items": make("freeform.m4a", "source.m4a", 20000, "freeform"),
    "M4A, 200,000 freeform items": make("freeform200.m4a", "source.m4a", 200000, "freeform"),
    "FLAC, 40,000 of one name": make("repeated.flac", "source.flac", 40000, "repeated"),
    "FLAC, 200,000 distinct": make("distinct200.flac", "source.flac", 200000, "distinct"),
}

readers = ["tags", "playback", "peaks"]
results = alternating(programs, rounds, [(name, path, reader) for name, path in files.items() for reader in readers])

print(f"commit {commit}, {rounds} rounds, load average {os.getloadavg()[0]:.1f}")
for label, program in zip(["ours", "baseline"], programs):
    print(f"{label}: {program}")
    for name, path in files.items():
        for reader in readers:
            values = results[(program, name, reader)]
            print(f"  {name:32s} {os.path.getsize(path) // 1024:5d} KB {reader:8s} "
                  f"peak {spread([m for m, _, _ in values], 'MB', 2)}  CPU {spread([c for _, c, _ in values], 's', 2)}")
PY
