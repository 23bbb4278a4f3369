#!/usr/bin/python3
"""A folder added to the favourites through the real window: the folder row's
"Add to Playlist" > "Favorites", on an X server with the accessibility bus
(tests/e2e/desktop-session.sh), as a person does it.

Cases (FOLDER:STORED): a folder of FOLDER tracks added to a favourites
playlist of STORED entries (20000:0 and 5000:150000 by default). The folder's
files are links to one short generated MP3 in the one library folder; the
stored entries name files elsewhere in it that do not exist. Rounds alternate
the builds given, each run a fresh process.

Per run, from the menu item's key press:
- silence: the longest answer of the media-player service (a property read
  asked every 10 ms from another thread) until the addition is on disk and
  two seconds more: the interface thread's longest stall;
- on disk: until playlists.json holds the folder's tracks;
- with --sigterm, a second run of the case that sends SIGTERM 100 ms after the
  key press: whether the addition is on disk once the process ended, and how
  long the end took.

Run it through bench/run_store_additions.sh.

Usage: store_additions.py BUILD_DIR [BUILD_DIR...] [--cases 20000:0,5000:150000]
                          [--rounds 3] [--sigterm] [--give-up 400] [--perf FILE]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "e2e"))
sys.path.insert(0, here)
from desktop import Player, wait_until  # noqa: E402
from desktop_bench import follow_until_idle, spread  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402


COUNT_FAVOURITES = """
import json, sys
try:
    with open(sys.argv[1]) as f:
        print(len(json.load(f)[0]["trackURLs"]))
except (OSError, ValueError, IndexError, KeyError):
    print(-1)
"""


def say(text=""):
    print(text, flush=True)


class Probe:
    """Asks the player's media-player service every 10 ms on a thread of its
    own; keeps when each question was asked and how long its answer took."""

    def __init__(self):
        self.answers = []
        self.running = True
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            start = time.monotonic()
            try:
                self.bus.call_sync("org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player", "PlaybackStatus")),
                                   None, Gio.DBusCallFlags.NONE, 600000, None)
            except GLib.Error:
                pass
            self.answers.append((start, time.monotonic() - start))
            time.sleep(0.01)

    def longest(self, since, until):
        """The longest answer to a question that was pending at some moment in
        [since, until]."""
        return max((took for asked, took in self.answers if asked + took >= since and asked <= until),
                   default=0.0)

    def stop(self):
        self.running = False
        self.thread.join(700)


class Bench:
    def __init__(self, options):
        self.options = options
        self.home = os.environ["HOME"]
        self.data = os.path.join(self.home, ".local", "share", "Orvantis")
        self.config = os.path.join(self.home, ".config", "Orvantis")
        self.work = os.path.join(self.home, "bench-additions")
        self.library = os.path.join(self.work, "Library")
        self.shots = os.path.join(self.work, "shots")
        os.makedirs(self.library, exist_ok=True)
        self.tone = os.path.join(self.work, "tone.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=1", "-ac", "1", self.tone], check=True)

    def folder(self, tracks):
        """The library's one folder, of that many tracks."""
        path = os.path.join(self.library, "Folder %d" % tracks)
        if not os.path.isdir(path):
            os.makedirs(path + ".part")
            for n in range(tracks):
                os.link(self.tone, os.path.join(path + ".part", "%05d Track.mp3" % n))
            os.rename(path + ".part", path)
        return path

    def prepare_home(self, folder, stored):
        for sub in (self.config, self.data, os.path.join(self.home, ".cache", "Orvantis")):
            shutil.rmtree(sub, ignore_errors=True)
        os.makedirs(self.config)
        os.makedirs(self.data)
        with open(os.path.join(self.config, "Orvantis.conf"), "w") as f:
            f.write("[General]\nLibraryFolderPaths=%s\n" % folder)
        urls = ["file://" + urllib.parse.quote("%s/Elsewhere/Artist %04d/%03d Song.mp3" % (self.library, n // 100, n))
                for n in range(stored)]
        with open(os.path.join(self.data, "playlists.json"), "w") as f:
            json.dump([{"id": str(uuid.uuid4()).upper(), "name": "Favorites", "trackURLs": urls}], f,
                      separators=(",", ":"))

    def favourites_on_disk(self):
        # Read in a process of its own: parsing a big store here would hold
        # the interpreter lock, and the probe's answers would wait for it.
        counted = subprocess.run(
            [sys.executable, "-c", COUNT_FAVOURITES, os.path.join(self.data, "playlists.json")],
            capture_output=True, text=True)
        try:
            return int(counted.stdout)
        except ValueError:
            return -1

    def one_run(self, build, tracks, stored, sigterm):
        folder = self.folder(tracks)
        self.prepare_home(folder, stored)
        p = Player(os.path.join(build, "src", "orvantis"), self.shots, os.path.join(self.work, "player.log"))
        probe = None
        try:
            p.find("frame", "Orvantis", timeout=60)
            row = wait_until("the folder's row", lambda: next(
                (n for n in p.nodes(name=os.path.basename(folder), showing=True)
                 if n.get_role_name() in ("table cell", "tree item", "list item")), None), timeout=60)
            follow_until_idle(p.process.pid, lambda: True, timeout=600)
            # Opened, so its files are listed; then everything settles.
            p.click(row)
            time.sleep(1.0)
            follow_until_idle(p.process.pid, lambda: True, timeout=600)
            probe = Probe()
            time.sleep(0.5)
            p.click(row, button=3)
            time.sleep(0.5)
            # The first item is "Add to Playlist", its first item "Favorites".
            p.key("Down")
            time.sleep(0.3)
            p.key("Right")
            time.sleep(0.3)
            recording = None
            if self.options.perf:
                recording = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "250", "-p", str(p.process.pid),
                                              "-o", self.options.perf], stdout=subprocess.DEVNULL)
                time.sleep(1.0)
            pressed = time.monotonic()
            p.key("Return")
            wanted = stored + tracks
            if sigterm:
                time.sleep(0.1)
                os.kill(p.process.pid, signal.SIGTERM)
                status = p.process.wait(self.options.give_up)
                ended = time.monotonic() - pressed
                return {"ended": ended, "kept": self.favourites_on_disk() == wanted, "status": status}
            deadline = pressed + self.options.give_up
            while self.favourites_on_disk() != wanted:
                if time.monotonic() > deadline:
                    # Counted as the give-up time: at least that long.
                    return {"silence": probe.longest(pressed, time.monotonic()) * 1000, "disk": self.options.give_up,
                            "gave up": True}
                time.sleep(0.05)
            on_disk = time.monotonic() - pressed
            time.sleep(2.0)
            if recording:
                recording.send_signal(signal.SIGINT)
                recording.wait(60)
            return {"silence": probe.longest(pressed, time.monotonic()) * 1000, "disk": on_disk}
        finally:
            # Ended first: a question pending at a stalled player ends with it.
            p.kill()
            if probe:
                probe.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--cases", default="20000:0,5000:150000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sigterm", action="store_true")
    parser.add_argument("--give-up", type=float, default=400.0)
    parser.add_argument("--perf", help="records the player with perf from the key press to the end of a run")
    options = parser.parse_args()
    builds = [os.path.abspath(b) for b in options.builds]
    bench = Bench(options)
    for build in builds:
        commit = subprocess.run(["git", "-C", build, "describe", "--always", "--dirty"],
                                capture_output=True, text=True).stdout.strip()
        say("build %s: %s" % (build, commit or "?"))
    say("%d cores; load average %s" % (os.cpu_count(), open("/proc/loadavg").read().split()[0]))
    for case in options.cases.split(","):
        tracks, stored = (int(x) for x in case.split(":"))
        say("== a folder of %d tracks into favourites of %d ==" % (tracks, stored))
        results = {b: [] for b in builds}
        ends = {b: [] for b in builds}
        for round_number in range(options.rounds):
            for build in builds:
                r = bench.one_run(build, tracks, stored, False)
                results[build].append(r)
                say("  round %d %s: longest silence %.0f ms, on disk after %s%.2f s; load %s" % (
                    round_number + 1, build, r["silence"], "more than " if r.get("gave up") else "", r["disk"],
                    open("/proc/loadavg").read().split()[0]))
                if options.sigterm:
                    e = bench.one_run(build, tracks, stored, True)
                    ends[build].append(e)
                    say("  round %d %s: SIGTERM 100 ms after: ended after %.2f s (status %s), addition %s" % (
                        round_number + 1, build, e["ended"], e["status"], "kept" if e["kept"] else "LOST"))
        for build in builds:
            say("-- %s" % build)
            say("   longest silence   %s" % spread([r["silence"] for r in results[build]], " ms", 0))
            say("   on disk after     %s" % spread([r["disk"] for r in results[build]], " s", 2))
            if ends[build]:
                say("   SIGTERM: kept %d of %d, ended after %s" % (
                    sum(e["kept"] for e in ends[build]), len(ends[build]),
                    spread([e["ended"] for e in ends[build]], " s", 2)))
        if len(builds) == 2:
            ratios = [a["silence"] / b["silence"] for a, b in zip(results[builds[0]], results[builds[1]])
                      if b["silence"] > 0]
            say("   silence %s / %s per round: %s" % (os.path.basename(builds[0]), os.path.basename(builds[1]),
                                                     spread(ratios, "", 3)))
        say()
    return 0


if __name__ == "__main__":
    sys.exit(main())
