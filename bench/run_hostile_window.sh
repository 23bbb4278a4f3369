#!/usr/bin/env bash
# The whole player on an X server of its own, in a cgroup-v1 memory group of
# 2 GiB, with its last session in a folder of small files whose ID3v2 tags
# hold texts a tag library turns into millions of strings (compressed frames
# of just under 16 MiB of one-letter texts: a title, three frames, UTF-16,
# TXXX, 50 leading tags, a footer, before "fLaC", in an AIFF chunk, before
# ADTS, in 50 WAV chunks; a comment, lyrics and a TXXX comment of one 16 MiB
# text; genres of 30,000 and 250,000 values) and 17 files of two 15 MiB
# titles. The folder is listed and its tags read; after SECONDS the player is
# stopped. Prints per round and build whether it was still running, its peak
# resident size and CPU time, the player's own line on the tags read, and
# the group's peak (what it was charged for) and failures. Builds alternate
# round by round when a baseline is given. Needs root (the memory group),
# Xvfb, python3, ffmpeg.
# Usage: bash scripts/test-services.sh -- bench/run_hostile_window.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
baseline=${2:-}
rounds=${3:-2}
seconds=${4:-60}
cmake --build "$build" --target orvantis -j"${BENCH_JOBS:-4}" >&2
players=("$build/src/orvantis")
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" && pwd)
  cmake --build "$baseline" --target orvantis -j"${BENCH_JOBS:-4}" >&2
  players+=("$baseline/src/orvantis")
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/music"
for format in mp3 adts wav aiff flac; do
  ffmpeg -loglevel error -f lavfi -i sine=duration=1:sample_rate=44100 -ac 2 -f "$format" "$folder/source.$format"
done
PYTHONPATH="$here" /usr/bin/python3 - "$folder" <<'PY'
import os, shutil, struct, sys, zlib
from id3_layouts import synchsafe, texts, frame24, tag24, with_chunk
folder = sys.argv[1]
def read(name): return open(os.path.join(folder, name), "rb").read()
letters = texts(b"\0", b"a\0")
title = tag24([frame24(b"TIT2", letters)])
one_text = texts(b"\x01eng\xff\xfe\0\0\xff\xfe", b"a\0")
mp3 = read("source.mp3")
wav = read("source.wav")
for _ in range(50):
    wav = with_chunk(wav, b"id3 ", title, False)
files = {
    "title.mp3": title + mp3,
    "three.mp3": tag24([frame24(i, letters) for i in (b"TIT2", b"TPE1", b"TALB")]) + mp3,
    "utf16.mp3": tag24([frame24(b"TIT2", texts(b"\x01\xff\xfea\0\0\0", b"a\0\0\0"))]) + mp3,
    "txxx.mp3": tag24([frame24(b"TXXX", texts(b"\0d\0", b"a\0"))]) + mp3,
    "leading.mp3": title * 50 + mp3,
    "footer.mp3": tag24([frame24(b"TIT2", letters)], True) + mp3,
    "before.flac": title + read("source.flac"),
    "chunk.aiff": with_chunk(read("source.aiff"), b"ID3 ", title, True),
    "before.aac": title + read("source.adts"),
    "chunks.wav": wav,
    "comment.mp3": tag24([frame24(b"COMM", one_text)]) + mp3,
    "lyrics.mp3": tag24([frame24(b"USLT", one_text)]) + mp3,
    "txxx-comment.mp3": tag24([frame24(b"TXXX", texts(b"\0comment\0", b"a"))]) + mp3,
    "genre-30000.mp3": tag24([frame24(b"TCON", b"\0" + b"\0".join(b"g%d" % i for i in range(30000)), False)]) + mp3,
    "genre-250000.mp3": tag24([frame24(b"TCON", b"\0" + b"\0".join(b"g%d" % i for i in range(250000)), False)]) + mp3,
}
two = tag24([frame24(i, letters[:15 << 20]) for i in (b"TIT2", b"TPE1")]) + mp3
for copy in range(17):
    files["two-titles-%02d.mp3" % copy] = two
for name, data in files.items():
    open(os.path.join(folder, "music", name), "wb").write(data)
PY
# One round: the player alone in a memory group of 2 GiB, on an X server.
round() {
  local player=$1 label=$2 group=/sys/fs/cgroup/memory/orvantis-hostile-$$
  mkdir "$group"
  echo $((2 << 30)) >"$group/memory.limit_in_bytes"
  mkdir -p "$HOME/.config/Orvantis"
  rm -rf "$HOME/.local/share/Orvantis" "$HOME/.cache/Orvantis"
  printf '[General]\nLibraryFolderPaths=%s\nPlayerLastTrackPath=%s\nPlayerLastPosition=0\n' \
    "$folder/music" "$folder/music/title.mp3" >"$HOME/.config/Orvantis/Orvantis.conf"
  (
    echo "$BASHPID" >"$group/tasks"
    exec 3>"$folder/display"
    Xvfb -displayfd 3 -screen 0 1400x900x24 >/dev/null 2>&1 &
    xvfb=$!
    while [ ! -s "$folder/display" ]; do sleep 0.1; done
    DISPLAY=:$(cat "$folder/display") QT_QPA_PLATFORM=xcb QT_LOGGING_RULES="orvantis.app.debug=true" \
      "$player" >"$folder/player.log" 2>&1 &
    pid=$!
    for _ in $(seq $((seconds * 10))); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    state="ended early"
    if kill -0 $pid 2>/dev/null; then
      state="running, peak $(awk '/VmHWM/ {print int($2 / 1024)}' /proc/$pid/status) MB, CPU $(awk '{print ($14 + $15) / 100}' /proc/$pid/stat) s"
    fi
    kill $pid 2>/dev/null || true
    wait $pid || true
    kill $xvfb
    wait $xvfb || true
    rm -f "$folder/display"
    echo "  $label: $state; $(grep -o 'Tags read.*' "$folder/player.log" | tail -1)"
  )
  echo "    group peak $(($(cat "$group/memory.max_usage_in_bytes") >> 20)) MiB, limit reached $(cat "$group/memory.failcnt") times"
  rmdir "$group"
}
echo "commit $(git -C "$here" rev-parse --short HEAD), $rounds rounds of $seconds s, load average $(cut -d' ' -f1 /proc/loadavg)"
for number in $(seq "$rounds"); do
  order=("${players[@]}")
  [ $((number % 2)) -eq 0 ] && [ ${#players[@]} -eq 2 ] && order=("${players[1]}" "${players[0]}")
  for player in "${order[@]}"; do
    label=ours
    [ "$player" != "${players[0]}" ] && label=baseline
    round "$player" "$label"
  done
done
