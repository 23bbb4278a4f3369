#!/usr/bin/env bash
# Builds the readers' libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them side by side:
#   fuzz_mediareader  an audio file: tag reading, format details, decoding to the end
#   fuzz_stores       playlists.json, relocation.json or an M3U file
#   fuzz_id3walk      an ID3v2 tag, walked as the tag reader and the tag writers walk it
#   tests/fuzz/run-fuzzers.sh [SECONDS]     each runs SECONDS (default 1800)
# Seeds: the undamaged inputs of test_readerfuzz (files made by ffmpeg, stores
# made by the player's own encoders) and files tagged by mutagen. Needs clang,
# libclang-rt-14-dev, ffmpeg, python3-mutagen. Build, corpora and logs go to
# $FUZZ_DIR (default: a folder in the temporary directory).
set -euo pipefail
SECONDS_EACH=${1:-1800}
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
FUZZ_DIR=${FUZZ_DIR:-${TMPDIR:-/tmp}/orvantis-reader-fuzz}
BUILD="$FUZZ_DIR/build"
JOBS=${JOBS:-3}
mkdir -p "$FUZZ_DIR"

. "$SOURCE/tests/fuzz/fuzz-build.sh"
cmake --build "$BUILD" -j "$JOBS" --target fuzz_mediareader fuzz_stores fuzz_id3walk test_readerfuzz

SEEDS="$FUZZ_DIR/seeds"
if [ ! -d "$SEEDS/media" ]; then
  echo "== seeds"
  ORVANTIS_FUZZ_SEEDS="$SEEDS" ORVANTIS_FIXTURE_CACHE="$FUZZ_DIR/fixture-cache" QT_QPA_PLATFORM=offscreen \
    "$BUILD/tests/fuzz/test_readerfuzz" >"$FUZZ_DIR/seeds.log" 2>&1 \
    || { tail -20 "$FUZZ_DIR/seeds.log" >&2; exit 1; }
  # Tags written by another tool: ID3v2.4 with chapters and several pictures,
  # and an ID3v2.3 tag with an extended header. The first byte names the extension (0: mp3).
  PYTHON=python3
  "$PYTHON" -c "import mutagen" 2>/dev/null || PYTHON=/usr/bin/python3
  "$PYTHON" - "$SEEDS/media" <<'PY'
import sys, os, struct
from mutagen.id3 import ID3, TIT2, TPE1, APIC, CHAP, CTOC, CTOCFlags
folder = sys.argv[1]
mp3 = open(os.path.join(folder, 'mp3-v2.3'), 'rb').read()[1:]
size = 10 + ((mp3[6] & 0x7f) << 21 | (mp3[7] & 0x7f) << 14 | (mp3[8] & 0x7f) << 7 | (mp3[9] & 0x7f))
audio = mp3[size:] if mp3.startswith(b'ID3') else mp3
path = os.path.join(folder, 'work.mp3')
open(path, 'wb').write(audio)
tags = ID3()
tags.add(TIT2(encoding=3, text=['\u00e9' * 20]))
tags.add(APIC(encoding=3, mime='image/png', type=4, desc='back', data=b'back'))
tags.add(APIC(encoding=1, mime='image/png', type=3, desc='front', data=b'front'))
tags.add(CHAP(element_id='c1', start_time=0, end_time=50, sub_frames=[TIT2(encoding=3, text=['one'])]))
tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL, child_element_ids=['c1'],
              sub_frames=[TIT2(encoding=3, text=['contents'])]))
tags.save(path, v2_version=4)
open(os.path.join(folder, 'mutagen-v2.4.mp3'), 'wb').write(b'\x00' + open(path, 'rb').read())
frame = lambda i, t: i + struct.pack('>IH', len(t) + 1, 0) + b'\x00' + t
body = struct.pack('>IHI', 6, 0, 0) + frame(b'TIT2', b'Extended') + frame(b'TPE1', b'Someone')
sync = bytes([(len(body) >> 21) & 0x7f, (len(body) >> 14) & 0x7f, (len(body) >> 7) & 0x7f, len(body) & 0x7f])
open(os.path.join(folder, 'extended-v2.3.mp3'), 'wb').write(b'\x00ID3\x03\x00\x40' + sync + body + audio)
os.remove(path)
PY
  # The hostile files of test_hostile_files, small: boxes nested deep, a
  # compressed frame that inflates far past its size, thousands of comments,
  # absurd counts, zeros behind the audio.
  "$PYTHON" - "$SEEDS/media" <<'PY'
import sys, os, struct, zlib
folder = sys.argv[1]
def seed(selector):
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), 'rb').read()
        if data and data[0] == selector and len(data) < 60000:
            return data[1:]
    return None
def keep(name, selector, data):
    open(os.path.join(folder, name), 'wb').write(bytes([selector]) + data)
def synchsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
mp3, m4a, flac, aiff = seed(0), seed(1), seed(2), seed(4)
if mp3:
    if mp3.startswith(b'ID3'):
        mp3 = mp3[10 + ((mp3[6] << 21) | (mp3[7] << 14) | (mp3[8] << 7) | mp3[9]):]
    text = zlib.compress(b'\x00bomb\x00' + b'a' * (64 << 20), 9)
    frame = b'TXXX' + struct.pack('>IH', 4 + len(text), 0x0080) + struct.pack('>I', 64 << 20) + text
    keep('hostile-bomb.mp3', 0, b'ID3\x03\x00\x00' + synchsafe(len(frame)) + frame + mp3)
    keep('hostile-zeros-behind.mp3', 0, mp3 + bytes(65536))
if m4a:
    depth = 1000
    keep('hostile-nested.m4a', 1, m4a + b''.join(struct.pack('>I', (depth - i) * 8) + b'udta' for i in range(depth)))
    at = m4a.find(b'stco')
    if at > 0:
        keep('hostile-stco.m4a', 1, m4a[:at + 8] + struct.pack('>I', 1 << 29) + m4a[at + 12:])
if flac and flac.startswith(b'fLaC'):
    body = struct.pack('<I', 6) + b'vendor' + struct.pack('<I', 3000)
    body += b''.join(struct.pack('<I', len(e)) + e for e in (b'F%d=v' % i for i in range(3000)))
    keep('hostile-comments.flac', 2, flac[:4] + bytes([flac[4] & 0x7f]) + flac[5:42] +
         bytes([4 | (flac[4] & 0x80)]) + struct.pack('>I', len(body))[1:] + body + flac[42:])
if aiff:
    at = aiff.find(b'COMM')
    if at > 0:
        keep('hostile-frames.aiff', 4, aiff[:at + 10] + b'\xff\xff\xff\xff' + aiff[at + 14:])
PY
  # Ogg Opus (the fixtures' Ogg is Vorbis); the first byte names the extension (5: ogg).
  ffmpeg -v error -nostdin -y -f lavfi -i sine=duration=0.2 -c:a libopus "$FUZZ_DIR/opus.ogg" &&
    { printf '\x05'; cat "$FUZZ_DIR/opus.ogg"; } >"$SEEDS/media/opus.ogg"
fi

# The walk's seeds: the MP3s among the media seeds (first byte 0), their tag first.
mkdir -p "$SEEDS/walk"
for seed in "$SEEDS"/media/*; do
  if [ "$(od -An -tx1 -N1 "$seed" | tr -d ' ')" = 00 ]; then
    tail -c +2 "$seed" >"$SEEDS/walk/${seed##*/}"
  fi
done

run() {
  local name=$1 seeds=$2 max_len=$3
  local corpus="$FUZZ_DIR/corpus-$name" log="$FUZZ_DIR/$name.log" status=0
  mkdir -p "$corpus"
  (cd "$FUZZ_DIR" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
    "$BUILD/tests/fuzz/$name" -max_total_time="$SECONDS_EACH" -max_len="$max_len" -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1) || status=$?
  echo "== $name"
  grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb|Done)" "$log" || true
  echo "corpus: $(ls "$corpus" | wc -l) inputs"
  if [ $status -ne 0 ]; then
    grep -E "ERROR|runtime error|reader:|Test unit written|timeout" "$log" >&2 || tail -20 "$log" >&2
    echo "run-fuzzers: $name found a problem (log: $log)" >&2
    return 1
  fi
}
failed=0
run fuzz_mediareader "$SEEDS/media" 131072 &
media=$!
run fuzz_id3walk "$SEEDS/walk" 65536 &
walk=$!
run fuzz_stores "$SEEDS/stores" 16384 || failed=1
wait $media || failed=1
wait $walk || failed=1
exit $failed
