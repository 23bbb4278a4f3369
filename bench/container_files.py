"""Files whose containers claim or hold more than a reader should build from
them, made from ffmpeg's output by rewriting bytes: used by
run_container_files.sh. Usage: container_files.py FOLDER (prints one
"name<TAB>path" line per file)."""
import os, struct, subprocess, sys


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def boxes(data, start, end):
    """(type, at, size, header size) of the boxes in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            return
        yield kind, at, size, header
        at += size


def sample_tables(data):
    """Where each track's stbl children are: [{type: payload offset}]."""
    tracks = []
    for kind, at, size, header in boxes(data, 0, len(data)):
        if kind != b"moov":
            continue
        for trak in boxes(data, at + header, at + size):
            if trak[0] != b"trak":
                continue
            tables = {}

            def walk(start, end, depth):
                for k, a, s, h in boxes(data, start, end):
                    if depth < 3 and k in (b"mdia", b"minf", b"stbl"):
                        walk(a + h, a + s, depth + 1)
                    elif depth == 3:
                        tables[k] = a + h
            walk(trak[1] + trak[3], trak[1] + trak[2], 0)
            tracks.append(tables)
    return tracks


def claiming(data, samples=10_000_000, size=100):
    """Every track's tables claim samples of size bytes each (no size table),
    all in its first chunk, of 1024 ticks each: sizes unchanged."""
    data = bytearray(data)
    for tables in sample_tables(bytes(data)):
        stsz, stts, stsc = tables[b"stsz"], tables[b"stts"], tables[b"stsc"]
        data[stsz + 4:stsz + 12] = struct.pack(">II", size, samples)
        data[stts + 4:stts + 16] = struct.pack(">III", 1, samples, 1024)
        data[stsc + 4:stsc + 20] = struct.pack(">IIII", 1, 1, samples, 1)
    return bytes(data)


def flac_with_comments(flac, count):
    """The FLAC stream with one comment block of count distinct comments in
    place of its own."""
    texts = [b"TITLE=Many", b"ARTIST=Someone"] + [b"FIELD%06d=value %d" % (i, i) for i in range(count)]
    comments = struct.pack("<I", 6) + b"vendor" + struct.pack("<I", count + 2) + b"".join(
        struct.pack("<I", len(text)) + text for text in texts)
    at, blocks, last = 4, [], False
    while not last:
        kind, length = flac[at] & 0x7F, int.from_bytes(flac[at + 1:at + 4], "big")
        last = bool(flac[at] & 0x80)
        if kind != 4:
            blocks.append((kind, flac[at + 4:at + 4 + length]))
        at += 4 + length
    blocks.insert(1, (4, comments))
    out = b"fLaC"
    for i, (kind, body) in enumerate(blocks):
        out += bytes([kind | (0x80 if i + 1 == len(blocks) else 0)]) + len(body).to_bytes(3, "big") + body
    return out + flac[at:]


def riff_with_info(wav, count):
    """The WAV with a LIST/INFO chunk of count distinct four-letter ids
    (after its title and artist) behind its samples."""
    parts = [b"INAM" + struct.pack("<I", 4) + b"Many", b"IART" + struct.pack("<I", 8) + b"Someone\0"]
    for i in range(count):
        name = bytes([65 + i // 17576 % 26, 97 + i // 676 % 26, 65 + i // 26 % 26, 97 + i % 26])
        parts.append(name + struct.pack("<I", 2) + b"v\0")
    entries = b"".join(parts)
    chunk = b"LIST" + struct.pack("<I", 4 + len(entries)) + b"INFO" + entries
    out = wav + chunk
    return out[:4] + struct.pack("<I", len(out) - 8) + out[8:]


def aiff_with_texts(aiff, count):
    """The AIFF with count text chunks (NAME, AUTH, ANNO, (c) in turn)
    behind its samples."""
    ids = [b"NAME", b"AUTH", b"ANNO", b"(c) "]
    chunks = b"".join(ids[i % 4] + struct.pack(">I", 8) + b"text%04d" % (i % 10000) for i in range(count))
    out = aiff + chunks
    return out[:4] + struct.pack(">I", len(out) - 8) + out[8:]


def main(folder):
    made = {}

    def write(name, data):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        made[name] = path

    source = os.path.join(folder, "source")
    ffmpeg("-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", "-f", "mp4", source + ".m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=duration=2", *sum([["-map", "0:a"] for _ in range(8)], []),
           "-c:a", "aac", "-f", "mp4", source + "8.m4a")
    ffmpeg("-f", "lavfi", "-i", "sine=duration=2", source + ".flac")
    ffmpeg("-f", "lavfi", "-i", "sine=duration=2", source + ".wav")
    ffmpeg("-f", "lavfi", "-i", "sine=duration=2", source + ".aiff")
    read = lambda path: open(path, "rb").read()
    write("claiming.m4a", claiming(read(source + ".m4a")))
    write("claiming-8-tracks.m4a", claiming(read(source + "8.m4a")))
    for count in (20000, 200000):
        flac = flac_with_comments(read(source + ".flac"), count)
        write("flac-%d.mp3" % count, flac)
        write("flac-%d.m4a" % count, flac)
        wav = riff_with_info(read(source + ".wav"), count)
        write("info-%d.wav" % count, wav)
        write("info-%d.mp3" % count, wav)
        write("texts-%d.aiff" % count, aiff_with_texts(read(source + ".aiff"), count))
    for name, path in made.items():
        print(f"{name}\t{path}")


if __name__ == "__main__":
    main(sys.argv[1])
