#!/usr/bin/python3
# An independent look at a tagged file, with mutagen: its tags, its pictures
# and a digest of its audio bytes (everything after the tag or metadata
# blocks), printed as JSON. "add-picture" puts one more picture into a file.
import hashlib
import json
import sys

from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3


def audio_offset(path, data):
    if data[:4] == b"fLaC":
        at = 4
        while True:
            header = data[at:at + 4]
            last = header[0] & 0x80
            at += 4 + int.from_bytes(header[1:4], "big")
            if last:
                return at
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7F)
        return 10 + size + (10 if data[5] & 0x10 else 0)
    return 0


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


if __name__ == "__main__":
    if sys.argv[1] == "add-picture":
        add_picture(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        print(json.dumps(describe(sys.argv[1])))
