#!/usr/bin/env bash
# Peak memory and CPU time of each reader of media (tag reading with the
# length, waveform peaks, playback decoding the whole file, the count of a
# length) over small hostile files whose ID3v2 tags hold zlib-compressed
# frames inflating to 100 MiB each: a leading tag claiming more than the file
# holds, tags between the frames of raw AAC, a compressed tag behind 17 small
# ones, and WAV and AIFF tag chunks; and tags whose one compressed frame
# (100 MiB of text or cover, a title of 150 MiB) a reader trusting the
# frame's claims inflates: a v2.4 frame of 5 bytes before its zlib stream, a
# last frame running 10 bytes past the tag, a v2.3 extended header that v2.4's
# rule reads otherwise (before an MP3, in a WAV chunk, before a FLAC); and an
# MP3 whose tag holds 50,000 TXXX frames; and texts within the caps that a
# tag library turns into lists of millions of strings: compressed frames of
# just under 16 MiB of one-letter texts (a title; three frames; UTF-16; TXXX;
# 50 leading tags; a tag with a footer; before "fLaC", in an AIFF chunk,
# before ADTS, in 50 WAV chunks), a comment, lyrics and a TXXX comment of one
# 16 MiB text, two titles of 15 MiB, and genres of 30,000 and 250,000
# values (tags only). Each reader runs in a process of its
# own (bench_hostile_read) limited to 6 GiB of address space (a run that
# reaches it ends early, marked "!"); its peak resident size and user+system
# CPU come from wait4(). Two builds alternate round by round when a second is given (the
# baseline); prints medians with min-max. Goal: every reader of every file
# under 300 MB and 10 s of CPU.
# Usage: bench/run_hostile_reads.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/reader_programs.sh" "$@"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
for format in mp3 adts wav aiff flac; do
  ffmpeg -loglevel error -f lavfi -i sine=duration=6:sample_rate=44100 -ac 2 -f "$format" "$folder/source.$format"
done
PYTHONPATH="$here" /usr/bin/python3 - "$folder" "$rounds" "$(git -C "$here" rev-parse --short HEAD)" "${programs[@]}" <<'PY'
import os, struct, sys, zlib
from reader_runs import alternating, spread
from id3_layouts import synchsafe, texts, frame24, tag24, with_chunk
folder, rounds, commit, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

def compressed_tag(frames, inflated=100 << 20):
    z = zlib.compressobj(9)
    body = [z.compress(b"\0bomb\0")]
    chunk = b"a" * (1 << 20)
    for _ in range(inflated // len(chunk)):
        body.append(z.compress(chunk))
    body.append(z.flush())
    data = b"".join(body)
    frame = b"TXXX" + synchsafe(4 + len(data)) + b"\0\x09" + synchsafe(inflated + 6) + data
    return b"ID3\x04\0\0" + synchsafe(len(frame) * frames) + frame * frames

def deflated(head, inflated):
    z = zlib.compressobj(9)
    body = [z.compress(head)]
    chunk = b"a" * (1 << 20)
    for _ in range((inflated - len(head)) // len(chunk)):
        body.append(z.compress(chunk))
    body.append(z.flush())
    return b"".join(body)

def layout_tag(layout, frame_id, head, inflated=100 << 20):
    stream = deflated(head, inflated)
    compressed = b"\0\x09" + synchsafe(inflated) + stream
    if layout == "short":  # the size counts the data length and one byte
        frame = frame_id + synchsafe(5) + compressed
    elif layout == "past":  # the size runs 10 bytes past the tag
        frame = frame_id + synchsafe(len(compressed) - 2 + 10) + compressed
    else:  # v2.3 extended header of 10 bytes, a frame where its CRC is
        body = (struct.pack(">I", 10) + b"\x80\0" + struct.pack(">I", 0) + frame_id +
                struct.pack(">I", 4 + len(stream)) + b"\0\x80" + struct.pack(">I", inflated) + stream)
        return b"ID3\x03\0\x40" + synchsafe(len(body)) + body
    return b"ID3\x04\0\0" + synchsafe(len(frame)) + frame

def read(name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()

def adts_frames(aac):
    starts, at = [], 0
    while at + 7 <= len(aac) and aac[at] == 0xff:
        starts.append(at)
        at += ((aac[at + 3] & 3) << 11) | (aac[at + 4] << 3) | (aac[at + 5] >> 5)
    return starts

three, six = compressed_tag(3), compressed_tag(6)
mp3, aac = read("source.mp3"), read("source.adts")
starts = adts_frames(aac)
third, two_thirds = starts[len(starts) // 3], starts[2 * len(starts) // 3]
small = (b"ID3\x04\0\0\0\0\0\x10" + bytes(16)) * 17
files = {
    "mp3, leading tag claiming more": three[:6] + b"\x7f\x7f\x7f\x7f" + three[10:] + mp3,
    "aac, tags between frames": aac[:third] + three + aac[third:two_thirds] + three + aac[two_thirds:],
    "mp3, 17 small tags first": small + three + mp3,
    "wav, id3 chunk": with_chunk(read("source.wav"), b"id3 ", six, False),
    "aiff, ID3 chunk": with_chunk(read("source.aiff"), b"ID3 ", six, True),
}
text = layout_tag("short", b"TXXX", b"\0bomb\0")
flac = read("source.flac")
files.update({
    "mp3, text frame of 5 bytes": text + mp3,
    "wav, text frame of 5 bytes": with_chunk(read("source.wav"), b"id3 ", text, False),
    "flac, text frame of 5 bytes": text + flac,
    "mp3, frame running past tag": layout_tag("past", b"TXXX", b"\0bomb\0") + mp3,
    "mp3, v2.3 extended header": layout_tag("extended", b"TXXX", b"\0bomb\0") + mp3,
    "mp3, cover frame of 5 bytes": layout_tag("short", b"APIC", b"\0image/png\0\x03\0") + mp3,
    "mp3, title of 150 MiB": layout_tag("short", b"TIT2", b"\0", 150 << 20) + mp3,
})
many = b"".join(b"TXXX" + synchsafe(len(c)) + b"\0\0" + c
                for c in (b"\0desc%d\0value%d" % (i, i) for i in range(50000)))
files["mp3, 50,000 TXXX frames"] = b"ID3\x04\0\0" + synchsafe(len(many)) + many + mp3

letters = texts(b"\0", b"a\0")
title = tag24([frame24(b"TIT2", letters)])
one_text = texts(b"\x01eng\xff\xfe\0\0\xff\xfe", b"a\0")
wav_tags = read("source.wav")
for _ in range(50):
    wav_tags = with_chunk(wav_tags, b"id3 ", title, False)
files.update({
    "mp3, title of 8M fields": title + mp3,
    "mp3, three frames of 8M fields": tag24([frame24(i, letters) for i in (b"TIT2", b"TPE1", b"TALB")]) + mp3,
    "mp3, UTF-16 title of 4M fields": tag24([frame24(b"TIT2", texts(b"\x01\xff\xfea\0\0\0", b"a\0\0\0"))]) + mp3,
    "mp3, TXXX of 8M fields": tag24([frame24(b"TXXX", texts(b"\0d\0", b"a\0"))]) + mp3,
    "mp3, 50 tags of 8M fields": title * 50 + mp3,
    "mp3, 8M fields, footer": tag24([frame24(b"TIT2", letters)], True) + mp3,
    "flac, 8M fields before fLaC": title + flac,
    "aiff, 8M fields in ID3 chunk": with_chunk(read("source.aiff"), b"ID3 ", title, True),
    "aac, 8M fields before ADTS": title + aac,
    "wav, 50 id3 chunks of 8M fields": wav_tags,
    "mp3, UTF-16 comment of 16 MiB": tag24([frame24(b"COMM", one_text)]) + mp3,
    "mp3, UTF-16 lyrics of 16 MiB": tag24([frame24(b"USLT", one_text)]) + mp3,
    "mp3, TXXX comment of 16 MiB": tag24([frame24(b"TXXX", texts(b"\0comment\0", b"a"))]) + mp3,
    "mp3, two titles of 15 MiB": tag24([frame24(i, letters[:15 << 20]) for i in (b"TIT2", b"TPE1")]) + mp3,
    "mp3, genre of 30,000 values": tag24([frame24(b"TCON", b"\0" + b"\0".join(b"g%d" % i for i in range(30000)),
                                                  False)]) + mp3,
    "mp3, genre of 250,000 values": tag24([frame24(b"TCON", b"\0" + b"\0".join(b"g%d" % i for i in range(250000)),
                                                   False)]) + mp3,
})
paths = {}
for number, (name, data) in enumerate(files.items()):
    extension = name.split(",")[0]
    paths[name] = os.path.join(folder, f"{number}.{extension}")
    with open(paths[name], "wb") as f:
        f.write(data)

text_layouts = [name for name in files if "fields" in name or "16 MiB" in name or "15 MiB" in name]

def readers_of(name):
    # The tag layouts reach the tag reader only: the others pass over them
    # (the texts' files are played too, as a check).
    if name in list(files)[:5]:
        return ["tags", "peaks", "playback", "count"]
    return ["tags", "playback"] if name in text_layouts else ["tags"]

results = alternating(programs, rounds, [(name, path, reader) for name, path in paths.items()
                                           for reader in readers_of(name)], 6 << 30)

print(f"commit {commit}, {rounds} rounds, load average {os.getloadavg()[0]:.1f}")
for label, program in zip(["ours", "baseline"], programs):
    print(f"{label}: {program}")
    for name, size in ((n, len(d)) for n, d in files.items()):
        for reader in readers_of(name):
            values = results[(program, name, reader)]
            ended = "!" if any(failed for _, _, failed in values) else " "
            print(f"  {name:32s} {size // 1024:5d} KB {reader:8s}{ended}peak {spread([m for m, _, _ in values], 'MB')}"
                  f"  CPU {spread([c for _, c, _ in values], 's')}")
PY
