#!/usr/bin/python3
"""The whole player with a large playlists store against the same player
with an empty one: how long its interface thread stops answering, the CPU
it uses while idle, and how long it takes to quit. Rounds alternate the big
store and the empty one (and, given several builds, the builds), each run a
fresh process on an X server of its own.

The store: N playlist entries (150,000 and 600,000 by default) in playlists
of 5,000, paths of 12 tracks an album, 10 albums an artist, below the one
library folder, which exists but holds none of them (as a library on a disk
that is not mounted, or a store brought from another computer). Each round
starts with that playlists file and the relocation records a first launch
made of it (so the round sees the steady state, not the first look at every
entry); the empty round has neither.

Per run, from the launch:
- the first answer of the media-player service (a property read);
- the longest answer over the 35 s after it (asked every 10 ms): the
  interface thread's longest stall;
- CPU (utime + stime, all threads) from 15 s to 45 s after the first
  answer, two relocation checks' worth of idling;
- quit: from the window's close (as the window manager's close button) to
  the end of the process.

Run it through bench/run_store_stalls.sh, which builds the player and
provides the session bus, the sound server and a temporary home.

With --steps the store is one "Favorites" playlist of N entries instead,
beside a real album below the Location (three short FLAC files, the first
of them a favourite and the last track played). Per run, each step's
longest answer while it lasts:
- start-up: the 20 s after the first answer (the store's load, the
  favourites made of it, the first relocation check);
- RSS of the player once started (after the start-up step);
- toggle: the playing track's favourite toggled off and on (the window's
  key L, each followed by 3 s);
- rename: the playing album's folder renamed, until the player has followed
  it (its last-track setting names the new folder), and 2 s more;
- quit, as above.

Usage: store_stalls.py BUILD_DIR [BUILD_DIR...] [--sizes 150000,600000] [--rounds 3] [--steps]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from desktop_bench import (Launched, cpu_seconds, ffmpeg, follow_until_idle, memory_kib, spread,  # noqa: E402
                           start_xvfb, wait_status, windows_of)

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PROBE_SECONDS = 35.0
IDLE_FROM, IDLE_TO = 15.0, 45.0
PLAYLIST_SIZE = 5000
FOLLOW_SECONDS = 90.0
AFTER_FOLLOW_SECONDS = 2.0


def say(text=""):
    print(text, flush=True)


def ask_to_close(pid):
    """Asks the process's main window to close, as a window manager's close
    button does (WM_DELETE_WINDOW)."""
    from Xlib import X, display, protocol

    d = display.Display()
    try:
        delete, protocols = d.intern_atom("WM_DELETE_WINDOW"), d.intern_atom("WM_PROTOCOLS")
        for wid in windows_of(pid):
            window = d.create_resource_object("window", int(wid))
            if window.get_wm_name() != "Orvantis":
                continue
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
        d.sync()
    finally:
        d.close()


def file_url(path):
    return "file://" + path.replace("%", "%25").replace(" ", "%20")


class Store:
    def __init__(self, root, entries, library, favorites=False):
        self.entries = entries
        self.favorites = favorites
        self.folder = os.path.join(root, "store-%d%s" % (entries, "-favorites" if favorites else ""))
        self.playlists = os.path.join(self.folder, "playlists.json")
        self.relocation = os.path.join(self.folder, "relocation.json")
        self.library = library

    def make_playlists(self):
        if os.path.exists(self.playlists):
            return
        os.makedirs(self.folder, exist_ok=True)
        playlists = []
        urls = []
        for n in range(self.entries):
            artist, album, track = n // 120, (n // 12) % 10, n % 12 + 1
            path = "%s/Artist %05d/Album %02d/%02d Song %d.mp3" % (self.library, artist, album, track, n)
            urls.append(file_url(path))
            if self.favorites:
                continue
            if len(urls) == PLAYLIST_SIZE or n == self.entries - 1:
                playlists.append({"id": str(uuid.uuid4()).upper(), "name": "Mix %d" % len(playlists),
                                  "trackURLs": urls})
                urls = []
        if self.favorites:
            playlists = [favorites_playlist(urls)]
        with open(self.playlists + ".part", "w") as f:
            json.dump(playlists, f, separators=(",", ":"))
        os.rename(self.playlists + ".part", self.playlists)


ALBUM = "Playing Album"
ALBUM_TRACKS = ["01 First.flac", "02 Second.flac", "03 Third.flac"]
FAVORITES_ID = "0F4A1C3E-5B6D-4E7F-8A9B-0C1D2E3F4A5B"


def favorites_playlist(urls):
    return {"id": FAVORITES_ID, "name": "Favorites", "trackURLs": urls}


class Bench:
    def __init__(self, options):
        self.options = options
        self.home = os.environ["HOME"]
        self.data = os.path.abspath(options.data)
        self.library = os.path.join(self.data, "Library")
        os.makedirs(self.library, exist_ok=True)
        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env.pop("QT_LOGGING_RULES", None)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.xvfb = None

    def start_display(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()
        os.environ["DISPLAY"] = self.env["DISPLAY"]

    def stop_display(self):
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait(10)

    def album(self):
        return os.path.join(self.library, ALBUM)

    def make_album(self):
        """The album played by the steps, back at its first name."""
        if os.path.isdir(self.album() + " renamed"):
            os.rename(self.album() + " renamed", self.album())
        os.makedirs(self.album(), exist_ok=True)
        for n, name in enumerate(ALBUM_TRACKS):
            path = os.path.join(self.album(), name)
            if not os.path.exists(path):
                ffmpeg(["-f", "lavfi", "-i", "sine=frequency=%d:duration=600" % (330 + 110 * n),
                        "-metadata", "title=%s" % name[3:-5], "-metadata", "album=" + ALBUM, path])

    def config_path(self):
        return os.path.join(self.home, ".config", "Orvantis", "Orvantis.conf")

    def prepare_home(self, store, steps=False):
        for sub in (".config/Orvantis", ".local/share/Orvantis", ".cache/Orvantis"):
            shutil.rmtree(os.path.join(self.home, sub), ignore_errors=True)
        config = os.path.join(self.home, ".config", "Orvantis")
        os.makedirs(config)
        with open(self.config_path(), "w") as f:
            f.write("[General]\nLibraryFolderPaths=%s\n" % self.library)
            if steps:
                f.write("PlayerLastTrackPath=%s\n" % os.path.join(self.album(), ALBUM_TRACKS[0]))
        data = os.path.join(self.home, ".local", "share", "Orvantis")
        os.makedirs(data)
        if store:
            shutil.copyfile(store.playlists, os.path.join(data, "playlists.json"))
            if os.path.exists(store.relocation):
                shutil.copyfile(store.relocation, os.path.join(data, "relocation.json"))
        elif steps:
            with open(os.path.join(data, "playlists.json"), "w") as f:
                json.dump([favorites_playlist([file_url(os.path.join(self.album(), ALBUM_TRACKS[0]))])], f)

    def ask(self, timeout_ms=60000):
        start = time.monotonic()
        self.bus.call_sync("org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                           "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player", "PlaybackStatus")),
                           None, Gio.DBusCallFlags.NONE, timeout_ms, None)
        return time.monotonic() - start

    def first_answer(self, run):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if run.proc.poll() is not None:
                raise RuntimeError("the player ended (status %s)" % run.proc.returncode)
            try:
                self.ask(2000)
                return time.monotonic()
            except GLib.Error:
                time.sleep(0.01)
        raise RuntimeError("the player never answered")

    def quit(self, run):
        start = time.monotonic()
        ask_to_close(run.pid)
        while run.proc.poll() is None:
            if time.monotonic() - start > 120:
                raise RuntimeError("the player did not quit within 120 s")
            time.sleep(0.01)
        return time.monotonic() - start

    def warm_up(self, build, store):
        """The relocation records a first launch makes of the store."""
        if os.path.exists(store.relocation):
            return
        say("making the relocation records of %d entries with %s" % (store.entries, build))
        self.prepare_home(store, store.favorites)
        run = Launched([os.path.join(build, "src", "orvantis")], self.env)
        try:
            self.first_answer(run)
            written = os.path.join(self.home, ".local", "share", "Orvantis", "relocation.json")
            deadline = time.monotonic() + 1800
            while not os.path.exists(written) and time.monotonic() < deadline:
                time.sleep(0.5)
            follow_until_idle(run.pid, lambda: True)
            self.quit(run)
            shutil.copyfile(written, store.relocation)
        finally:
            run.stop()

    def one_run(self, build, store):
        self.prepare_home(store)
        run = Launched([os.path.join(build, "src", "orvantis")], self.env)
        try:
            answered = self.first_answer(run)
            longest = 0.0
            cpu_from = cpu_to = None
            while True:
                since = time.monotonic() - answered
                if cpu_from is None and since >= IDLE_FROM:
                    cpu_from = cpu_seconds(run.pid)
                if since >= IDLE_TO:
                    cpu_to = cpu_seconds(run.pid)
                    break
                took = self.ask()
                if time.monotonic() - answered <= PROBE_SECONDS:
                    longest = max(longest, took)
                time.sleep(0.01)
            quit_seconds = self.quit(run)
            return {"first": answered - run.started, "stall": longest * 1000, "cpu": cpu_to - cpu_from,
                    "quit": quit_seconds, "status": run.proc.returncode}
        finally:
            run.stop()


class Prober:
    """Asks the player every 10 ms on a thread of its own, keeping each
    answer's time and how long it took."""

    def __init__(self, bench):
        self.bench = bench
        self.answers = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            start = time.monotonic()
            try:
                took = self.bench.ask()
            except GLib.Error:
                break
            self.answers.append((start, took))
            time.sleep(0.01)

    def longest(self, start, end):
        """The longest answer asked between start and end, in ms (a stall
        that began inside the window counts whole)."""
        return max([took for at, took in self.answers if start <= at < end] or [0.0]) * 1000

    def stop(self):
        self.running = False
        self.thread.join(70)


def focus_window(pid):
    for wid in windows_of(pid):
        name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        if name == "Orvantis":
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
            return wid
    raise RuntimeError("no window to focus")


def setting(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + "="):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def step_run(bench, build, store):
    """One run of the steps; the empty run has only the album's track in
    its favourites."""
    bench.make_album()
    bench.prepare_home(store, steps=True)
    run = Launched([os.path.join(build, "src", "orvantis")], bench.env)
    prober = None
    try:
        answered = bench.first_answer(run)
        prober = Prober(bench)
        time.sleep(20)
        result = {"first": answered - run.started, "start": prober.longest(answered, answered + 20)}
        result["rss"] = memory_kib(run.pid)[0] / 1024.0
        bench.bus.call_sync("org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                            "org.mpris.MediaPlayer2.Player", "Play", None, None, Gio.DBusCallFlags.NONE,
                            10000, None)
        wait_status("orvantis", "Playing")
        time.sleep(1)
        focus_window(run.pid)
        toggled = []
        for _ in range(2):
            start = time.monotonic()
            subprocess.run(["xdotool", "key", "l"], check=True)
            time.sleep(3)
            toggled.append(prober.longest(start, time.monotonic()))
        result["toggle"] = max(toggled)
        start = time.monotonic()
        os.rename(bench.album(), bench.album() + " renamed")
        wanted = os.path.join(bench.album() + " renamed", ALBUM_TRACKS[0])
        followed = True
        while setting(bench.config_path(), "PlayerLastTrackPath") != wanted:
            if time.monotonic() - start > FOLLOW_SECONDS:
                say("  the player did not follow the renamed album within %.0f s" % FOLLOW_SECONDS)
                followed = False
                break
            time.sleep(0.05)
        time.sleep(AFTER_FOLLOW_SECONDS)
        # Not followed: the longest stall while it was awaited, marked so.
        result["rename"] = prober.longest(start, time.monotonic()) if followed else float("nan")
        prober.stop()
        prober = None
        result["quit"] = bench.quit(run)
        result["status"] = run.proc.returncode
        return result
    finally:
        if prober:
            prober.stop()
        run.stop()
        bench.make_album()


def summarise(results, builds, figures):
    """Per build: each figure's medians with min-max, and big / empty per round."""
    for build in builds:
        big, empty = results[(build, "big")], results[(build, "empty")]
        say("-- %s" % build)
        for key, label, unit, digits in figures:
            say("   %-36s big %s" % (label, spread([r[key] for r in big if r[key] == r[key]], unit, digits)))
            say("   %-36s empty %s" % ("", spread([r[key] for r in empty], unit, digits)))
            ratios = [b[key] / e[key] for b, e in zip(big, empty) if e[key] > 0 and b[key] == b[key]]
            say("   %-36s big / empty per round %s" % ("", spread(ratios, "", 2)))
    say()


def run_steps(bench, builds, options):
    for entries in [int(x) for x in options.sizes.split(",")]:
        bench.make_album()
        store = Store(bench.data, entries, bench.library, favorites=True)
        if not os.path.exists(store.playlists):
            store.make_playlists()
            with open(store.playlists) as f:
                playlists = json.load(f)
            playlists[0]["trackURLs"].insert(0, file_url(os.path.join(bench.album(), ALBUM_TRACKS[0])))
            with open(store.playlists, "w") as f:
                json.dump(playlists, f, separators=(",", ":"))
        bench.warm_up(builds[-1], store)
        say("== steps with %d favourites against one ==" % entries)
        results = {(b, s): [] for b in builds for s in ("big", "empty")}
        for round_number in range(options.rounds):
            for build in builds:
                for kind in ("big", "empty"):
                    r = step_run(bench, build, store if kind == "big" else None)
                    results[(build, kind)].append(r)
                    say("  round %d %s %s: start-up %.0f ms, RSS %.0f MiB, toggle %.0f ms, rename %.0f ms, "
                        "quit %.2f s (status %s); load %s" % (
                            round_number + 1, os.path.basename(build), kind, r["start"], r["rss"], r["toggle"],
                            r["rename"], r["quit"], r["status"], open("/proc/loadavg").read().split()[0]))
        summarise(results, builds, (("start", "longest stall, start-up", " ms", 0),
                                    ("rss", "RSS once started", " MiB", 0),
                                    ("toggle", "longest stall, favourite toggled", " ms", 0),
                                    ("rename", "longest stall, rename followed", " ms", 0),
                                    ("quit", "quit", " s", 2)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--sizes", default="150000,600000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--data", required=True, help="where the generated stores are kept")
    parser.add_argument("--steps", action="store_true",
                        help="a favourites store and the steps: start-up, toggle, rename, quit")
    options = parser.parse_args()
    builds = [os.path.abspath(b) for b in options.builds]
    bench = Bench(options)
    source = os.path.dirname(here)
    commit = subprocess.run(["git", "-C", source, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    say("commit %s; builds %s; %d cores; load average %s" % (commit, " ".join(builds), os.cpu_count(),
                                                             open("/proc/loadavg").read().split()[0]))
    bench.start_display()
    try:
        if options.steps:
            run_steps(bench, builds, options)
            return
        for entries in [int(x) for x in options.sizes.split(",")]:
            store = Store(bench.data, entries, bench.library)
            store.make_playlists()
            bench.warm_up(builds[-1], store)
            say("== %d playlist entries (%.0f MB) against an empty store ==" % (
                entries, os.path.getsize(store.playlists) / 1e6))
            results = {(b, s): [] for b in builds for s in ("big", "empty")}
            for round_number in range(options.rounds):
                for build in builds:
                    for kind in ("big", "empty"):
                        r = bench.one_run(build, store if kind == "big" else None)
                        results[(build, kind)].append(r)
                        say("  round %d %s %s: first answer %.2f s, longest stall %.0f ms, idle CPU %.2f s, "
                            "quit %.2f s (status %s); load %s" % (
                                round_number + 1, os.path.basename(build), kind, r["first"], r["stall"], r["cpu"],
                                r["quit"], r["status"], open("/proc/loadavg").read().split()[0]))
            summarise(results, builds, (("first", "first answer", " s", 2),
                                        ("stall", "longest stall over 35 s", " ms", 0),
                                        ("cpu", "CPU 15-45 s after the first answer", " s", 2),
                                        ("quit", "quit", " s", 2)))
    finally:
        bench.stop_display()


if __name__ == "__main__":
    main()
