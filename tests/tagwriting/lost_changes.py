#!/usr/bin/python3
# How often another program's change to a file, made while a save of that
# file is under way, is lost while the save reports success. Run by hand:
#   lost_changes.py TOOL [TOOL...] [--rounds N] [--megabytes M] [--folder DIR]
#                   [--change inplace|append]
# Each TOOL is a build of tests/tagwriting/tagwrite_tool; the tools take
# turns on one large MP3 (remade before every save). The other program
# writes two bytes in place in the audio (or appends them) at a random
# moment of the save; its change is lost when the save reports success and
# the saved file lacks them. Where the save holds a lease on the file, the
# other program's open tells it, and the save gives the file up at once.
import argparse
import os
import random
import statistics
import subprocess
import sys
import time


def make_base(path, megabytes, folder):
    sample = os.path.join(folder, "sample.mp3")
    subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-metadata", "title=Old", "-id3v2_version", "3", sample], check=True)
    with open(sample, "rb") as f:
        data = f.read()
    size = 10 + sum((b & 0x7F) << (7 * (3 - i)) for i, b in enumerate(data[6:10]))
    tag, audio = data[:size], data[size:]
    with open(path, "wb") as f:
        f.write(tag)
        for _ in range(megabytes * 1024 * 1024 // len(audio) + 1):
            f.write(audio)


def save_once(tool, base, path, delay, append):
    subprocess.run(["cp", "--reflink=never", base, path], check=True)
    os.sync()
    save = subprocess.Popen([tool, path, "New title", "New artist"], stderr=subprocess.PIPE)
    time.sleep(delay)
    with open(path, "r+b") as f:
        old_size = os.fstat(f.fileno()).st_size
        at = old_size if append else old_size // 2
        f.seek(at)
        f.write(b"XY")
    _, error = save.communicate()
    # Only the tag at the start changes size: the audio moves by as much.
    with open(path, "rb") as f:
        if append:
            f.seek(-2, os.SEEK_END)
        else:
            f.seek(at + os.path.getsize(path) - old_size)
        kept = f.read(2) == b"XY"
    return save.returncode == 0 and not kept, save.returncode, error.decode().strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", nargs="+")
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("--megabytes", type=int, default=200)
    parser.add_argument("--folder", default=".")
    parser.add_argument("--change", choices=("inplace", "append"), default="inplace")
    args = parser.parse_args()
    base = os.path.join(args.folder, "base.mp3")
    path = os.path.join(args.folder, "saved.mp3")
    make_base(base, args.megabytes, args.folder)
    # How long a save takes undisturbed: the changes fall anywhere in it.
    spans = {}
    for tool in args.tools:
        subprocess.run(["cp", "--reflink=never", base, path], check=True)
        started = time.monotonic()
        subprocess.run([tool, path, "T", "A"], check=True)
        spans[tool] = time.monotonic() - started
    rng = random.Random(62)
    lost = {tool: 0 for tool in args.tools}
    refused = {tool: 0 for tool in args.tools}
    for _ in range(args.rounds):
        for tool in args.tools:
            was_lost, code, error = save_once(tool, base, path, rng.uniform(0, spans[tool] * 1.1),
                                              args.change == "append")
            lost[tool] += was_lost
            refused[tool] += code != 0
    for tool in args.tools:
        print("%s: save %.2f s; %d of %d changes lost, %d saves refused" %
              (tool, spans[tool], lost[tool], args.rounds, refused[tool]))
    os.remove(base)
    os.remove(path)


if __name__ == "__main__":
    sys.exit(main())
