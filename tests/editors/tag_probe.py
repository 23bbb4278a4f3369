#!/usr/bin/python3
# An independent look at a tagged file, with mutagen: its tags, its pictures
# and a digest of its audio bytes (everything after the tag or metadata
# blocks), printed as JSON. "add-picture" puts one more picture into a file.
import base64
import hashlib
import io
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3


def id3v2_end(data, at):
    """Where an ID3v2 tag at `at` ends (a v2.4 footer included); `at` when there is none."""
    if data[at:at + 3] != b"ID3":
        return at
    size = 0
    for b in data[at + 6:at + 10]:
        size = (size << 7) | (b & 0x7F)
    return at + 10 + size + (10 if data[at + 5] & 0x10 else 0)


def flac_start(data):
    """Where "fLaC" stands: after the ID3v2 tags some rippers put before it."""
    at = 0
    while data[at:at + 3] == b"ID3":
        at = id3v2_end(data, at)
    return at if data[at:at + 4] == b"fLaC" else None


def audio_offset(path, data):
    at = flac_start(data)
    if at is None:
        return id3v2_end(data, 0)
    at += 4
    while True:
        header = data[at:at + 4]
        last = header[0] & 0x80
        at += 4 + int.from_bytes(header[1:4], "big")
        if last:
            return at


def is_ape(tag):
    """Whether tag is a whole APE tag: a footer, a header where it says so, items filling it."""
    footer = tag[-32:]
    if len(tag) < 32 or footer[:8] != b"APETAGEX" or footer[23] & 0x60:
        return False
    size, count = int.from_bytes(footer[12:16], "little"), int.from_bytes(footer[16:20], "little")
    header = 32 if footer[23] & 0x80 else 0
    if size + header != len(tag) or (header and tag[:8] != b"APETAGEX"):
        return False
    at, end = header, len(tag) - 32
    for _ in range(count):
        key_end = tag.find(b"\0", at + 8)
        if at + 8 > end or key_end < 0 or key_end >= end:
            return False
        at = key_end + 1 + int.from_bytes(tag[at:at + 4], "little")
    return at == end


def is_lyrics3v2(block):
    if not block.startswith(b"LYRICSBEGIN") or not block.endswith(b"LYRICS200"):
        return False
    at, end = 11, len(block) - 15
    while at < end:
        if not (block[at:at + 3].isalpha() and block[at:at + 3].isupper() and block[at + 3:at + 8].isdigit()):
            return False
        at += 8 + int(block[at + 3:at + 8])
    return at == end


def tag_ending_at(data, end, start):
    """The start of the whole APE tag or Lyrics3v2 block that ends at end; None when there is none."""
    footer = data[end - 32:end]
    if end - 32 >= start and footer[:8] == b"APETAGEX" and not footer[23] & 0x20:
        size = int.from_bytes(footer[12:16], "little") + (32 if footer[23] & 0x80 else 0)
        if end - size >= start and is_ape(data[end - size:end]):
            return end - size
    if data[end - 15:end - 9].isdigit():
        begin = end - 15 - int(data[end - 15:end - 9])
        if begin >= start and is_lyrics3v2(data[begin:end]):
            return begin
    return None


def id3v1_at_end(data, start):
    """Whether the last 128 bytes are an ID3v1 tag: "TAG", and no whole APE tag or Lyrics3v2 block."""
    return tag_ending_at(data, len(data), start) is None and len(data) - 128 >= start and \
        data[-128:-125] == b"TAG"


def trailer_start(data, start):
    """Where the tags at the end of a file start (ID3v1 last, APE tags and
    Lyrics3v2 blocks before it), none before start."""
    end = len(data) - (128 if id3v1_at_end(data, start) else 0)
    while tag_ending_at(data, end, start) is not None:
        end = tag_ending_at(data, end, start)
    return end


def kept_trailer(data, start):
    """What a save must not change of the tags at the end of an MP3: the
    ID3v1 comment, track and genre bytes, the APE items other than the five
    texts and the front cover, the Lyrics3v2 blocks."""
    trailer = data[trailer_start(data, start):]
    kept = []
    if id3v1_at_end(data, start):
        kept.append("v1 " + trailer[-128 + 97:].hex())
        trailer = trailer[:-128]
    at = 0
    while at < len(trailer):
        if trailer[at:at + 11] == b"LYRICSBEGIN":
            end = trailer.index(b"LYRICS200", at) + 9
            kept.append("lyrics " + hashlib.sha1(trailer[at:end]).hexdigest())
            at = end
            continue
        header = trailer[at:at + 32]
        has_header = header[23] & 0x80 and header[23] & 0x20
        items_at = at + (32 if has_header else 0)
        if not has_header:
            break
        size = int.from_bytes(header[12:16], "little")
        kept.append("ape flags %s" % header[20:24].hex())
        item = items_at
        while item < at + 32 + size - 32:
            length = int.from_bytes(trailer[item:item + 4], "little")
            flags = trailer[item + 4:item + 8]
            key_end = trailer.index(b"\0", item + 8)
            key = trailer[item + 8:key_end].decode("ascii")
            value = trailer[key_end + 1:key_end + 1 + length]
            if key.lower() not in ("title", "artist", "album", "album artist", "year", "cover art (front)"):
                kept.append("ape %s %s %s" % (key, flags.hex(), hashlib.sha1(value).hexdigest()))
            item = key_end + 1 + length
        at += 32 + size
    return kept


def pictures_of(path):
    if path.lower().endswith(".flac"):
        return [(p.type, p.mime, p.data) for p in FLAC(path).pictures]
    return [(int(f.type), f.mime, f.data) for f in ID3(path).getall("APIC")]


def texts_of(path):
    if path.lower().endswith(".flac"):
        tags = FLAC(path).tags or {}
        get = lambda key: tags[key][0] if key in tags else None
        return {"title": get("title"), "artist": get("artist"), "album": get("album"),
                "albumartist": get("albumartist"), "date": get("date")}
    tags = ID3(path)
    get = lambda key: str(tags[key].text[0]) if key in tags else None
    return {"title": get("TIT2"), "artist": get("TPE1"), "album": get("TALB"),
            "albumartist": get("TPE2"), "date": get("TYER") or get("TDRC")}


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    result = texts_of(path)
    result["pictures"] = [{"type": t, "mime": m, "sha1": hashlib.sha1(d).hexdigest()}
                          for t, m, d in pictures_of(path)]
    result["audio_sha1"] = hashlib.sha1(data[audio_offset(path, data):]).hexdigest()
    return result


def add_picture(path, kind, image_path):
    with open(image_path, "rb") as f:
        image = f.read()
    mime = "image/png" if image.startswith(b"\x89PNG") else "image/jpeg"
    if path.lower().endswith(".flac"):
        audio = FLAC(path)
        picture = Picture()
        picture.type, picture.mime, picture.data = kind, mime, image
        audio.add_picture(picture)
        audio.save()
    else:
        tags = ID3(path)
        tags.add(APIC(encoding=3, mime=mime, type=kind, desc="side %d" % kind, data=image))
        tags.save(path, v2_version=3)


# --- whole files: made with every kind of tag, and dumped whole -------------

LOGICAL_ID3 = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TPE2": "albumartist", "TDRC": "date"}
LOGICAL_FLAC = {"TITLE": "title", "ARTIST": "artist", "ALBUM": "album", "ALBUMARTIST": "albumartist",
                "DATE": "date"}


def normalized(value):
    if isinstance(value, bytes):
        return "sha1:" + hashlib.sha1(value).hexdigest()
    if isinstance(value, (list, tuple)):
        return [normalized(v) for v in value]
    if isinstance(value, (str, int, float)) or value is None:
        return value
    return str(value)


def frame_fields(frame):
    """A frame's fields by name, its encoding left out (readers may re-encode)."""
    fields = frame._framespec + frame._optionalspec
    return {field.name: normalized(getattr(frame, field.name, None)) for field in fields if field.name != "encoding"}


def dump(path):
    """Everything a file holds: the five edited texts (every value), every
    other frame or comment, every picture by type and digest, the text
    encodings and the audio bytes' digest. ID3 tags are read as mutagen
    reads them (v2.3 dates and people lists under their v2.4 names)."""
    with open(path, "rb") as f:
        data = f.read()
    start = audio_offset(path, data)
    end = trailer_start(data, start)
    result = {"texts": {}, "other": {}, "encodings": {}, "pictures": [],
              "audio_sha1": hashlib.sha1(data[start:end]).hexdigest(),
              "kept_trailer": kept_trailer(data, start)}
    if path.lower().endswith(".flac"):
        audio = FLAC(path)
        other = []
        for key, value in (audio.tags or []):
            if key.upper() in LOGICAL_FLAC:
                result["texts"].setdefault(LOGICAL_FLAC[key.upper()], []).append(value)
            else:
                other.append(key + "=" + value)
        result["other"] = {"comments": other}
        if flac_start(data):
            result["other"]["before_stream"] = leading_frames(data[:flac_start(data)])
        result["pictures"] = sorted(({"type": p.type, "mime": p.mime, "desc": p.desc,
                                      "sha1": hashlib.sha1(p.data).hexdigest()} for p in audio.pictures),
                                    key=lambda p: (p["type"], p["sha1"], p["desc"]))
        return result
    try:
        tags = ID3(path)
        raw = ID3(path, translate=False)
    except Exception:
        return result
    result["version"] = "%d.%d" % tags.version[:2]
    result["frame_ids"] = sorted({frame.FrameID for frame in raw.values()})
    people = []
    for key, frame in tags.items():
        if frame.FrameID == "APIC":
            result["pictures"].append({"type": int(frame.type), "mime": frame.mime, "desc": frame.desc,
                                       "sha1": hashlib.sha1(frame.data).hexdigest()})
            continue
        if hasattr(frame, "encoding"):
            result["encodings"][key] = int(frame.encoding)
        if frame.FrameID in ("TIPL", "TMCL"):
            people.extend(frame.people)
        elif frame.FrameID == "COMR":
            # Its key holds its bytes, which a change of encoding changes.
            result["other"]["COMR"] = frame_fields(frame)
            result["encodings"]["COMR"] = result["encodings"].pop(key)
        elif frame.FrameID == "WFED":
            # A text frame with an encoding byte, which mutagen takes for a URL
            # and cuts at the first zero byte: read from the tag's bytes.
            body = raw_frame_body(data, b"WFED")
            codec = {0: "latin-1", 1: "utf-16", 2: "utf-16-be", 3: "utf-8"}[body[0]]
            result["other"][key] = {"feed": body[1:].decode(codec).rstrip("\x00")}
        elif frame.FrameID == "TCON":
            # "(17)" and "Rock" are one genre to every reader.
            result["other"][key] = {"genres": frame.genres}
        elif frame.FrameID in LOGICAL_ID3:
            # A v2.3 date read as a v2.4 time carries seconds of 0 it never had.
            result["texts"][LOGICAL_ID3[frame.FrameID]] = [re.sub(r"^(.* \d\d:\d\d):00$", r"\1", str(t))
                                                           for t in frame.text]
        else:
            result["other"][key] = frame_fields(frame)
    if people:
        result["other"]["people"] = sorted(normalized(people))
    # Frames are kept in whatever order mutagen lists them.
    result["pictures"].sort(key=lambda p: (p["type"], p["sha1"], p["desc"]))
    return result


EDITED_FRAMES = {b"TIT2", b"TPE1", b"TALB", b"TPE2", b"TYER", b"TDRC", b"TDAT", b"TIME"}


def leading_frames(tags):
    """What a save keeps of the ID3v2 tags before a FLAC stream: each tag's
    version and flags, and every frame but the edited texts and the front
    cover, as its bytes stand (v2.3 and v2.4 tags)."""
    kept, at = [], 0
    while tags[at:at + 3] == b"ID3":
        version, end = tags[at + 3], id3v2_end(tags, at)
        kept.append("tag %d flags %02x" % (version, tags[at + 5]))
        frame = at + 10
        while frame + 10 <= end and tags[frame:frame + 4].isalnum():
            size = int.from_bytes(tags[frame + 4:frame + 8], "big")
            if version == 4:
                size = sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(tags[frame + 4:frame + 8]))
            fid, body = tags[frame:frame + 4], tags[frame + 10:frame + 10 + size]
            mime_end = body.find(b"\0", 1)
            front = fid == b"APIC" and mime_end > 0 and body[mime_end + 1:mime_end + 2] == b"\x03"
            if fid not in EDITED_FRAMES and not front:
                kept.append("%s %s %s" % (fid.decode(), tags[frame + 8:frame + 10].hex(),
                                          hashlib.sha1(body).hexdigest()))
            frame += 10 + size
        at = end
    return kept


def raw_frame_body(data, fid):
    """The body of the first frame fid of a v2.3 or v2.4 tag (synchsafe sizes) without flags."""
    end = audio_offset("", data)
    at = 10
    while at + 10 <= end and data[at:at + 4] != b"\x00\x00\x00\x00":
        size = int.from_bytes(data[at + 4:at + 8], "big")
        if data[3] == 4:
            size = sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(data[at + 4:at + 8]))
        if data[at:at + 4] == fid:
            return data[at + 10:at + 10 + size]
        at += 10 + size
    return b""


def synchsafe(value):
    return bytes((value >> shift) & 0x7F for shift in (21, 14, 7, 0))


def prepend(path, tag):
    mutagen.File(path).delete()
    with open(path, "rb") as f:
        audio = f.read()
    with open(path, "wb") as f:
        f.write(tag + audio)


def v22_tag(jpeg, png):
    """An ID3v2.2 tag (three-letter frames), which mutagen reads but does not write."""
    def frame(fid, body):
        return fid + len(body).to_bytes(3, "big") + body
    utf16 = lambda text: b"\x01" + text.encode("utf-16")
    frames = (frame(b"TT2", b"\x00Morning") + frame(b"TP1", utf16("\u00c5rtist")) + frame(b"TAL", b"\x00Album")
              + frame(b"TP2", b"\x00Band") + frame(b"TYE", b"\x001998") + frame(b"TCO", b"\x00(17)")
              + frame(b"TRK", b"\x003/9") + frame(b"COM", b"\x00engnote\x00A comment")
              + frame(b"PIC", b"\x00JPG\x03front\x00" + jpeg) + frame(b"PIC", b"\x00PNG\x04back\x00" + png))
    frames += b"\x00" * 64
    return b"ID3\x02\x00\x00" + synchsafe(len(frames)) + frames


def v24_area_end(tag):
    """Where the frames of a v2.4 tag end and its padding begins."""
    at = 10
    while at + 10 <= len(tag) and tag[at:at + 4] != b"\x00\x00\x00\x00":
        size = 0
        for b in tag[at + 4:at + 8]:
            size = (size << 7) | b
        at += 10 + size
    return at


def frame_bytes(fid, body, plain):
    """A v2.3/v2.4 frame; plain: its size as a plain number, as v2.3 has it."""
    return fid + (len(body).to_bytes(4, "big") if plain else synchsafe(len(body))) + b"\x00\x00" + body


def hand_made_tag(kind, jpeg, png):
    """Tags as other taggers write them, which mutagen would not write:
    v2.4 frame sizes as plain numbers, a stale v2.3 year beside the v2.4
    date, frames of size 0, an empty UTF-8 text, a UTF-8 podcast feed, a
    v2.2 tag flagged compressed."""
    if kind == "mp3-v22-compressed":
        tag = bytearray(v22_tag(jpeg, png))
        tag[5] |= 0x40
        return bytes(tag)
    v24 = kind.startswith("mp3-v24")
    plain = not v24 or kind == "mp3-v24-plainsizes"
    frame = lambda fid, body: frame_bytes(fid, body, plain)
    latin1 = lambda text: b"\x00" + text.encode("latin-1")
    utf8 = lambda text: b"\x03" + text.encode("utf-8")
    picture = frame(b"APIC", b"\x00image/jpeg\x00\x03front\x00" + jpeg)
    if kind == "mp3-v24-plainsizes":
        frames = (frame(b"TIT2", latin1("Old")) + frame(b"COMM", b"\x00eng\x00" + b"c" * 175)
                  + frame(b"TPE1", latin1("Some Artist")) + frame(b"TALB", latin1("Album")) + picture
                  + frame(b"TCON", latin1("Jazz")))
    elif kind == "mp3-v24-staledate":
        # The reader goes by the recording time.
        frames = (frame(b"TIT2", latin1("Old")) + frame(b"TYER", latin1("1990"))
                  + frame(b"TDRC", latin1("2011-02-03")) + frame(b"TPE1", latin1("Someone")))
    elif kind in ("mp3-v23-zerolength", "mp3-v24-zerolength"):
        # Readers stop at an empty frame: what comes after it is not shown.
        frames = (frame(b"TIT2", latin1("Old")) + frame(b"TPE1", latin1("Someone"))
                  + frame(b"TCON", latin1("Jazz")) + frame(b"TALB" if v24 else b"TXXX", b"")
                  + frame(b"COMM", b"\x00eng\x00after") + frame(b"TALB" if not v24 else b"TXXX", b""))
    elif kind == "mp3-v24-emptytext":
        frames = (frame(b"TIT2", utf8("Old \u00e9")) + frame(b"TCON", b"\x03") + picture
                  + frame(b"WFED", utf8("http://feed/\u00e9")) + frame(b"TPE1", utf8("Someone")))
    else:
        raise SystemExit("unknown kind " + kind)
    frames += b"\x00" * 64
    return b"ID3" + bytes([4 if v24 else 3, 0, 0]) + synchsafe(len(frames)) + frames


HAND_MADE = ("mp3-v22-compressed", "mp3-v24-plainsizes", "mp3-v24-staledate", "mp3-v23-zerolength",
             "mp3-v24-zerolength", "mp3-v24-emptytext")


def make(kind, path):
    """Tags an untagged file: the kinds the tag-saving tests write over."""
    from mutagen.id3 import (COMM, COMR, OWNE, SYLT, TALB, TCON, TDOR, TDRC, TIPL, TIT2, TMCL, TPE1, TPE2, TSOP,
                             TXXX, USER)
    jpeg = b"\xff\xd8\xff\xe0" + b"jpeg picture " * 8
    png = b"\x89PNG\r\n\x1a\n" + b"png picture " * 8
    if kind.endswith("tagless"):
        mutagen.File(path).delete()
        return
    if kind == "mp3-v22-picture":
        prepend(path, v22_tag(jpeg, png))
        return
    if kind in HAND_MADE:
        prepend(path, hand_made_tag(kind, jpeg, png))
        return
    if kind == "mp3-v1-only":
        mutagen.File(path).delete()
        field = lambda text, size: text.encode("latin-1").ljust(size, b"\x00")
        v1 = (b"TAG" + field("Old title", 30) + field("Artist ", 30) + field("Album", 30) + b"1987"
              + field("A comment", 28) + b"\x00\x05" + bytes([17]))
        with open(path, "ab") as f:
            f.write(v1)
        return
    if kind == "mp3-ape-v1":
        # As older collections have it: ID3v2.3, then at the end an APE tag,
        # a Lyrics3v2 block and an ID3v1 tag, each with values of its own.
        from mutagen.apev2 import APEv2
        mutagen.File(path).delete()
        tags = ID3()
        tags.add(TIT2(encoding=0, text=["Old title"]))
        tags.add(TPE1(encoding=0, text=["Old artist"]))
        tags.add(TALB(encoding=0, text=["Old album"]))
        tags.add(TDRC(encoding=0, text=["1987"]))
        tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=jpeg))
        tags.update_to_v23()
        tags.save(path, v2_version=3, v1=0)
        ape = APEv2()
        for key, value in [("Title", "APE title"), ("Artist", "APE artist"), ("ALBUM", "APE album"),
                           ("Year", "1987"), ("Genre", "Jazz"), ("Comment", "APE comment")]:
            ape[key] = value
        ape.save(path)
        lyrics = b"LYRICSBEGIN" + b"LYR00011Some lyrics"
        field = lambda text, size: text.encode("latin-1").ljust(size, b"\x00")
        v1 = (b"TAG" + field("v1 title", 30) + field("v1 artist", 30) + field("v1 album", 30) + b"1987"
              + field("A comment", 28) + b"\x00\x05" + bytes([8]))
        with open(path, "ab") as f:
            f.write(lyrics + b"%06d" % len(lyrics) + b"LYRICS200" + v1)
        return
    if kind == "mp3-ape-tagbait":
        # An APE tag alone at the end whose last item holds "TAG" exactly 128
        # bytes before the end of the file, where an ID3v1 tag would start.
        from mutagen.id3 import TALB, TIT2, TPE1
        mutagen.File(path).delete()
        tags = ID3()
        tags.add(TIT2(encoding=0, text=["Old title"]))
        tags.add(TPE1(encoding=0, text=["Old artist"]))
        tags.add(TALB(encoding=0, text=["Old album"]))
        tags.save(path, v2_version=3, v1=0)
        item = lambda key, value: (len(value).to_bytes(4, "little") + bytes(4) + key.encode() + b"\0" + value)
        items = [item("Title", b"APE title"), item("Artist", b"APE artist"), item("Album", b"APE album"),
                 item("Year", b"1987"), item("Comment", b"c" * 24 + b"TAG" + b"c" * 93)]
        body = b"".join(items)
        frame = lambda flags: (b"APETAGEX" + (2000).to_bytes(4, "little") + (len(body) + 32).to_bytes(4, "little")
                               + len(items).to_bytes(4, "little") + flags.to_bytes(4, "little") + bytes(8))
        with open(path, "ab") as f:
            f.write(frame(0xA0000000) + body + frame(0x80000000))
        with open(path, "rb") as f:
            assert f.read()[-128:-125] == b"TAG"
        return
    if kind == "mp3-v23-pictures":
        tags = ID3()
        tags.add(TIT2(encoding=0, text=["Morning"]))
        tags.add(TPE1(encoding=1, text=["First", "Second"]))
        tags.add(TALB(encoding=1, text=["\u00c5lbum \u2605"]))
        tags.add(TPE2(encoding=0, text=["Band"]))
        tags.add(TDRC(encoding=0, text=["2004-05-06T07:08"]))
        tags.add(TCON(encoding=0, text=["Jazz"]))
        tags.add(COMM(encoding=1, lang="eng", desc="note", text=["A comment \u00e9"]))
        tags.add(TXXX(encoding=0, desc="MOOD", text=["calm"]))
        tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="front", data=jpeg))
        tags.add(APIC(encoding=1, mime="image/png", type=4, desc="back \u00e9", data=png))
        tags.add(APIC(encoding=0, mime="image/jpeg", type=8, desc="artist", data=jpeg + b"8"))
        tags.update_to_v23()
        tags.save(path, v2_version=3)
    elif kind == "mp3-v24-photo":
        tags = ID3()
        tags.add(TIT2(encoding=3, text=["\u00c9vening"]))
        tags.add(TPE1(encoding=3, text=["First", "Second \u00e9"]))
        tags.add(TALB(encoding=3, text=["Album"]))
        tags.add(TDRC(encoding=3, text=["2004-05-06T07:08"]))
        tags.add(TDOR(encoding=3, text=["1971"]))
        tags.add(TIPL(encoding=3, people=[["producer", "J\u00f6rg"], ["mix", "Lee"]]))
        tags.add(TMCL(encoding=3, people=[["piano", "Ana"]]))
        tags.add(TSOP(encoding=3, text=["Artist, The"]))
        tags.add(TXXX(encoding=3, desc="MOOD", text=["calm \u2605"]))
        tags.add(APIC(encoding=3, mime="image/jpeg", type=8, desc="artist", data=jpeg))
        tags.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=png))
        tags.save(path, v2_version=4)
    elif kind in ("mp3-v24-footer", "mp3-v24-utf8"):
        tags = ID3()
        tags.add(TIT2(encoding=3, text=["\u00c9vening"]))
        tags.add(TPE1(encoding=3, text=["Someone \u00e9"]))
        tags.add(TALB(encoding=3, text=["Album"]))
        tags.add(TCON(encoding=3, text=["Jazz"]))
        tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="front \u00e9", data=jpeg))
        if kind == "mp3-v24-utf8":
            tags.add(SYLT(encoding=3, lang="eng", format=2, type=1, desc="lyrics \u00e9",
                          text=[("la \u00e9", 10), ("li \u2605", 2000)]))
            tags.add(USER(encoding=3, lang="eng", text="Terms \u00e9"))
            tags.add(OWNE(encoding=3, price="EUR1", date="20240102", seller="S\u00e9ller"))
            tags.add(COMR(encoding=3, price="EUR1", valid_until="20991231", contact="http://s", format=1,
                          seller="S\u00e9ller", desc="Desc \u2605"))
        tags.save(path, v2_version=4, padding=lambda info: 1024)
        with open(path, "rb") as f:
            data = f.read()
        size = 0
        for b in data[6:10]:
            size = (size << 7) | b
        tag, audio = bytearray(data[:10 + size]), data[10 + size:]
        if kind == "mp3-v24-utf8":
            # A zlib-compressed comment (which mutagen reads but does not
            # write), put where the padding starts.
            body = b"\x03eng" + "note \u00e9".encode() + b"\x00" + "Compressed comment \u2605".encode()
            packed = synchsafe(len(body)) + zlib.compress(body)
            frame = b"COMM" + synchsafe(len(packed)) + b"\x00\x09" + packed
            at = v24_area_end(tag)
            tag[at:at + len(frame)] = frame
        else:
            tag[5] |= 0x10
            tag += b"3DI" + tag[3:10]
        with open(path, "wb") as f:
            f.write(bytes(tag) + audio)
    elif kind == "mp3-v24-plain":
        tags = ID3()
        tags.add(TIT2(encoding=3, text=["Plain"]))
        tags.add(TPE1(encoding=3, text=["Someone"]))
        tags.add(TDRC(encoding=3, text=["1987"]))
        tags.save(path, v2_version=4)
    elif kind in ("flac-multi", "flac-cover"):
        audio = FLAC(path)
        audio.delete()
        audio.clear_pictures()
        audio["TITLE"] = ["Morning"]
        audio["ARTIST"] = ["First", "Second"]
        audio["ALBUM"] = ["\u00c5lbum"]
        audio["ALBUMARTIST"] = ["Band"]
        audio["DATE"] = ["2004-05-06"]
        audio["GENRE"] = ["Jazz", "Blues"]
        audio["COMMENT"] = ["A comment"]
        types = [(4, "back", png), (8, "artist", jpeg), (0, "other", jpeg + b"0")] if kind == "flac-multi" \
            else [(3, "front", jpeg), (4, "back", png)]
        for kind_, desc, data in types:
            picture = Picture()
            picture.type, picture.desc, picture.data = kind_, desc, data
            picture.mime = "image/png" if data.startswith(b"\x89PNG") else "image/jpeg"
            audio.add_picture(picture)
        audio.save()
    elif kind == "flac-two-comments":
        # As some tools leave a file: the comments of flac-multi in two
        # blocks (the second with a vendor of its own, after the pictures),
        # the title in both.
        make("flac-multi", path)
        blocks, audio = flac_blocks(path)
        first = blocks.index(next(b for b in blocks if b[0] == 4))
        vendor, comments = vorbis_comments(blocks[first][1])
        keep = [c for c in comments if c.split(b"=")[0].upper() in (b"TITLE", b"ARTIST") or c == b"GENRE=Jazz"]
        moved = [comments[0]] + [c for c in comments if c not in keep]
        blocks[first] = (4, encode_vorbis_comments(vendor, keep))
        blocks.insert(len(blocks) - 1, (4, encode_vorbis_comments(b"another tool", moved)))
        write_flac(path, blocks, audio)
    elif kind == "flac-bad-comments":
        # flac-two-comments whose second block counts one comment more than
        # it holds: readers show the ones it holds.
        make("flac-two-comments", path)
        blocks, audio = flac_blocks(path)
        second = [i for i, b in enumerate(blocks) if b[0] == 4][1]
        payload = bytearray(blocks[second][1])
        at = 4 + int.from_bytes(payload[:4], "little")
        payload[at:at + 4] = (int.from_bytes(payload[at:at + 4], "little") + 1).to_bytes(4, "little")
        blocks[second] = (4, bytes(payload))
        write_flac(path, blocks, audio)
    elif kind == "flac-v1-end":
        # An ID3v1 tag after the audio frames, as some taggers leave it.
        make("flac-cover", path)
        field = lambda text, size: text.encode("latin-1").ljust(size, b"\x00")
        with open(path, "ab") as f:
            f.write(b"TAG" + field("v1 title", 30) + field("v1 artist", 30) + field("v1 album", 30) + b"1987"
                    + field("A comment", 28) + b"\x00\x05" + bytes([8]))
    elif kind == "flac-id3-before":
        # An ID3v2.3 tag with padding before the stream marker, as some rippers wrote.
        make("flac-cover", path)
        from mutagen.id3 import COMM, TALB, TIT2, TPE1
        from mutagen.id3 import TCON
        tags = ID3()
        tags.add(TIT2(encoding=1, text=["Ripped title"]))
        tags.add(TPE1(encoding=1, text=["Ripped artist"]))
        tags.add(TALB(encoding=1, text=["Ripped album"]))
        tags.add(TCON(encoding=0, text=["Ripped genre"]))
        tags.add(COMM(encoding=1, lang="eng", desc="ripper", text=["Ripped \u00e9"]))
        tag = io.BytesIO()
        tags.save(tag, v2_version=3, padding=lambda info: 200)
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(tag.getvalue() + data)
    else:
        raise SystemExit("unknown kind " + kind)


def flac_blocks(path):
    """A FLAC file's metadata blocks (type, payload) and the bytes after them."""
    with open(path, "rb") as f:
        data = f.read()
    blocks, at = [], 4
    while True:
        header, length = data[at], int.from_bytes(data[at + 1:at + 4], "big")
        blocks.append((header & 0x7F, data[at + 4:at + 4 + length]))
        at += 4 + length
        if header & 0x80:
            return blocks, data[at:]


def write_flac(path, blocks, audio):
    out = b"fLaC"
    for i, (kind, payload) in enumerate(blocks):
        out += bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(payload).to_bytes(3, "big") + payload
    with open(path, "wb") as f:
        f.write(out + audio)


def vorbis_comments(payload):
    length = int.from_bytes(payload[:4], "little")
    vendor, at = payload[4:4 + length], 8 + length
    comments = []
    for _ in range(int.from_bytes(payload[4 + length:8 + length], "little")):
        size = int.from_bytes(payload[at:at + 4], "little")
        comments.append(payload[at + 4:at + 4 + size])
        at += 4 + size
    return vendor, comments


def encode_vorbis_comments(vendor, comments):
    out = len(vendor).to_bytes(4, "little") + vendor + len(comments).to_bytes(4, "little")
    for comment in comments:
        out += len(comment).to_bytes(4, "little") + comment
    return out


# --- what other readers see: ffprobe, exiftool, metaflac ----------------------

FIELDS = ("title", "artist", "album", "albumartist", "date")


def run(args):
    if args[0] == "exiftool" and EXIFTOOL is not None:
        return EXIFTOOL.run(args[1:])
    return subprocess.run(args, capture_output=True, check=True).stdout


class StayingExiftool:
    """One exiftool for many files (its start is most of a run's time)."""

    def __init__(self):
        self.process = subprocess.Popen(["exiftool", "-stay_open", "True", "-@", "-"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def run(self, args):
        if any("\n" in arg for arg in args):
            return subprocess.run(["exiftool"] + args, capture_output=True, check=True).stdout
        self.process.stdin.write(("\n".join(args + ["-execute"]) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        out = b""
        while not out.endswith(b"{ready}\n"):
            chunk = self.process.stdout.read1(1 << 16)
            if not chunk:
                raise RuntimeError("exiftool ended")
            out += chunk
        return out[:-len(b"{ready}\n")]


EXIFTOOL = None


def ffprobe_view(path):
    """ffprobe's tags (several values of a key come joined into one) and the
    bytes of each attached front cover."""
    probe = json.loads(run(["ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path]))
    names = {"title": "title", "artist": "artist", "album": "album", "album_artist": "albumartist",
             "albumartist": "albumartist", "date": "date", "year": "date"}
    view = {field: [] for field in FIELDS}
    for key, value in probe.get("format", {}).get("tags", {}).items():
        if key.lower() in names:
            view[names[key.lower()]].append(value)
    view["front_covers"] = []
    for stream in probe.get("streams", []):
        if stream.get("disposition", {}).get("attached_pic") and \
                stream.get("tags", {}).get("comment") == "Cover (front)":
            data = run(["ffmpeg", "-v", "quiet", "-i", path, "-map", "0:%d" % stream["index"], "-c", "copy",
                        "-f", "image2pipe", "-"])
            view["front_covers"].append(hashlib.sha1(data).hexdigest())
    return view


def exiftool_view(path, flac):
    """exiftool's tags of every group that holds the file's tags (in a FLAC
    file its comments and pictures, and ID3 tags before the stream or at
    its end), every duplicate (its XML keeps them, its JSON does not)."""
    names = {"Title": "title", "Artist": "artist", "Album": "album", "Band": "albumartist",
             "Albumartist": "albumartist", "Year": "date", "Date": "date", "RecordingTime": "date"}
    ignored = ("ExifTool", "System", "File", "MPEG", "Composite", "FLAC")
    rdf = "{http://www.w3.org/1999/02/22-rdf-syntax-ns#}"
    xml = run(["exiftool", "-X", "-a", "-b", "-G1", path]).decode("utf-8")
    # A frame it knows only by a later version's name comes in a group it does not declare.
    declared = set(re.findall(r"xmlns:(\w+)=", xml))
    for prefix in set(re.findall(r"<(\w+):", xml)) - declared:
        xml = xml.replace("<rdf:Description ", "<rdf:Description xmlns:%s='urn:x/%s/1.0/' " % (prefix, prefix), 1)
    description = ElementTree.fromstring(xml).find(rdf + "Description")
    view = {field: [] for field in FIELDS}
    view["front_covers"] = []
    front = False
    for element in description:
        group, name = element.tag[1:].split("}")[0].split("/")[-3], element.tag.split("}")[1]
        items = element.findall(".//" + rdf + "li")
        values = [item.text or "" for item in items] if items else [element.text or ""]
        own_pictures = group == "FLAC" or group.startswith("ID3") if flac else group.startswith("ID3")
        if name == "PictureType" and own_pictures:
            front = values == ["Front Cover"]
        elif name == "Picture" and own_pictures and front:
            view["front_covers"].append(hashlib.sha1(base64.b64decode(values[0])).hexdigest())
        elif name in names and (group == "Vorbis" or group.startswith("ID3") if flac else group not in ignored):
            view[names[name]].extend(value.strip() for value in values)
    return view


def metaflac_view(path):
    """metaflac's comments of every VORBIS_COMMENT block and its front covers."""
    names = {"TITLE": "title", "ARTIST": "artist", "ALBUM": "album", "ALBUMARTIST": "albumartist",
             "DATE": "date", "YEAR": "date"}
    view = {field: [] for field in FIELDS}
    view["front_covers"] = []
    blocks = run(["metaflac", "--list", path]).decode("utf-8").split("METADATA block #")[1:]
    for block in blocks:
        if "type: 4 (VORBIS_COMMENT)" in block:
            for key, value in re.findall(r"^    comment\[\d+\]: ([^=\n]*)=(.*)$", block, re.M):
                if key.upper() in names:
                    view[names[key.upper()]].append(value)
        elif "type: 6 (PICTURE)" in block and "\n  type: 3 " in block:
            # A hex dump of whole lines of 16 bytes, cut to the data's length.
            dump = "".join(re.findall(r"^    [0-9A-F]{8}: ((?:[0-9A-F]{2} ){16})", block, re.M))
            data = bytes.fromhex(dump)[:int(re.search(r"^  data length: (\d+)$", block, re.M).group(1))]
            view["front_covers"].append(hashlib.sha1(data).hexdigest())
    return view


def mediainfo_view(path):
    """mediainfo's five texts: one value a field, the first of the file's
    tags that has one, several values joined by " / " (no covers)."""
    general = next(t for t in json.loads(run(["mediainfo", "--Output=JSON", path]))["media"]["track"]
                   if t["@type"] == "General")
    names = {"Title": "title", "Track": "title", "Performer": "artist", "Album": "album",
             "Album_Performer": "albumartist", "Recorded_Date": "date"}
    view = {field: [] for field in FIELDS}
    for key, field in names.items():
        if key in general:
            view[field].extend(general[key].split(" / "))
    return view


def mutagen_view(path, flac):
    """mutagen's five texts and front covers of every tag it reads: in a FLAC
    file its comments and an ID3v2 tag before the stream, in an MP3 its
    ID3v2 tag and an APE tag."""
    from mutagen.apev2 import APENoHeaderError, APEv2
    from mutagen.id3 import ID3NoHeaderError
    view = {field: [] for field in FIELDS}
    view["front_covers"] = []
    if flac:
        audio = FLAC(path)
        for key, value in (audio.tags or []):
            if key.upper() in LOGICAL_FLAC:
                view[LOGICAL_FLAC[key.upper()]].append(value)
        view["front_covers"] += [hashlib.sha1(p.data).hexdigest() for p in audio.pictures if p.type == 3]
    try:
        tags = ID3(path, translate=False)
        ids = dict(LOGICAL_ID3, TYER="date")
        for frame in tags.values():
            if frame.FrameID in ids:
                view[ids[frame.FrameID]].extend(str(t) for t in frame.text)
            elif frame.FrameID == "APIC" and frame.type == 3:
                view["front_covers"].append(hashlib.sha1(frame.data).hexdigest())
    except ID3NoHeaderError:
        pass
    if not flac:
        try:
            ape = APEv2(path)
            keys = {"title": "title", "artist": "artist", "album": "album", "album artist": "albumartist",
                    "year": "date"}
            for key, value in ape.items():
                if key.lower() in keys:
                    view[keys[key.lower()]].extend(str(value).split("\0"))
        except APENoHeaderError:
            pass
    return view


def read_back(path):
    """The five texts and the front covers as each of the other readers sees them."""
    flac = path.lower().endswith(".flac")
    views = {"ffprobe": ffprobe_view(path), "exiftool": exiftool_view(path, flac), "mediainfo": mediainfo_view(path),
             "mutagen": mutagen_view(path, flac)}
    if flac:
        views["metaflac"] = metaflac_view(path)
    return views


def serve():
    """Answers requests, one JSON array a line on stdin ("dump", "read-back"
    or "make" and their arguments), with one JSON line each on stdout:
    {"result": ...} or {"error": ...}. One process and one exiftool for a
    whole test, not one of each per file."""
    global EXIFTOOL
    EXIFTOOL = StayingExiftool()
    answers = sys.stdout
    sys.stdout = sys.stderr
    for line in sys.stdin:
        request = json.loads(line)
        try:
            if request[0] == "dump":
                result = dump(request[1])
            elif request[0] == "read-back":
                result = read_back(request[1])
            elif request[0] == "make":
                result = make(request[1], request[2])
            else:
                raise ValueError("unknown request %r" % request[0])
            answers.write(json.dumps({"result": result}) + "\n")
        except Exception as error:  # told to the test, which names the file
            answers.write(json.dumps({"error": "%s: %r" % (type(error).__name__, error)}) + "\n")
        answers.flush()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve()
    elif sys.argv[1] == "add-picture":
        add_picture(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "dump":
        print(json.dumps(dump(sys.argv[2])))
    elif sys.argv[1] == "read-back":
        print(json.dumps(read_back(sys.argv[2])))
    elif sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        print(json.dumps(describe(sys.argv[1])))
