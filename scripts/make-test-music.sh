#!/usr/bin/env bash
# Makes the four tagged MP3 files the self-test (orvantis --test) expects:
# 3.5-second tones, each with its own title, generated with ffmpeg.
# Usage: scripts/make-test-music.sh [FOLDER]
# FOLDER defaults to $ORVANTIS_TEST_MUSIC, else "Orvantis Test Music" in your
# music folder. Files of the same names are replaced; nothing else is touched.
set -euo pipefail

music_dir() {
  local dir=""
  if command -v xdg-user-dir >/dev/null 2>&1; then
    dir=$(xdg-user-dir MUSIC 2>/dev/null || true)
  fi
  # xdg-user-dir answers $HOME when no music folder is configured.
  if [ -z "$dir" ] || [ "$dir" = "$HOME" ]; then
    dir="$HOME/Music"
  fi
  printf '%s\n' "$dir"
}

if [ $# -gt 1 ]; then
  echo "usage: $0 [FOLDER]" >&2
  exit 2
fi
FOLDER=${1:-${ORVANTIS_TEST_MUSIC:-}}
if [ -z "$FOLDER" ]; then
  FOLDER="$(music_dir)/Orvantis Test Music"
fi
command -v ffmpeg >/dev/null 2>&1 || { echo "$0: ffmpeg is not installed" >&2; exit 1; }
mkdir -p -- "$FOLDER"

# number|title|frequency in Hz
TRACKS=(
  "1|Test Tone A|220"
  "2|Test Tone B|330"
  "3|Test Tone C|440"
  "4|Test Tone D|550"
)

for entry in "${TRACKS[@]}"; do
  IFS='|' read -r number title frequency <<<"$entry"
  target="$FOLDER/0$number $title.mp3"
  partial="$FOLDER/.0$number $title.partial.$$"
  # Written beside the target and renamed, so a failed run leaves no half file.
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "sine=frequency=$frequency:sample_rate=44100:duration=3.5" -ac 2 \
      -c:a libmp3lame -b:a 128k -f mp3 -id3v2_version 3 \
      -metadata title="$title" -metadata artist="Orvantis" -metadata album="Orvantis Test Music" \
      -metadata track="$number/4" -metadata date="2024" \
      "$partial"; then
    rm -f -- "$partial"
    echo "$0: ffmpeg could not write $target" >&2
    exit 1
  fi
  mv -f -- "$partial" "$target"
  echo "$target"
done

others=$(find "$FOLDER" -maxdepth 1 -iname '*.mp3' ! -name '0[1-4] Test Tone [A-D].mp3' | wc -l)
if [ "$others" -gt 0 ]; then
  echo "$0: note: $FOLDER holds $others other MP3 file(s); the self-test expects exactly four" >&2
fi
