"""The real player with files that never finish opening: a FIFO named by the
last session and by a playlist, a ".flac" link to /dev/zero, an ".mp3" that
is a concat script naming a FIFO. The window appears, the interface and the
media-player service answer while such a file opens, each is refused with a
clear error, and the next track plays.

Then a folder of files whose reading once kept a core busy for half a minute
each (raw AAC ending in an APE tag of 65,536 items): every row is listed
within 10 s, the window and the media-player service answer within 150 ms
meanwhile, and the player ends within a second of SIGTERM while they are
read."""
import array
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time
import urllib.parse
import uuid

from desktop import Player, playerctl, quit_by_closing, run_session, wait_until, walk
from gi.repository import Gio, GLib

RATE = 48000
# Each answer of the interface and of the media-player service, while a file
# opens, comes within this long. (The goal is 100 ms; a busy machine may be
# slower now and then, never by seconds.)
LIMIT = 0.5


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def tone(path, frequency, title):
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency={frequency}:sample_rate={RATE}:duration=30", "-ac", "2",
           "-metadata", f"title={title}", "-metadata", "artist=Test Artist", "-metadata", "album=Hostile", path)


# While the hostile folder is read, each answer comes within this long.
BUSY_LIMIT = 0.15
# Every row of the hostile folder is listed within this long.
LISTED_WITHIN = 10.0
# The player ends within this long of SIGTERM.
QUIT_WITHIN = 1.0
HOSTILE_FILES = 12


def ape_tagged_aac(path, items):
    """Raw AAC (ADTS) followed by an APEv2 tag (footer only) of that many items."""
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={RATE}:duration=2", "-c:a", "aac",
           "-f", "adts", path)
    tag = bytearray()
    for i in range(items):
        value = str(i).encode()
        tag += struct.pack("<II", len(value), 0) + b"K" + value + b"\0" + value
    tag += b"APETAGEX" + struct.pack("<IIII", 2000, len(tag) + 32, items, 0) + bytes(8)
    with open(path, "ab") as f:
        f.write(tag)


def record(device, seconds):
    out = subprocess.run(["timeout", str(seconds), "parec", "-d", f"{device}.monitor", "--format=s16le",
                          f"--rate={RATE}", "--channels=2", "--raw"], capture_output=True)
    heard = array.array("h")
    heard.frombytes(out.stdout[:len(out.stdout) // 4 * 4])
    return sum(1 for v in heard if abs(v) > 1000)


class Probe:
    """Times the player's answers: an accessibility query of its window and
    a property read of its media-player service."""

    def __init__(self, player):
        self.player = player
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def mpris(self):
        start = time.monotonic()
        self.bus.call_sync("org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                           "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player", "PlaybackStatus")),
                           None, Gio.DBusCallFlags.NONE, 10000, None)
        return time.monotonic() - start

    def atspi(self):
        start = time.monotonic()
        self.player.app.get_child_count()
        frame = self.player.app.get_child_at_index(0)
        frame.get_name()
        return time.monotonic() - start

    def answers(self, what, seconds=1.5, limit=LIMIT, until=None):
        """Asks both, again and again, for a while (or until until() holds);
        every answer must come soon."""
        times = []
        end = time.monotonic() + seconds
        while True:
            times.append(self.mpris())
            times.append(self.atspi())
            if time.monotonic() >= end or (until and until()):
                break
            time.sleep(0.05)
        worst = max(times)
        print(f"  {what}: {len(times)} answers, median {statistics.median(times) * 1000:.1f} ms,"
              f" slowest {worst * 1000:.1f} ms", flush=True)
        assert worst < limit, f"{what}: an answer took {worst * 1000:.0f} ms"


class Session:
    def __init__(self, options):
        self.options = options
        os.makedirs(options.shots, exist_ok=True)
        self.player = None

    def run(self):
        work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"orvantis-hostile-{os.getpid()}")
        os.makedirs(work)
        pipes = {name: os.path.join(work, name) for name in ("last.flac", "pipe.flac", "concat-target")}
        for path in pipes.values():
            os.mkfifo(path)
        try:
            self.play_through(work, pipes)
            self.list_busy_folder()
        finally:
            # Let openings still waiting on the FIFOs end.
            for path in pipes.values():
                try:
                    os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass
            shutil.rmtree(work, ignore_errors=True)

    def play_through(self, work, pipes):
        home = os.environ["HOME"]
        album = os.path.join(home, "Music", "Album")
        os.makedirs(album)
        good = os.path.join(album, "01 Good.flac")
        after = os.path.join(album, "05 After.flac")
        tone(good, 440, "Good")
        tone(after, 660, "After")
        zero = os.path.join(work, "zero.flac")
        os.symlink("/dev/zero", zero)
        concat = os.path.join(album, "04 Concat.mp3")
        with open(concat, "w") as f:
            f.write(f"ffconcat version 1.0\nfile '{pipes['concat-target']}'\n")

        config = os.path.join(home, ".config", "Orvantis")
        os.makedirs(config)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={os.path.join(home, 'Music')}\n"
                    f"PlayerLastTrackPath={pipes['last.flac']}\nPlayerLastPosition=3\n")
        data = os.path.join(home, ".local", "share", "Orvantis")
        os.makedirs(data)
        entries = [good, pipes["pipe.flac"], zero, concat, after]
        with open(os.path.join(data, "playlists.json"), "w") as f:
            json.dump([{"id": str(uuid.uuid4()).upper(), "name": "Hostile",
                        "trackURLs": ["file://" + urllib.parse.quote(path) for path in entries]}], f)

        # The last session names a FIFO: the window appears all the same.
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "hostile-player.log"))
        p.find("frame", "Orvantis", timeout=30)
        probe = Probe(p)
        print("step 1: the window appeared with a FIFO as the last track", flush=True)
        probe.answers("at start")
        # The last track cannot be played: an alert says why, and it is not "not found".
        alert = p.find("alert", "Playback Error", timeout=15)
        text = " ".join(n.get_name() for n in walk(alert))
        print(f"  alert: {text}", flush=True)
        assert "last" in text and "File not found" not in text, text
        p.press(p.find("push button", "OK"))
        wait_until("the alert closed", lambda: not p.nodes("alert", showing=True), timeout=10)

        p.press(p.find("check box", "Playlists"))
        p.click(p.find("list item", "Hostile"))
        row = wait_until("the playlist's first track", lambda: next(
            (n for n in p.nodes("list item") if ", Good," in n.get_name()), None), timeout=20)
        p.click(row, double=True)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=15)
        print("step 2: a track plays", flush=True)

        # One Next: each hostile entry in turn fails and passes on to the
        # next; the player answers meanwhile, and what played goes on
        # playing until one plays.
        subprocess.run(["playerctl", "-p", "orvantis", "next"], timeout=10)
        for _ in range(3):
            probe.answers("while the next entries open")
        print("step 3: the interface answered through every hostile entry", flush=True)

        # The entry after them plays, and is heard.
        wait_until("the track after the hostile ones", lambda: playerctl("metadata", "title") == "After",
                   timeout=15)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=15)
        assert record("orvantis_a", 1) > RATE // 2, "the track after them is not heard"
        print("step 4: the next track plays", flush=True)
        p.screenshot("hostile")

        # An entry that failed says so in an alert; none calls a file that is there missing.
        for alert in p.nodes("alert") + p.nodes("dialog"):
            text = " ".join(n.get_name() for n in walk(alert))
            print(f"  alert: {text}", flush=True)
            assert "File not found" not in text, text
        while p.nodes("push button", "OK", showing=True):
            p.press(p.nodes("push button", "OK", showing=True)[0])
            time.sleep(0.3)
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"
        p.kill()
        self.player = None

    def list_busy_folder(self):
        home = os.environ["HOME"]
        library = os.path.join(home, "Busy")
        folder = os.path.join(library, "Tags")
        os.makedirs(folder)
        first = os.path.join(folder, "Busy 01.aac")
        ape_tagged_aac(first, 65536)
        names = [os.path.basename(first)]
        for i in range(2, HOSTILE_FILES + 1):
            name = f"Busy {i:02d}.aac"
            shutil.copyfile(first, os.path.join(folder, name))
            names.append(name)
        config = os.path.join(home, ".config", "Orvantis")
        shutil.rmtree(config, ignore_errors=True)
        os.makedirs(config)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={library}\n")
        shutil.rmtree(os.path.join(home, ".local", "share", "Orvantis"), ignore_errors=True)

        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "hostile-busy-player.log"))
        p.find("frame", "Orvantis", timeout=30)
        probe = Probe(p)
        p.click(p.find("table cell", "Tags"))
        began = time.monotonic()
        titles = [os.path.splitext(name)[0] for name in names]

        def listed():
            """Every file's row, read: it shows a length (its tags and length are read together)."""
            rows = [n.get_name() for n in p.nodes("list item")]
            return all(any(f", {title}, " in row and not row.endswith(", 0:00") for row in rows)
                       for title in titles)

        probe.answers("while the folder is read", seconds=LISTED_WITHIN, limit=BUSY_LIMIT, until=listed)
        wait_until("every row of the folder", listed, timeout=max(0.1, LISTED_WITHIN - (time.monotonic() - began)))
        print(f"step 5: {len(titles)} rows listed after {time.monotonic() - began:.1f} s", flush=True)

        # Read again while the player is asked to end: it ends within a
        # second whatever its workers are doing, with status 0.
        for name in names:
            os.utime(os.path.join(folder, name))
        p.click(p.find("table cell", "Tags"))
        asked = time.monotonic()
        os.kill(p.process.pid, signal.SIGTERM)
        status = p.process.wait(timeout=30)
        took = time.monotonic() - asked
        print(f"step 6: ended {took:.2f} s after SIGTERM with status {status}", flush=True)
        assert status == 0, f"the player ended with status {status}"
        assert took < QUIT_WITHIN, f"the player took {took:.2f} s to end"
        with open(os.path.join(self.options.shots, "hostile-busy-player.log"), "rb") as f:
            log = f.read().decode(errors="replace")
        assert "did not finish in time" not in log, "the player ended without its workers"


if __name__ == "__main__":
    sys.exit(run_session(Session, "hostile-failure"))
