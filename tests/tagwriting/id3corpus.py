"""ID3 layouts for the save corpus, and mutagen's reading of them.

make AUDIO DIR SEED COUNT: writes DIR/<n>-<layout>.mp3 (the layouts, then
COUNT seeded corruptions of them) and prints their names, one a line.
read FILE...: prints one JSON line a file: whether mutagen reads it, its title
and artist, and every other frame in ID3v2.3 form (values, not encodings).
"""

import json
import os
import random
import struct
import sys

from mutagen.apev2 import APEv2
from mutagen.id3._frames import Frames
from mutagen.id3._tags import ID3Header, ID3Tags, determine_bpi
from mutagen.id3._util import is_valid_frame_id, unsynch
from mutagen.id3 import (APIC, CHAP, COMM, CTOC, GEOB, ID3, PCNT, POPM, PRIV,
                         SYLT, TALB, TCON, TDRC, TIT2, TPE1, TPE2, TRCK, TXXX,
                         UFID, USLT, WOAR, WXXX, CTOCFlags)


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def unsynchronised(data):
    out = bytearray()
    for i, c in enumerate(data):
        out.append(c)
        if c == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


def audio_of(path):
    data = open(path, "rb").read()
    if data.startswith(b"ID3"):
        data = data[10 + unsynchsafe(data[6:10]) + (10 if data[5] & 0x10 else 0):]
    if len(data) >= 128 and data[-128:-125] == b"TAG":
        data = data[:-128]
    return data


def tag(rng):
    t = ID3()
    png = b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(300))
    jpeg = b"\xff\xd8\xff\xe0" + bytes(rng.randrange(256) for _ in range(400)) + b"\xff\xd9"
    t.add(TIT2(encoding=3, text=["Old Title"]))
    t.add(TPE1(encoding=1, text=["Old Artist"]))
    t.add(TALB(encoding=0, text=["Old Album"]))
    t.add(TPE2(encoding=3, text=["Album Artist \u00e9"]))
    t.add(TCON(encoding=0, text=["Rock"]))
    t.add(TRCK(encoding=0, text=["3/12"]))
    t.add(TDRC(encoding=0, text=["2004"]))
    t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=["-6.5 dB"]))
    t.add(COMM(encoding=3, lang="eng", desc="", text=["A comment \u00e9"]))
    t.add(USLT(encoding=1, lang="eng", desc="", text="Lyrics\nsecond line " + "la " * 60))
    t.add(APIC(encoding=0, mime="image/png", type=3, desc="front", data=png))
    t.add(APIC(encoding=0, mime="image/jpeg", type=4, desc="back", data=jpeg))
    t.add(CHAP(element_id="ch1", start_time=0, end_time=500, start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF,
               sub_frames=[TIT2(encoding=3, text=["Chapter one"])]))
    t.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=["ch1"],
               sub_frames=[TIT2(encoding=3, text=["Contents"])]))
    t.add(PRIV(owner="com.example", data=b"\x00\x01\xff\xfe" * 40))
    t.add(GEOB(encoding=0, mime="application/octet-stream", filename="f.bin", desc="object",
               data=bytes(rng.randrange(256) for _ in range(300))))
    t.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc="", text=[("la", 10), ("lo", 2000)]))
    t.add(POPM(email="a@example.com", rating=196, count=5))
    t.add(UFID(owner="http://musicbrainz.org", data=b"1234-5678"))
    t.add(WXXX(encoding=3, desc="site", url="http://example.com/"))
    t.add(PCNT(count=42))
    t.add(WOAR(url="http://artist.example/"))
    return t


def mutagen_file(path, audio, version, padding=1024, v1=0, rng=None):
    with open(path, "wb") as f:
        f.write(audio)
    tag(rng).save(path, v2_version=version, v1=v1, padding=lambda info: padding)


def split(data):
    """The file as header, frames (header, body), padding, rest."""
    version, flags = data[3], data[5]
    size = unsynchsafe(data[6:10])
    area, rest = data[10:10 + size], data[10 + size:]
    frames, at = [], 0
    while at + 10 <= len(area) and area[at] != 0:
        n = unsynchsafe(area[at + 4:at + 8]) if version == 4 else struct.unpack(">I", area[at + 4:at + 8])[0]
        frames.append((area[at:at + 10], area[at + 10:at + 10 + n]))
        at += 10 + n
    return version, flags, frames, area[at:], rest


def join(version, flags, frames, padding, rest, ext=b"", plain=(), footer=False):
    body = ext
    for i, (header, content) in enumerate(frames):
        size = struct.pack(">I", len(content)) if version == 3 or plain == "all" or i in plain else synchsafe(len(content))
        body += header[:4] + size + header[8:10] + content
    body += padding
    out = b"ID3" + bytes([version, 0, flags]) + synchsafe(len(body)) + body
    if footer:
        out += b"3DI" + bytes([version, 0, flags]) + synchsafe(len(body))
    return out + rest


def v22(audio):
    def frame(fid, content):
        return fid + struct.pack(">I", len(content))[1:] + content
    png = b"\x89PNG\r\n\x1a\n" + b"p" * 200
    body = (frame(b"TT2", b"\x00Old Title") + frame(b"TP1", b"\x00Old Artist") + frame(b"TAL", b"\x00Old Album") +
            frame(b"TCO", b"\x00Rock") + frame(b"COM", b"\x00eng\x00A comment") +
            frame(b"PIC", b"\x00PNG\x03front\x00" + png) + frame(b"TXX", b"\x00KEY\x00value") + b"\x00" * 64)
    return b"ID3\x02\x00\x00" + synchsafe(len(body)) + body + audio


def layouts(audio, work, rng):
    """(name, bytes) of each layout."""
    out = []
    scratch = os.path.join(work, "scratch.mp3")

    def made(version, **kw):
        mutagen_file(scratch, audio, version, rng=random.Random(7), **kw)
        return open(scratch, "rb").read()

    v23, v24 = made(3), made(4)
    out += [("mutagen-v23", v23), ("mutagen-v24", v24)]
    out += [("v23-no-padding", made(3, padding=0)), ("v24-no-padding", made(4, padding=0))]
    out += [("v24-large-padding", made(4, padding=200000))]
    out += [("v23-id3v1", made(3, v1=2)), ("v24-id3v1", made(4, v1=2))]
    for name, data in (("v23-ape", v23), ("v24-ape-id3v1", made(4, v1=2))):
        with open(scratch, "wb") as f:
            f.write(data)
        ape = APEv2()
        ape["Title"] = "Old Title"
        ape["Artist"] = "Old Artist"
        ape.save(scratch)
        out.append((name, open(scratch, "rb").read()))

    version, flags, frames, padding, rest = split(v24)
    big = [i for i, (_, c) in enumerate(frames) if len(c) >= 128]
    out.append(("v24-plain-sizes", join(4, flags, frames, padding, rest, plain="all")))
    out.append(("v24-plain-sizes-no-padding", join(4, flags, frames, b"", rest, plain="all")))
    out.append(("v24-plain-sizes-junk-before-padding",
                join(4, flags, frames, b"\x81junk\xfe" * 5 + b"\x00" * 200, rest, plain="all")))
    out.append(("v24-one-plain-size", join(4, flags, frames, padding, rest, plain=(big[0],))))
    out.append(("v24-two-plain-sizes", join(4, flags, frames, padding, rest, plain=(big[0], big[-1]))))
    out.append(("v24-footer", join(4, flags | 0x10, frames, b"", rest, footer=True)))
    _, _, frames3, padding3, rest3 = split(v23)
    out.append(("v23-junk-padding", join(3, 0, frames3, b"\xff" * 300, rest3)))
    out.append(("v24-junk-padding", join(4, 0, frames, bytes(rng.randrange(1, 256) for _ in range(300)), rest)))

    # The whole v2.3 tag unsynchronised.
    body = b"".join(h[:4] + struct.pack(">I", len(c)) + h[8:10] + c for h, c in frames3) + padding3
    body = unsynchronised(body)
    out.append(("v23-unsynchronised", b"ID3\x03\x00\x80" + synchsafe(len(body)) + body + rest3))
    # v2.4: each frame unsynchronised, with its data length.
    unsynced = []
    for h, c in frames:
        u = unsynchronised(c)
        unsynced.append((h[:8] + bytes([h[8], h[9] | 0x03]), synchsafe(len(c)) + u))
    out.append(("v24-unsynchronised", join(4, 0x80, unsynced, padding, rest)))

    for n in range(13):
        ext = struct.pack(">I", n) + (b"\x00" * n)
        out.append(("v23-extended-%d" % n, join(3, 0x40, frames3, padding3, rest3, ext=ext)))
        body24 = (b"\x01\x00" + b"\x00" * (n - 6)) if n >= 6 else b"\x00" * max(n - 4, 0)
        out.append(("v24-extended-%d" % n, join(4, 0x40, frames, padding, rest, ext=synchsafe(n) + body24)))
    out.append(("v22", v22(audio)))
    return out


def corrupted(data, rng):
    data = bytearray(data)
    size = min(10 + unsynchsafe(data[6:10]), len(data))
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(6)
        if kind == 0:  # a byte anywhere in the tag
            data[rng.randrange(10, size)] = rng.randrange(256)
        elif kind == 1:  # a byte of a frame size
            at = data.find(rng.choice([b"APIC", b"TALB", b"COMM", b"PRIV", b"GEOB", b"CHAP", b"USLT"]), 10, size)
            if at > 0:
                data[at + 4 + rng.randrange(4)] = rng.randrange(256)
        elif kind == 2:  # the tag's size
            data[6 + rng.randrange(4)] = rng.randrange(128)
        elif kind == 3:  # bytes put in
            at = rng.randrange(10, size)
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 12)))
        elif kind == 4:  # bytes taken out
            at = rng.randrange(10, size)
            del data[at:at + rng.randint(1, 12)]
        else:  # the flags
            data[5] ^= rng.choice([0x80, 0x40, 0x10])
    return bytes(data)


def make(audio_path, work, seed, count):
    rng = random.Random(int(seed))
    audio = audio_of(audio_path)
    base = layouts(audio, work, rng)
    names = []
    for i, (name, data) in enumerate(base):
        names.append(("%03d-%s.mp3" % (i, name), data))
    for i in range(int(count)):
        name, data = rng.choice(base)
        names.append(("%03d-corrupt-%s.mp3" % (len(base) + i, name), corrupted(data, rng)))
    for name, data in names:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        print(name)
    os.remove(os.path.join(work, "scratch.mp3"))


def value(v):
    if isinstance(v, list):
        return [value(x) for x in v]
    if isinstance(v, bytes):
        return v.hex()
    return str(v)


def frame_values(frame, within=""):
    """The frame's fields (its encoding left out), and apart from it each
    frame a chapter or table of contents holds."""
    fields, inner = {}, []
    for part in list(frame._framespec) + list(frame._optionalspec):
        if part.name == "encoding":
            continue
        v = getattr(frame, part.name, None)
        if isinstance(v, ID3Tags):
            for sub in v.values():
                inner += frame_values(sub, within + frame.FrameID + "/" + str(frame.element_id) + "/")
        else:
            fields[part.name] = value(v)
    return [within + frame.FrameID + " " + json.dumps(fields, sort_keys=True)] + inner


def whole(path):
    """Whether mutagen's own walk of the frames meets only frames (else it
    skipped or cut some, and what it shows is not the tag's whole)."""
    with open(path, "rb") as f:
        header = ID3Header(f)
        data = f.read(header.size - 10)
    if header.version < (2, 3, 0):
        return True
    if header.version < (2, 4, 0) and header.f_unsynch:
        try:
            data = unsynch.decode(data)
        except ValueError:
            pass
    bpi = int if header.version < (2, 4, 0) else determine_bpi(data, Frames)
    while len(data) >= 10:
        name, size, _ = struct.unpack(">4sLH", data[:10])
        if name.strip(b"\x00") == b"":
            return True
        size = bpi(size)
        if size > len(data) - 10:
            return False
        try:
            if not is_valid_frame_id(name.decode("ascii").rstrip("\x00")):
                return False
        except UnicodeDecodeError:
            return False
        data = data[10 + size:]
    return True


def read(paths):
    for path in paths:
        out = {"path": path, "ok": False}
        try:
            t = ID3(path, v2_version=3)
            out["ok"] = True
            out["whole"] = whole(path)
            out["title"] = str(t["TIT2"]) if "TIT2" in t else None
            out["artist"] = str(t["TPE1"]) if "TPE1" in t else None
            out["frames"] = sorted(v for f in t.values() if f.FrameID not in ("TIT2", "TPE1") for v in frame_values(f))
        except Exception as e:  # mutagen reads no tag
            out["error"] = repr(e)
        print(json.dumps(out))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(*sys.argv[2:6])
    else:
        read(sys.argv[2:])
