#!/usr/bin/env bash
# Builds the tag writers' libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each over seeds made with ffmpeg.
#   tests/tagwriting/fuzz/run-fuzzers.sh [RUNS]     RUNS executions each (default 1000000)
#   FUZZ_SECONDS=30 tests/tagwriting/fuzz/run-fuzzers.sh   a time-limited smoke run instead
# Needs: clang, libclang-rt-14-dev (libFuzzer), ffmpeg. Build and corpora go to
# $FUZZ_DIR (default: a folder in the temporary directory).
set -euo pipefail
RUNS=${1:-1000000}
SOURCE=$(cd "$(dirname "$0")/../../.." && pwd)
FUZZ_DIR=${FUZZ_DIR:-${TMPDIR:-/tmp}/orvantis-tagwriter-fuzz}
BUILD="$FUZZ_DIR/build"
mkdir -p "$FUZZ_DIR"

. "$SOURCE/tests/fuzz/fuzz-build.sh"
cmake --build "$BUILD" -j "${JOBS:-4}" --target fuzz_id3writer fuzz_flacwriter

# Seeds: small real files with tags, in both ID3 versions and FLAC,
# each behind every first byte (the first byte of an input picks the fields).
seed() {
  local dir=$1 name=$2; shift 2
  local raw="$FUZZ_DIR/raw/$name"
  mkdir -p "$dir" "$FUZZ_DIR/raw"
  if [ ! -s "$raw" ]; then
    ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.2" "$@" \
      -metadata title="Seed é" -metadata artist=Artist -metadata album=Album -metadata genre=Genre \
      -metadata date=2001 -metadata album_artist=AA "$raw.tmp.${name##*.}"
    mv "$raw.tmp.${name##*.}" "$raw"
  fi
  for s in 0 1 2 3 4; do
    { printf "\\x0$s"; cat "$raw"; } > "$dir/$s-$name"
  done
}
SEEDS="$FUZZ_DIR/seeds"
seed "$SEEDS/id3" v3.mp3 -c:a libmp3lame -id3v2_version 3
seed "$SEEDS/id3" v4.mp3 -c:a libmp3lame -id3v2_version 4
seed "$SEEDS/flac" a.flac -c:a flac
# Tags ffmpeg does not write (ID3v2.2, a v2.4 footer, UTF-8 in every layout
# and a compressed frame, ID3v1 alone), made by mutagen over the plain seed,
# and tags other taggers write (v2.4 frame sizes as plain numbers, a stale
# year beside the date, frames of size 0, empty texts, a v2.2 tag flagged
# compressed), made by hand.
for kind in mp3-v22-picture mp3-v24-footer mp3-v24-utf8 mp3-v1-only mp3-v24-plainsizes mp3-v24-staledate \
  mp3-v23-zerolength mp3-v24-zerolength mp3-v24-emptytext mp3-v22-compressed; do
  raw="$FUZZ_DIR/raw/$kind.mp3"
  if [ ! -s "$raw" ]; then
    cp "$FUZZ_DIR/raw/v3.mp3" "$raw.tmp.mp3"
    /usr/bin/python3 "$SOURCE/tests/editors/tag_probe.py" make "$kind" "$raw.tmp.mp3"
    mv "$raw.tmp.mp3" "$raw"
  fi
  for s in 0 1 2 3 4; do
    { printf "\\x0$s"; cat "$raw"; } > "$SEEDS/id3/$s-$kind.mp3"
  done
done

run() {
  local name=$1 seeds=$2
  local corpus="$FUZZ_DIR/corpus-$name"
  mkdir -p "$corpus"
  local limit=(-runs="$RUNS")
  [ -n "${FUZZ_SECONDS:-}" ] && limit=(-max_total_time="$FUZZ_SECONDS")
  local log="$FUZZ_DIR/$name.log" status=0
  echo "== $name"
  (cd "$FUZZ_DIR" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD/tests/tagwriting/$name" "${limit[@]}" -max_len=65536 -rss_limit_mb=4096 -print_final_stats=1 \
    "$corpus" "$seeds" >"$log" 2>&1) || status=$?
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)" "$log" || true
  if [ $status -ne 0 ]; then
    grep -E "ERROR|runtime error|tag writer|Test unit written" "$log" >&2 || tail -20 "$log" >&2
    echo "run-fuzzers: $name found a problem (log: $log)" >&2
    return 1
  fi
}
failed=0
run fuzz_id3writer "$SEEDS/id3" || failed=1
run fuzz_flacwriter "$SEEDS/flac" || failed=1
exit $failed
