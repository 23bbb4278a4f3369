"""ID3v2.4 pieces the hostile-tag benchmarks build their files from."""
import struct
import zlib


def synchsafe(n):
    return bytes((n >> s) & 0x7f for s in (21, 14, 7, 0))


def texts(head, unit, size=(16 << 20) - 64):
    """head, then unit repeated up to size bytes."""
    return head + unit * ((size - len(head)) // len(unit))


def frame24(frame_id, content, compressed=True):
    if not compressed:
        return frame_id + synchsafe(len(content)) + b"\0\0" + content
    data = synchsafe(len(content)) + zlib.compress(content, 9)
    return frame_id + synchsafe(len(data)) + b"\0\x09" + data


def tag24(frames, footer=False):
    body = b"".join(frames)
    flags = 0x10 if footer else 0
    return (b"ID3\x04\0" + bytes([flags]) + synchsafe(len(body)) + body +
            (b"3DI\x04\0" + bytes([flags]) + synchsafe(len(body)) if footer else b""))


def with_chunk(riff, chunk_id, tag, big_endian):
    """A RIFF (WAV) or FORM (AIFF) file with the chunk added, its size made right."""
    pack = ">I" if big_endian else "<I"
    out = riff + chunk_id + struct.pack(pack, len(tag)) + tag + (b"\0" if len(tag) & 1 else b"")
    return out[:4] + struct.pack(pack, len(out) - 8) + out[8:]
