#!/usr/bin/python3
"""Double-click to first sound on the real player, with a 3000 x 3000 pixel
cover in the track against the same track without one.

Each round launches the player afresh (no cover decoded before), plays a
warm-up track so the sound server's stream is open, pauses, then
double-clicks the measured track in the track list. The time is from the
click (as the X server gets it) to the first loud sample recorded from the
null sink's monitor. Rounds alternate the plain track (A) and the one with
the cover (B). Run it through bench/run_cover_start.sh.

Usage: cover_start.py --player BINARY [--rounds N] [--data DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Player, playerctl, wait_until  # noqa: E402

RATE = 48000


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_music(folder):
    """An album of three copies of one tone, the second with a big cover."""
    album = os.path.join(folder, "Album")
    if os.path.isdir(album):
        return album
    work = folder + ".work"
    os.makedirs(work, exist_ok=True)
    tone = os.path.join(work, "tone.flac")
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={RATE}:duration=20", "-ac", "2", tone)
    # A photograph-like picture: detail everywhere, as a real scan has.
    cover = os.path.join(work, "cover.jpg")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=3000x3000:rate=1,noise=alls=40:allf=t", "-frames:v", "1",
           "-q:v", "3", cover)
    os.makedirs(album + ".part")
    tags = ["-metadata", "artist=Bench", "-metadata", "album=Album"]
    ffmpeg("-i", tone, *tags, "-metadata", "title=Warm", "-metadata", "track=1",
           os.path.join(album + ".part", "01 Warm.flac"))
    ffmpeg("-i", tone, *tags, "-metadata", "title=Plain", "-metadata", "track=2",
           os.path.join(album + ".part", "02 Plain.flac"))
    ffmpeg("-i", tone, "-i", cover, "-map", "0:a", "-map", "1:v", "-c", "copy", "-disposition:v", "attached_pic",
           *tags, "-metadata", "title=Covered", "-metadata", "track=3",
           os.path.join(album + ".part", "03 Covered.flac"))
    os.rename(album + ".part", album)
    return album


class Recorder:
    """The sink's monitor, each block stamped with when it came."""

    def __init__(self, device="orvantis_a"):
        self.process = subprocess.Popen(["parec", "-d", f"{device}.monitor", "--format=s16le", f"--rate={RATE}",
                                         "--channels=2", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE)
        self.blocks = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            data = self.process.stdout.read1(960 * 4)
            if not data:
                return
            self.blocks.append((time.monotonic(), data))

    def first_loud_after(self, moment):
        """When the first loud sample after moment was recorded."""
        for arrived, data in list(self.blocks):
            if arrived < moment:
                continue
            frames = len(data) // 4
            for i in range(frames):
                left = int.from_bytes(data[4 * i:4 * i + 2], "little", signed=True)
                if abs(left) > 1000:
                    return arrived - (frames - i) / RATE
        return None

    def stop(self):
        self.process.terminate()
        self.process.wait()


def one_round(player_binary, library, title, shots):
    config = os.path.join(os.environ["HOME"], ".config", "Orvantis")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Orvantis.conf"), "w") as f:
        f.write(f"[General]\nLibraryFolderPaths={library}\nPlayerShowWaveform=true\n")
    for sub in (".local/share/Orvantis", ".cache/Orvantis"):
        subprocess.run(["rm", "-rf", os.path.join(os.environ["HOME"], sub)])
    p = Player(player_binary, shots, os.path.join(shots, "cover-start-player.log"))
    try:
        p.find("frame", "Orvantis", timeout=60)
        p.click(p.find("table cell", "Album", timeout=60))
        rows = {}
        for name in ("Warm", "Plain", "Covered"):
            rows[name] = wait_until(f"the row of {name}", lambda: next(
                (n for n in p.nodes("list item") if f", {name}," in n.get_name()), None), timeout=60)
        # Warm up: the stream is open, then quiet again.
        p.click(rows["Warm"], double=True)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=20)
        time.sleep(1.0)
        subprocess.run(["playerctl", "-p", "orvantis", "pause"], timeout=10)
        wait_until("paused", lambda: playerctl("status") == "Paused", timeout=20)
        time.sleep(1.5)

        recorder = Recorder()
        time.sleep(0.5)
        rect = rows[title].get_extents(0)
        x, y = rect.x + rect.width // 2, rect.y + rect.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        clicked = time.monotonic()
        subprocess.run(["xdotool", "click", "--repeat", "2", "1"], check=True)
        wait_until("the track's sound", lambda: recorder.first_loud_after(clicked), timeout=20)
        heard = recorder.first_loud_after(clicked)
        recorder.stop()
        return heard - clicked
    finally:
        p.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--data", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "orvantis-cover-start"))
    options = parser.parse_args()
    library = os.path.dirname(make_music(os.path.join(options.data, "Music")))
    shots = os.path.join(options.data, "shots")
    os.makedirs(shots, exist_ok=True)
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                             "HEAD"], capture_output=True, text=True).stdout.strip()
    print(f"commit {commit}, load average {os.getloadavg()}", flush=True)
    plain, covered, ratios = [], [], []
    for i in range(options.rounds):
        a = one_round(options.player, library, "Plain", shots)
        b = one_round(options.player, library, "Covered", shots)
        plain.append(a)
        covered.append(b)
        ratios.append(b / a)
        print(f"round {i + 1}: without cover {a * 1000:.0f} ms, with cover {b * 1000:.0f} ms, ratio {b / a:.2f}"
              f" (load {os.getloadavg()[0]:.1f})", flush=True)

    def spread(values, scale=1000, unit=" ms"):
        return (f"median {statistics.median(values) * scale:.0f}{unit} "
                f"(min {min(values) * scale:.0f}, max {max(values) * scale:.0f})")

    print(f"without cover: {spread(plain)}")
    print(f"with a 3000 px cover: {spread(covered)}")
    print(f"ratio per round: median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f});"
          f" goal at most 1.2")
    print(f"load average at the end {os.getloadavg()}")


if __name__ == "__main__":
    main()
