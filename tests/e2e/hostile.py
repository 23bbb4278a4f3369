"""The real player with files that never finish opening: a FIFO named by the
last session and by a playlist, a ".flac" link to /dev/zero, an ".mp3" that
is a concat script naming a FIFO. The window appears, the interface and the
media-player service answer while such a file opens, each is refused with a
clear error, and the next track plays.

Then a folder of files whose reading once kept a core busy for half a minute
each (raw AAC ending in an APE tag of 65,536 items) beside every hostile file
of the media tests, made by their makers: every row is read and listed within
10 s, the window and the media-player service answer within 150 ms
meanwhile, a file over its CPU time is read once, and the player ends within
a second of SIGTERM while the same files are read under other names."""
import array
import json
import os
import re
import shutil
import signal
import stat
import statistics
import struct
import subprocess
import sys
import threading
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
BUSY_FILES = 12
# What the player may map while it reads them (a memory group of 2 GiB is not
# to be had everywhere; the address space is).
ADDRESS_SPACE = 4 << 30
# The extensions the player lists (its folder scanner's).
PLAYABLE = {".mp3", ".m4a", ".flac", ".wav", ".aiff", ".aif", ".aac", ".ogg", ".alac"}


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


def make_hostile_files(folder):
    """The media tests' hostile files, made by their own makers into folder.
    The player lists Opus from ".ogg" files: ".opus" ones are renamed so."""
    made = subprocess.run([os.environ["ORVANTIS_HOSTILE_FILES_MAKER"]], capture_output=True, text=True,
                          env={**os.environ, "ORVANTIS_HOSTILE_FILES_INTO": folder})
    assert made.returncode == 0, f"the hostile files were not made:\n{made.stdout}{made.stderr}"
    for name in os.listdir(folder):
        stem, extension = os.path.splitext(name)
        if extension == ".opus":
            os.rename(os.path.join(folder, name), os.path.join(folder, f"{stem} opus.ogg"))


def listed_names(folder):
    """The files of folder the player lists: regular files of its extensions."""
    return sorted(name for name in os.listdir(folder)
                  if os.path.splitext(name)[1].lower() in PLAYABLE
                  and stat.S_ISREG(os.lstat(os.path.join(folder, name)).st_mode))


def placeholder(row, names):
    """Whether a track list row is a file's before it is read: "N, NAME, 0:00"."""
    number, _, rest = row.partition(", ")
    return number.isdigit() and rest.endswith(", 0:00") and rest[:-len(", 0:00")] in names


def peak_mebibytes(pid, field):
    """The process's peak resident size ("VmHWM") or address space ("VmPeak")."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(f"{field}:")) >> 10


def over_budget(log):
    """The files the log names as over their CPU time, each with how often."""
    found = {}
    for match in re.finditer(r"Reading (.+) took more than its", log):
        found[match.group(1)] = found.get(match.group(1), 0) + 1
    return found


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


class ServiceWatch(threading.Thread):
    """Asks the media-player service for its playback status again and
    again, on a connection of its own, while the test walks the window:
    every answer is timed, none is missed between two walks."""

    def __init__(self):
        super().__init__(daemon=True)
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.times = []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.02):
            start = time.monotonic()
            self.bus.call_sync("org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                               "org.freedesktop.DBus.Properties", "GetAll",
                               GLib.Variant("(s)", ("org.mpris.MediaPlayer2.Player",)),
                               None, Gio.DBusCallFlags.NONE, 10000, None)
            self.times.append(time.monotonic() - start)

    def finish(self, what, limit):
        self.done.set()
        self.join()
        worst = max(self.times)
        print(f"  {what}: {len(self.times)} answers of the media-player service, median"
              f" {statistics.median(self.times) * 1000:.1f} ms, slowest {worst * 1000:.1f} ms", flush=True)
        assert worst < limit, f"{what}: the media-player service took {worst * 1000:.0f} ms to answer"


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
        for i in range(2, BUSY_FILES + 1):
            shutil.copyfile(first, os.path.join(folder, f"Busy {i:02d}.aac"))
        make_hostile_files(folder)
        names = listed_names(folder)
        # The same files again under other names, read afresh while the player is asked to end.
        again = os.path.join(library, "Again")
        os.makedirs(again)
        for name in names:
            os.link(os.path.join(folder, name), os.path.join(again, f"again {name}"))
        config = os.path.join(home, ".config", "Orvantis")
        shutil.rmtree(config, ignore_errors=True)
        os.makedirs(config)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={library}\n")
        shutil.rmtree(os.path.join(home, ".local", "share", "Orvantis"), ignore_errors=True)

        log_path = os.path.join(self.options.shots, "hostile-busy-player.log")
        # Bounded as a memory group would bound it: a reader that builds
        # gigabytes fails here instead of taking the machine.
        p = self.player = Player("prlimit", self.options.shots, log_path,
                                 args=[f"--as={ADDRESS_SPACE}", self.options.player])
        p.find("frame", "Orvantis", timeout=30)
        probe = Probe(p)
        watch = ServiceWatch()
        watch.start()
        p.click(p.find("table cell", "Tags"))
        began = time.monotonic()
        placeholders = {os.path.splitext(name)[0] for name in names} | set(names)

        # Only the track list is walked while the files are read: a walk of
        # the whole window would keep its interface busy on the test's behalf.
        track_list = p.find("list item", timeout=10).get_parent()

        def listed():
            """Every file's row, read: a row not yet read shows its file's
            name and no artist, a read one its tags and an artist."""
            rows = [row.get_name() for row in (track_list.get_child_at_index(i)
                                               for i in range(track_list.get_child_count()))
                    if row is not None and row.get_role_name() == "list item"]
            waiting = [row for row in rows if placeholder(row, placeholders)]
            # The busy files' tags and lengths are read together: each shows a length.
            busy = [row for row in rows if ", Busy " in row and not row.endswith(", 0:00")]
            return len(rows) == len(names) and not waiting and len(busy) == BUSY_FILES

        try:
            probe.answers("while the folder is read", seconds=LISTED_WITHIN, limit=BUSY_LIMIT, until=listed)
            wait_until("every row of the folder", listed,
                       timeout=max(0.1, LISTED_WITHIN - (time.monotonic() - began)))
        finally:
            watch.finish("while the folder is read", BUSY_LIMIT)
        print(f"step 5: {len(names)} rows listed after {time.monotonic() - began:.1f} s", flush=True)
        p.screenshot("hostile-folder")
        print(f"  peak memory {peak_mebibytes(p.process.pid, 'VmHWM')} MiB resident,"
              f" {peak_mebibytes(p.process.pid, 'VmPeak')} MiB mapped", flush=True)
        with open(log_path, "rb") as f:
            slow = over_budget(f.read().decode(errors="replace"))
        print(f"  over their CPU time: {sorted(os.path.basename(path) for path in slow)}", flush=True)
        assert all(count == 1 for count in slow.values()), f"a file over its CPU time was read again: {slow}"

        # The same files under other names are being read when the player is
        # asked to end: it ends within a second whatever its workers are
        # doing, with status 0.
        p.click(p.find("table cell", "Again"))
        wait_until("the other folder's rows", lambda: any(
            "again " in n.get_name() for n in p.nodes("list item")), timeout=10)
        asked = time.monotonic()
        os.kill(p.process.pid, signal.SIGTERM)
        status = p.process.wait(timeout=30)
        took = time.monotonic() - asked
        print(f"step 6: ended {took:.2f} s after SIGTERM with status {status}", flush=True)
        assert status == 0, f"the player ended with status {status}"
        assert took < QUIT_WITHIN, f"the player took {took:.2f} s to end"
        with open(log_path, "rb") as f:
            log = f.read().decode(errors="replace")
        assert "did not finish in time" not in log, "the player ended without its workers"


if __name__ == "__main__":
    sys.exit(run_session(Session, "hostile-failure"))
