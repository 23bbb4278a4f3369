"""Legitimate layouts of every container the player reads, made by ffmpeg,
flac and small byte edits, each with the samples it should play.

Usage: corpus_files.py FOLDER. Writes the files, and for each an "expected"
.f32 file: ffmpeg's decode (interleaved 32-bit float at the file's own rate
and channels) cut to the length the container declares, read here from its
bytes (edit list, iTunSMPB, LAME header, STREAMINFO, data size, granules).
A chain of Ogg streams expects its streams' own decodes one after another;
where its streams differ in rate or channels, each later one is converted to
the first's (resampled by ffmpeg's defaults; mono copied to both sides,
stereo mixed down as ffmpeg mixes it). manifest.json lists them:
[{name, file, expected, rate, channels, declared, ffmpeg, frames, exact,
  listTolerance, seeks, joins, note}]."""
import concurrent.futures, json, math, os, struct, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from container_files import boxes  # noqa: E402  (the one MP4 box walk of the scripts)

RATE = 44100
STEREO = "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*554*t)"
MONO = "0.5*sin(2*PI*440*t)"


# An MP3 with no Xing/Info header is listed from its bit rate (counting its
# frames would read the whole file); a constant-rate one is within a frame.
NO_HEADER_LISTED = 1152

def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args], check=True)


def tone(seconds, rate=RATE, channels=2):
    expression = STEREO if channels == 2 else MONO
    return ["-f", "lavfi", "-i", "aevalsrc=%s:s=%d:d=%s" % (expression, rate, seconds)]


def decode(path, options=()):
    """ffmpeg's decode of the first audio stream, as 32-bit float bytes."""
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "fatal", *options, "-i", path, "-map",
                          "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", "-"], check=True, stdout=subprocess.PIPE)
    return out.stdout


def ogg_decode(path):
    """ffmpeg's decode of an Ogg file (None for another): each stream is
    expected as FFmpeg decodes it alone (it ends a Vorbis stream whose audio
    is one page 128 frames before its granule; a chain plays the same)."""
    with open(path, "rb") as f:
        head = f.read(256)
    if not head.startswith(b"OggS"):
        return None
    return decode(path)


def stream_format(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate,channels", "-of", "json", path], check=True, stdout=subprocess.PIPE)
    stream = json.loads(out.stdout)["streams"][0]
    return int(stream["sample_rate"]), int(stream["channels"])


# MP4 ------------------------------------------------------------------------

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"udta", b"dinf", b"mvex", b"moof", b"traf"}


def find(data, path, start=0, end=None):
    """Every box at path ("moov/trak/mdia/hdlr") as (at, size, header)."""
    end = len(data) if end is None else end
    head, _, rest = path.partition("/")
    found = []
    for kind, at, size, header in boxes(data, start, end):
        if kind == head.encode():
            found += find(data, rest, at + header, at + size) if rest else [(at, size, header)]
    return found


def payload(data, box):
    at, size, header = box
    return at + header


def first_audio_trak(data):
    """The first trak whose sample description is audio (by its entry, not its handler)."""
    for trak in find(data, "moov/trak"):
        stsd = find(data, "mdia/minf/stbl/stsd", trak[0] + trak[2], trak[0] + trak[1])
        if stsd and data[payload(data, stsd[0]) + 12:payload(data, stsd[0]) + 16] in (b"mp4a", b"alac", b"twos",
                                                                                        b"sowt", b"lpcm", b"in24"):
            return trak
    raise ValueError("no audio track")


def in_trak(data, trak, path):
    return find(data, path, trak[0] + trak[2], trak[0] + trak[1])


def mp4_declared(data):
    """The frames the first audio track declares, and the movie time scale
    where the length is given in it (an edit), else None."""
    trak = first_audio_trak(data)
    mvhd = payload(data, find(data, "moov/mvhd")[0])
    movie_scale = struct.unpack(">I", data[mvhd + 12:mvhd + 16])[0] if data[mvhd] == 0 else \
        struct.unpack(">I", data[mvhd + 20:mvhd + 24])[0]
    mdhd = payload(data, in_trak(data, trak, "mdia/mdhd")[0])
    if data[mdhd] == 0:
        scale, duration = struct.unpack(">II", data[mdhd + 12:mdhd + 20])
    else:
        scale, duration = struct.unpack(">IQ", data[mdhd + 20:mdhd + 32])
    elst = in_trak(data, trak, "edts/elst")
    if elst:
        at = payload(data, elst[0])
        version, count = data[at], struct.unpack(">I", data[at + 4:at + 8])[0]
        if count == 1 and version == 0:
            edit, media_time = struct.unpack(">Ii", data[at + 8:at + 16])
            if edit > 0:
                return round(edit * scale / movie_scale), movie_scale
    smpb = itunsmpb(data)
    if smpb:
        return smpb[2], None
    stts = payload(data, in_trak(data, trak, "mdia/minf/stbl/stts")[0])
    count = struct.unpack(">I", data[stts + 4:stts + 8])[0]
    times = sum(n * delta for n, delta in (struct.unpack(">II", data[stts + 8 + 8 * i:stts + 16 + 8 * i])
                                           for i in range(count)))
    times += fragment_times(data)
    return (min(duration, times) if duration > 0 and times > 0 else times or duration), None


def fragment_times(data):
    """The sample durations the movie fragments add (one track)."""
    trex = find(data, "moov/mvex/trex")
    default = struct.unpack(">I", data[payload(data, trex[0]) + 12:payload(data, trex[0]) + 16])[0] if trex else 0
    total = 0
    for traf in find(data, "moof/traf"):
        tfhd = payload(data, find(data, "tfhd", traf[0] + traf[2], traf[0] + traf[1])[0])
        flags = struct.unpack(">I", data[tfhd:tfhd + 4])[0] & 0xFFFFFF
        at = tfhd + 8 + (8 if flags & 1 else 0) + (4 if flags & 2 else 0)
        track_default = struct.unpack(">I", data[at:at + 4])[0] if flags & 8 else default
        for trun in find(data, "trun", traf[0] + traf[2], traf[0] + traf[1]):
            at = payload(data, trun)
            flags = struct.unpack(">I", data[at:at + 4])[0] & 0xFFFFFF
            count = struct.unpack(">I", data[at + 4:at + 8])[0]
            at += 8 + (4 if flags & 1 else 0) + (4 if flags & 4 else 0)
            fields = bin(flags & 0xF00).count("1")
            for i in range(count):
                total += struct.unpack(">I", data[at + 4 * fields * i:at + 4 * fields * i + 4])[0] \
                    if flags & 0x100 else track_default
    return total


def itunsmpb(data):
    """(priming, padding, samples) of an iTunSMPB item, or None."""
    at = data.find(b"iTunSMPB")
    if at < 0:
        return None
    start = data.find(b"data", at) + 12
    size = struct.unpack(">I", data[start - 16:start - 12])[0]
    fields = data[start:start - 16 + size].split()
    return int(fields[1], 16), int(fields[2], 16), int(fields[3], 16)


def box(kind, body):
    return struct.pack(">I4s", 8 + len(body), kind) + body


def smpb_udta(priming, padding, samples):
    text = (" %08X %08X %08X %016X" % (0, priming, padding, samples) + " 00000000" * 8).encode()
    item = box(b"----", box(b"mean", b"\0\0\0\0com.apple.iTunes") + box(b"name", b"\0\0\0\0iTunSMPB") +
               box(b"data", struct.pack(">II", 1, 0) + text))
    hdlr = box(b"hdlr", b"\0" * 8 + b"mdirappl" + b"\0" * 9)
    return box(b"udta", box(b"meta", b"\0\0\0\0" + hdlr + box(b"ilst", item)))


def with_udta(data, udta):
    """The file with the movie's udta replaced; the movie must be last (no offsets move)."""
    moov = find(data, "moov")[0]
    assert moov[0] + moov[1] == len(data), "the movie must end the file"
    body = b"".join(data[at:at + size] for kind, at, size, header in boxes(data, moov[0] + 8, moov[0] + moov[1])
                    if kind != b"udta")
    return data[:moov[0]] + box(b"moov", body + udta)


def put32(data, at, value):
    data[at:at + 4] = struct.pack(">I", value)


def apple_style(source):
    """Every sample 1,024 in the time table, priming and padding in the media
    duration, an edit from after the priming to before the padding, iTunSMPB
    beside it."""
    data = bytearray(source)
    trak = first_audio_trak(data)
    stts = payload(data, in_trak(data, trak, "mdia/minf/stbl/stts")[0])
    count = struct.unpack(">I", data[stts + 4:stts + 8])[0]
    samples = 0
    for i in range(count):
        put32(data, stts + 12 + 8 * i, 1024)
        samples += struct.unpack(">I", data[stts + 8 + 8 * i:stts + 12 + 8 * i])[0]
    mdhd = payload(data, in_trak(data, trak, "mdia/mdhd")[0])
    put32(data, mdhd + 16, samples * 1024)
    elst = payload(data, in_trak(data, trak, "edts/elst")[0])
    edit, media_time = struct.unpack(">Ii", data[elst + 8:elst + 16])
    frames = edit * RATE // 1000
    return with_udta(bytes(data), smpb_udta(media_time, samples * 1024 - media_time - frames, frames))


def sample_count(data):
    stsz = payload(data, in_trak(data, first_audio_trak(data), "mdia/minf/stbl/stsz")[0])
    return struct.unpack(">I", data[stsz + 8:stsz + 12])[0]


def with_handler(source, handler):
    """The audio track's handler type replaced; None: its hdlr box made a free box."""
    data = bytearray(source)
    hdlr = in_trak(data, first_audio_trak(data), "mdia/hdlr")[0]
    if handler is None:
        data[hdlr[0] + 4:hdlr[0] + 8] = b"free"
    else:
        data[hdlr[0] + 16:hdlr[0] + 20] = handler
    return bytes(data)


def without_media_duration(source):
    data = bytearray(source)
    put32(data, payload(data, in_trak(data, first_audio_trak(data), "mdia/mdhd")[0]) + 16, 0)
    return bytes(data)


# MP3, FLAC, WAV, AIFF ---------------------------------------------------------

def mp3_declared(data):
    """Frames of a Xing/Info header less the LAME delay and padding, or None."""
    at = data.find(b"ID3")
    start = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]) if at == 0 else 0
    for tag in (b"Xing", b"Info"):
        at = data.find(tag, start, start + 64)
        if at < 0:
            continue
        flags = struct.unpack(">I", data[at + 4:at + 8])[0]
        if not flags & 1:
            return None
        frames = struct.unpack(">I", data[at + 8:at + 12])[0]
        lame = at + 8 + 4 * bin(flags & 1).count("1") + 4 * bin(flags & 2).count("1") + 100 * bin(
            flags & 4).count("1") + 4 * bin(flags & 8).count("1")
        delay = padding = 0
        if data[lame:lame + 4] in (b"LAME", b"Lavf", b"Lavc"):
            packed = int.from_bytes(data[lame + 21:lame + 24], "big")
            delay, padding = packed >> 12, packed & 0xFFF
        return frames * 1152 - delay - padding
    return None


def mp3_frame_starts(data):
    """Where each MPEG Layer III frame begins, after any ID3v2 tag."""
    at = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9]) if data[:3] == b"ID3" else 0
    starts = []
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] & 0xE6 == 0xE2:
        version, index, rate, pad = (data[at + 1] >> 3) & 3, data[at + 2] >> 4, (data[at + 2] >> 2) & 3, \
            (data[at + 2] >> 1) & 1
        kbps = ([0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] if version == 3 else
                [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160])[index]
        hz = [44100, 48000, 32000][rate] >> {3: 0, 2: 1, 0: 2}[version]
        starts.append(at)
        at += (144 if version == 3 else 72) * kbps * 1000 // hz + pad
    return starts


def flac_frame_starts(data):
    """Where each FLAC frame begins: a sync code whose header CRC-8 holds
    (headers of blocks alike, as flac -b writes them)."""
    def crc8(b):
        c = 0
        for v in b:
            c ^= v
            for _ in range(8):
                c = ((c << 1) ^ 7) & 0xFF if c & 0x80 else (c << 1) & 0xFF
        return c
    starts = []
    for at in range(4, len(data) - 8):
        if data[at] != 0xFF or data[at + 1] != 0xF8:
            continue
        ones = next((n for n in range(8) if not data[at + 4] & (0x80 >> n)), 8)
        length = 4 + (ones or 1)  # the frame number, coded as UTF-8 is
        length += {6: 1, 7: 2}.get(data[at + 2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(data[at + 2] & 15, 0)
        if crc8(data[at:at + length]) == data[at + length]:
            starts.append(at)
    return starts


ID3V1 = b"TAG" + b"Title".ljust(30, b"\0") + bytes(95)


def ape_tag():
    """An APEv2 tag with its header, one item and its footer."""
    item = struct.pack("<II", 5, 0) + b"Title\0" + b"Title"
    def frame(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, flags) + bytes(8)
    return frame(0xA0000000) + item + frame(0x80000000)


def flac_declared(data):
    x = int.from_bytes(data[18:26], "big")
    return x & ((1 << 36) - 1)


def riff_declared(data):
    at, align = 12, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            align = struct.unpack("<H", data[at + 20:at + 22])[0]
        if kind == b"data":
            return size // align
        at += 8 + size + (size & 1)
    return None


def aiff_declared(data):
    at = data.find(b"COMM")
    return struct.unpack(">I", data[at + 10:at + 14])[0]


def extensible_wav(source):
    """A 16-bit WAV's samples behind a WAVE_FORMAT_EXTENSIBLE header."""
    at = source.find(b"data")
    samples = source[at + 8:at + 8 + struct.unpack("<I", source[at + 4:at + 8])[0]]
    guid = bytes.fromhex("0100000000001000800000aa00389b71")
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, RATE, RATE * 4, 4, 16, 22, 16, 3) + guid
    body = b"WAVE" + box_le(b"fmt ", fmt) + box_le(b"data", samples)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def plain_wav(source, bits):
    """A WAV's samples behind the plain PCM header (tag 1), as older writers give any width."""
    at = source.find(b"data")
    samples = source[at + 8:at + 8 + struct.unpack("<I", source[at + 4:at + 8])[0]]
    align = 2 * bits // 8
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * align, align, bits)
    body = b"WAVE" + box_le(b"fmt ", fmt) + box_le(b"data", samples)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def box_le(kind, body):
    return kind + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


# Ogg --------------------------------------------------------------------------

CRC = []
for i in range(256):
    c = i << 24
    for _ in range(8):
        c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else c << 1
    CRC.append(c & 0xFFFFFFFF)


def ogg_crc(page):
    c = 0
    for b in page:
        c = ((c << 8) & 0xFFFFFFFF) ^ CRC[(c >> 24) ^ b]
    return c


def pages(data):
    """(at, flags, granule, serial, sequence, body) of each page."""
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        count = data[at + 26]
        lacing = data[at + 27:at + 27 + count]
        end = at + 27 + count + sum(lacing)
        if end > len(data):
            return
        yield at, data[at + 5], struct.unpack("<q", data[at + 6:at + 14])[0], \
            struct.unpack("<I", data[at + 14:at + 18])[0], data[at + 27 + count:end], end
        at = end


def page(flags, granule, serial, sequence, packets):
    lacing = b""
    for packet in packets:
        lacing += b"\xff" * (len(packet) // 255) + bytes([len(packet) % 255])
    head = b"OggS\0" + bytes([flags]) + struct.pack("<qII", granule, serial, sequence) + b"\0\0\0\0" + \
        bytes([len(lacing)]) + lacing
    out = bytearray(head + b"".join(packets))
    out[22:26] = struct.pack("<I", ogg_crc(out))
    return bytes(out)


def reserial(data, serial):
    """The stream with its serial number replaced (and each page's checksum)."""
    out = bytearray(data)
    for at, flags, granule, old, body, end in pages(data):
        out[at + 14:at + 18] = struct.pack("<I", serial)
        out[at + 22:at + 26] = b"\0\0\0\0"
        out[at + 22:at + 26] = struct.pack("<I", ogg_crc(out[at:end]))
    return bytes(out)


def ogg_declared(data):
    """Frames of each stream of a chain: its last granule, less Opus's pre-skip."""
    streams = []
    for at, flags, granule, serial, body, end in pages(data):
        if flags & 2:
            codec = body[:8]
            skip = struct.unpack("<H", body[10:12])[0] if codec == b"OpusHead" else 0
            streams.append({"serial": serial, "skip": skip, "last": 0, "audio": codec[:7] != b"fishead"})
        for stream in streams:
            if stream["serial"] == serial and granule >= 0:
                stream["last"] = granule
    return [s["last"] - s["skip"] for s in streams if s["audio"]]


def with_skeleton(data):
    """A Skeleton stream before the audio: its head first, its bone and end
    after the audio stream's first page."""
    serial = 0x5EED
    first = next(pages(data))
    audio_serial = first[3]
    # Skeleton 3.0: its head (64 bytes), and a bone naming the Vorbis
    # stream (its three header packets, granules at the audio's rate).
    head = b"fishead\0" + struct.pack("<HHqqqq", 3, 0, 0, 1000, 0, 1000) + b"\0" * 20
    rate = struct.unpack("<I", first[4][12:16])[0]
    bone = b"fisbone\0" + struct.pack("<IIIqqqIB3x", 44, audio_serial, 3, rate, 1, 0, 2, 0) + \
        b"Content-Type: audio/vorbis\r\n"
    return page(2, 0, serial, 0, [head]) + data[:first[5]] + page(0, 0, serial, 1, [bone]) + \
        page(4, 0, serial, 2, [b""]) + data[first[5]:]


# The corpus ---------------------------------------------------------------------

class Corpus:
    def __init__(self, folder):
        self.folder = folder
        # Rows are decoded side by side; a file is never changed once it is a row.
        self.pool = concurrent.futures.ThreadPoolExecutor(4)
        self.rows = []

    def manifest(self):
        return [row.result() for row in self.rows]

    def path(self, name):
        return os.path.join(self.folder, name)

    def make(self, name, *args):
        ffmpeg(*args, "-fflags", "+bitexact", self.path(name))
        return self.path(name)

    def write(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def cut(self, source, name, fraction=0.5):
        data = self.read(source)
        return self.write(name, data[:int(len(data) * fraction)])

    def add(self, *args, **kwargs):
        """A row: the file and its declared frames (None: what ffmpeg decodes)."""
        self.rows.append(self.pool.submit(self.row, *args, **kwargs))

    def row(self, name, file, declared, note, movie_scale=None, reference=None, exact=True, seeks=None, joins=0,
            list_tolerance=None):
        rate, channels = stream_format(file)
        ordinary = decode(file)
        ffmpeg_frames = len(ordinary) // (4 * channels)
        if reference is None:
            pcm = ogg_decode(file) or ordinary
            frames = len(pcm) // (4 * channels)
            if declared is not None:
                frames = min(frames, declared)
            pcm = pcm[:4 * channels * frames]
        else:
            pcm = reference
            frames = len(pcm) // (4 * channels)
        expected = os.path.basename(file) + ".expected.f32"
        with open(self.path(expected), "wb") as out:
            out.write(pcm)
        if seeks is None:
            seeks = [frames * 23 // 100, frames * 61 // 100, max(0, frames - 3000)]
        return {
            "name": name, "file": os.path.basename(file), "expected": expected, "rate": rate,
            "channels": channels, "declared": declared, "ffmpeg": ffmpeg_frames, "frames": frames,
            "exact": exact,
            "listTolerance": list_tolerance or (math.ceil(rate / movie_scale) if movie_scale else 1),
            "seeks": seeks, "joins": joins, "note": note}

    def mp4(self, name, file, note):
        declared, movie_scale = mp4_declared(self.read(os.path.basename(file)))
        self.add(name, file, declared, note, movie_scale)


def chain(corpus, name, parts, codec, note):
    """Byte-concatenated Ogg streams of (seconds, rate, channels) each;
    the expected samples are each stream's own, converted to the first's
    rate and channels."""
    members, reference, starts, total = [], b"", [], 0
    rate0, channels0 = parts[0][1], parts[0][2]
    for i, (seconds, rate, channels) in enumerate(parts):
        member = corpus.make("%s.%d.ogg" % (name, i), *tone(seconds, rate, channels), *codec, "-serial_offset",
                             str(1000 + i))
        data = corpus.read(os.path.basename(member))
        members.append(data)
        declared = ogg_declared(data)[0]
        convert = []
        if rate != rate0:
            convert += ["-ar", str(rate0)]
        if channels != channels0:
            convert += ["-af", "pan=stereo|c0=c0|c1=c0"] if channels0 == 2 else ["-ac", "1"]
        pcm = ogg_decode(member)[:4 * channels * declared]
        if convert:
            # The stream cut to its length first, then converted.
            raw = corpus.write("%s.%d.raw" % (name, i), pcm)
            pcm = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "f32le", "-ar",
                                  str(rate), "-ac", str(channels), "-i", raw, *convert, "-f", "f32le", "-"],
                                 check=True, stdout=subprocess.PIPE).stdout
            os.remove(raw)
        starts.append(total)
        total += len(pcm) // (4 * channels0)
        reference += pcm
    file = corpus.write(name + ".ogg", b"".join(members))
    for i in range(len(parts)):
        os.remove(corpus.path("%s.%d.ogg" % (name, i)))
    exact = all(p[1] == rate0 and p[2] == channels0 for p in parts)
    # Into the second stream, into the last, and near the end.
    seeks = [starts[1] + (starts[2] - starts[1] if len(starts) > 2 else total - starts[1]) // 2,
             starts[-1] + (total - starts[-1]) // 3, max(0, total - 3000)]
    corpus.add(name, file, total, note, reference=reference, exact=exact, seeks=seeks, joins=len(parts) - 1)


def many_chained(corpus, name, count, seconds):
    """count copies of one short Vorbis stream, each with a serial of its own."""
    one = corpus.make(name + ".one.ogg", *tone(seconds), "-c:a", "libvorbis", "-q:a", "4")
    data = corpus.read(os.path.basename(one))
    os.remove(one)
    declared = ogg_declared(data)[0]
    pcm = decode_bytes(corpus, data)[:8 * declared]
    file = corpus.write(name + ".ogg", b"".join(reserial(data, 7000 + i) for i in range(count)))
    frames = count * (len(pcm) // 8)
    corpus.add(name, file, frames, "%d streams of %s s" % (count, seconds), reference=pcm * count,
               seeks=[frames // 3 + 17, frames * 3 // 4 + 5, max(0, frames - 3000)], joins=count - 1)


def decode_bytes(corpus, data):
    path = corpus.write("scratch.ogg", data)
    pcm = ogg_decode(path)
    os.remove(path)
    return pcm


def build(folder):
    c = Corpus(folder)
    # No noise substitution: its generator runs on across a seek, so a seek
    # could not land on the very samples of a full read.
    aac = ["-c:a", "aac", "-b:a", "128k", "-aac_pns", "0"]
    # MP4 --------------------------------------------------------------
    c.mp4("aac edit, moov last", c.make("aac-edit.m4a", *tone(3.7), *aac), "ffmpeg's usual M4A")
    c.mp4("aac edit, moov first", c.make("aac-faststart.m4a", *tone(3.1), *aac, "-movflags", "+faststart"),
          "-movflags +faststart")
    c.mp4("aac no edit", c.make("aac-noedit.m4a", *tone(2.9), *aac, "-use_editlist", "0"),
          "no edit list: the priming plays")
    c.mp4("aac fragmented", c.make("aac-frag.m4a", *tone(3.3), *aac, "-movflags",
                                   "+frag_keyframe+empty_moov+default_base_moof"), "fragments, no edit list")
    c.write("aac-apple.m4a", apple_style(c.read("aac-edit.m4a")))
    c.mp4("aac apple style", c.path("aac-apple.m4a"),
          "stts all 1,024, mdhd with priming and padding, edit inside, iTunSMPB")
    noedit = c.read("aac-noedit.m4a")
    frames, packets = round(2.9 * RATE), sample_count(noedit)
    c.write("aac-smpb.m4a", with_udta(noedit, smpb_udta(1024, packets * 1024 - 1024 - frames, frames)))
    c.mp4("aac iTunSMPB only", c.path("aac-smpb.m4a"), "no edit list; iTunSMPB priming 1024")
    c.mp4("alac", c.make("alac.m4a", *tone(2.6), "-c:a", "alac"), "ALAC in M4A")
    c.mp4("pcm in quicktime .m4a", c.make("pcm-mov.m4a", *tone(3.0), "-c:a", "pcm_s16be", "-f", "mov",
                                          "-movflags", "+faststart"), "twos in a QuickTime file")
    c.write("hdlr-other.m4a", with_handler(c.read("aac-edit.m4a"), b"\0\0\0\0"))
    c.mp4("hdlr type not soun", c.path("hdlr-other.m4a"), "mdia/hdlr type 0")
    c.write("hdlr-none.m4a", with_handler(c.read("aac-edit.m4a"), None))
    c.mp4("no hdlr", c.path("hdlr-none.m4a"), "mdia/hdlr made a free box")
    c.write("mdhd-zero.m4a", without_media_duration(c.read("aac-edit.m4a")))
    c.mp4("mdhd duration 0", c.path("mdhd-zero.m4a"), "edit list kept")
    c.write("mdhd-zero-noedit.m4a", without_media_duration(noedit))
    c.mp4("mdhd duration 0, no edit", c.path("mdhd-zero-noedit.m4a"), "length from the time table")
    chapters = c.write("chapters.txt", b";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                                       b"[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n")
    c.mp4("two tracks and chapters", c.make("multitrack.m4a", *tone(3.0), "-f", "lavfi", "-i",
                                            "sine=f=880:r=%d:d=3" % RATE, "-i", chapters, "-map", "0:a", "-map",
                                            "1:a", "-map_chapters", "2", *aac, "-f", "ipod"),
          "second audio track and a chapter text track")
    os.remove(chapters)
    c.mp4("aac cut short", c.cut("aac-faststart.m4a", "aac-cut.m4a"), "moov first, file cut in half")
    c.make("alac-faststart.m4a", *tone(2.6), "-c:a", "alac", "-movflags", "+faststart")
    c.mp4("alac cut short", c.cut("alac-faststart.m4a", "alac-cut.m4a"), "moov first, file cut in half")
    os.remove(c.path("alac-faststart.m4a"))
    c.mp4("pcm .m4a cut short", c.cut("pcm-mov.m4a", "pcm-mov-cut.m4a"), "moov first, file cut in half")
    c.mp4("aac cut short near its end", c.cut("aac-faststart.m4a", "aac-cut-end.m4a", 0.999),
          "moov first, cut within the last sample")
    # MP3 --------------------------------------------------------------
    for name, file, note in (
            ("mp3 vbr lame", c.make("vbr.mp3", *tone(3.2), "-c:a", "libmp3lame", "-q:a", "4", "-write_xing", "1"),
             "Xing + LAME header"),
            ("mp3 cbr info", c.make("cbr.mp3", *tone(2.7), "-c:a", "libmp3lame", "-b:a", "128k"),
             "Info + LAME header"),
            ("mp3 no xing", c.make("noxing.mp3", *tone(2.8), "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing",
                                   "0"), "no header: every frame plays"),
            ("mp3 cut short", c.cut("vbr.mp3", "vbr-cut.mp3"), "LAME header counts twice what is there")):
        c.add(name, file, mp3_declared(c.read(os.path.basename(file))), note,
              list_tolerance=NO_HEADER_LISTED if "no xing" in name else None)
    vbr = c.read("vbr.mp3")
    c.write("vbr-cut-header.mp3", vbr[:mp3_frame_starts(vbr)[40] + 2])
    c.write("noxing-id3v1.mp3", c.read("noxing.mp3") + ID3V1)
    c.write("noxing-ape.mp3", c.read("noxing.mp3") + ape_tag() + ID3V1)
    for name, file, note in (
            ("mp3 cut in a frame header", c.path("vbr-cut-header.mp3"), "cut 2 bytes into a frame's header"),
            ("mp3 no xing cut short", c.cut("noxing.mp3", "noxing-cut.mp3"), "no header, file cut in half"),
            ("mp3 no xing, ID3v1", c.path("noxing-id3v1.mp3"), "no header, an ID3v1 tag at the end"),
            ("mp3 no xing, APE and ID3v1", c.path("noxing-ape.mp3"), "no header, APE then ID3v1 tags at the end")):
        c.add(name, file, mp3_declared(c.read(os.path.basename(file))), note,
              list_tolerance=NO_HEADER_LISTED if "no xing" in name else None)
    # FLAC -------------------------------------------------------------
    c.make("source.wav", *tone(2.3))
    subprocess.run(["flac", "-s", "-f", "-b", "1001", "-o", c.path("b1001.flac"), c.path("source.wav")], check=True)
    subprocess.run(["flac", "-s", "-f", "--lax", "-b", "16383", "-o", c.path("b16383.flac"), c.path("source.wav")],
                   check=True)
    c.make("s24-96k.flac", *tone(2.1, 96000, 1), "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24",
           "-frame_size", "777")
    for name, file, note in (("flac block 1001", c.path("b1001.flac"), "flac -b 1001"),
                             ("flac block 16383", c.path("b16383.flac"), "flac --lax -b 16383"),
                             ("flac 24-bit 96k mono block 777", c.path("s24-96k.flac"), "ffmpeg -frame_size 777"),
                             ("flac cut short", c.cut("b1001.flac", "flac-cut.flac"), "STREAMINFO counts more")):
        c.add(name, file, flac_declared(c.read(os.path.basename(file))), note)
    b1001 = c.read("b1001.flac")
    c.write("flac-cut-boundary.flac", b1001[:flac_frame_starts(b1001)[60]])
    c.write("flac-id3v1.flac", b1001 + ID3V1)
    c.write("flac-ape.flac", b1001 + ape_tag())
    for name, file, note in (
            ("flac cut at a frame's end", c.path("flac-cut-boundary.flac"), "STREAMINFO counts more, last frame whole"),
            ("flac with ID3v1", c.path("flac-id3v1.flac"), "an ID3v1 tag after the last frame"),
            ("flac with an APE tag", c.path("flac-ape.flac"), "an APE tag after the last frame")):
        c.add(name, file, flac_declared(c.read(os.path.basename(file))), note)
    # WAV, AIFF --------------------------------------------------------
    source = c.read("source.wav")
    os.remove(c.path("source.wav"))
    c.write("s16-extensible.wav", extensible_wav(source))
    c.make("s24.wav", *tone(2.2), "-c:a", "pcm_s24le")
    c.write("s24-plain.wav", plain_wav(c.read("s24.wav"), 24))
    for name, file, note in (
            ("wav u8 mono", c.make("u8.wav", *tone(2.0, RATE, 1), "-c:a", "pcm_u8"), "8-bit"),
            ("wav s24 extensible", c.path("s24.wav"), "ffmpeg writes WAVE_FORMAT_EXTENSIBLE"),
            ("wav s24 plain header", c.path("s24-plain.wav"), "format tag 1, 24 bits"),
            ("wav s32 extensible", c.make("s32.wav", *tone(2.0), "-c:a", "pcm_s32le"), "32-bit"),
            ("wav f32", c.make("f32.wav", *tone(2.0), "-c:a", "pcm_f32le"), "float"),
            ("wav s16 extensible", c.path("s16-extensible.wav"), "WAVE_FORMAT_EXTENSIBLE, 16 bits"),
            ("wav cut short", c.cut("s24.wav", "wav-cut.wav"), "data size counts twice what is there")):
        c.add(name, file, riff_declared(c.read(os.path.basename(file))), note)
    for name, file, note in (
            ("aiff s8 mono", c.make("s8.aiff", *tone(2.0, RATE, 1), "-c:a", "pcm_s8"), "8-bit"),
            ("aiff s24", c.make("s24.aiff", *tone(2.0), "-c:a", "pcm_s24be"), "24-bit"),
            ("aiff s32", c.make("s32.aiff", *tone(2.0), "-c:a", "pcm_s32be"), "32-bit"),
            ("aifc f32", c.make("f32.aiff", *tone(2.0), "-c:a", "pcm_f32be"), "AIFF-C fl32"),
            ("aiff cut short", c.cut("s24.aiff", "aiff-cut.aiff"), "COMM counts twice what is there")):
        c.add(name, file, aiff_declared(c.read(os.path.basename(file))), note)
    # Ogg --------------------------------------------------------------
    vorbis = ["-c:a", "libvorbis", "-q:a", "4"]
    opus = ["-c:a", "libopus", "-b:a", "96k"]
    c.make("vorbis.ogg", *tone(3.1), *vorbis)
    c.write("vorbis-skeleton.ogg", with_skeleton(c.read("vorbis.ogg")))
    for name, file, note in (
            ("ogg vorbis", c.path("vorbis.ogg"), "libvorbis"),
            ("ogg opus", c.make("opus.opus", *tone(2.9, 48000), *opus), "libopus, pre-skip"),
            ("ogg flac", c.make("flac.oga", *tone(2.4), "-c:a", "flac", "-f", "ogg"), "FLAC in Ogg"),
            ("ogg vorbis with skeleton", c.path("vorbis-skeleton.ogg"), "Skeleton stream first"),
            ("ogg vorbis cut short", c.cut("vorbis.ogg", "vorbis-cut.ogg", 0.8), "cut at 80 %"),
            ("ogg opus cut short", c.cut("opus.opus", "opus-cut.opus", 0.8), "cut at 80 %")):
        declared = ogg_declared(c.read(os.path.basename(file)))
        c.add(name, file, declared[0] if declared else None, note)
    chain(c, "chain-vorbis-3", [(1.3, RATE, 2), (0.7, RATE, 2), (2.1, RATE, 2)], vorbis, "three Vorbis streams")
    chain(c, "chain-vorbis-5", [(1.3, RATE, 2), (0.7, RATE, 2), (2.1, RATE, 2), (0.05, RATE, 2), (1.1, RATE, 2)],
          vorbis, "five Vorbis streams, padding trimmed at joins")
    chain(c, "chain-opus", [(1.2, 48000, 2), (1.9, 48000, 2)], opus, "two Opus streams")
    chain(c, "chain-flac", [(1.0, RATE, 2), (1.5, RATE, 2)], ["-c:a", "flac", "-f", "ogg"], "two FLAC streams")
    many_chained(c, "chain-vorbis-500", 500, 0.05)
    chain(c, "chain-rates", [(2.5, RATE, 2), (2.0, 48000, 2)], vorbis, "44.1 kHz then 48 kHz")
    chain(c, "chain-mono-after-stereo", [(1.5, RATE, 2), (1.5, RATE, 1)], vorbis, "stereo then mono")
    chain(c, "chain-stereo-after-mono", [(1.5, RATE, 1), (1.5, RATE, 2)], vorbis, "mono then stereo")
    with open(c.path("manifest.json"), "w") as out:
        json.dump(c.manifest(), out, indent=1)


if __name__ == "__main__":
    build(sys.argv[1])
