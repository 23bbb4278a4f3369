"""A Location on a file system that stops answering (a hung network share):
a worker of the player waits on it without end. The window and the
media-player service still answer, and each way out (SIGTERM, the window's
close button) ends the player in a bounded time with status 0, a favourite
made a moment before on disk, and the media player's bus name given up.
The player also starts with the share hung at the Location itself, where
its very first look at the Location blocks: the window comes and answers
(the Settings page of the Locations shown too),
the Location listed, and the Location is taken in once the share answers."""
import os
import signal
import subprocess
import sys
import time
import uuid

from desktop import Atspi, OneTrackHome, close_window, run_session, stored_favourites, wait_until
from gi.repository import Gio, GLib

MEDIA_PLAYER = "org.mpris.MediaPlayer2.orvantis"
# Far above what quitting may take (a few seconds), far below a share's
# own time-outs: a player that waits on the share never ends within it.
ENDS_WITHIN = 10.0
SKIPPED = 77


# What the player logs as it lists again a Location whose share answers.
TAKEN_IN = "A library folder answers again"


def count_said(path, words):
    try:
        with open(path, errors="replace") as f:
            return sum(1 for line in f if words in line)
    except FileNotFoundError:
        return 0


def count_lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


class HungShare:
    """The blocking file system, mounted for the life of the object; stop()
    releases every blocked lookup and unmounts, whatever state it is in."""

    def __init__(self, root):
        self.mountpoint = os.path.join(root, "Share")
        self.asked = os.path.join(root, "share-asked")
        self.release = os.path.join(root, "share-release")
        os.makedirs(self.mountpoint)
        self.log = open(os.path.join(root, "share.log"), "ab")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "blocking_fs.py"),
             self.mountpoint, self.asked, self.release], stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until("the share mounted", self.mounted, timeout=20)
        except BaseException:
            self.stop()
            raise

    def mounted(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the file system ended with status {self.process.returncode}")
        with open("/proc/self/mounts") as f:
            return any(line.split()[1] == self.mountpoint for line in f)

    def stop(self):
        open(self.release, "w").close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                # Its end fails every request still waiting.
                self.process.kill()
                self.process.wait()
        subprocess.run(["umount", "-l", self.mountpoint], stderr=subprocess.DEVNULL)
        self.log.close()


class Session:
    def __init__(self, options):
        self.options = options
        self.player = None
        self.share = None
        self.home = OneTrackHome()
        self.track, self.data = self.home.track, self.home.data
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)

    def run(self):
        self.share = HungShare(self.home.home)
        terminate = lambda p: os.kill(p.process.pid, signal.SIGTERM)
        try:
            self.round("SIGTERM after starting on the hung Location", terminate,
                       os.path.join(self.share.mountpoint, "Hung"), {}, settings=True)
            for name, leave in (("SIGTERM", terminate), ("the close button", lambda p: close_window("Orvantis"))):
                # A file the player remembers on the share: its first look
                # for moves asks the share about the folder holding it.
                remembered = {"id": str(uuid.uuid4()).upper(), "isDirectory": False,
                              "path": os.path.join(self.share.mountpoint, "Hung", "01 Gone.flac")}
                self.round(name, leave, self.share.mountpoint, {"relocation.json": [remembered]})
            self.round("SIGTERM once the hung Location answers again", terminate,
                       os.path.join(self.share.mountpoint, "Hung"), {}, answers_again=True)
        finally:
            self.share.stop()

    def media_player_owned(self):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (MEDIA_PLAYER,)), None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack()[0]

    def playback_status(self):
        return self.bus.call_sync(MEDIA_PLAYER, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                  "Get", GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player", "PlaybackStatus")),
                                  None, Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]

    def round(self, name, leave, location, stores, answers_again=False, settings=False):
        asked_before = count_lines(self.share.asked)
        p = self.player = self.home.start_player(self.options, location, stores)
        wait_until("the player stuck on the share", lambda: count_lines(self.share.asked) > asked_before, timeout=30)
        # The window and the media-player service answer meanwhile, the
        # Location listed.
        assert self.playback_status() in ("Paused", "Stopped"), f"{name}: no playback status"
        p.find("table cell", os.path.basename(location))
        favourite = p.find("check box", "Favorite")
        p.press(favourite)
        wait_until("the favourite mark", lambda: favourite.get_state_set().contains(Atspi.StateType.CHECKED))
        assert count_lines(self.share.asked) > asked_before and not os.path.exists(self.share.release)
        if settings:
            # The Locations page asks whether each Location is there.
            p.key("F10")
            p.press(p.find(None, "Locations"))
            assert self.playback_status() in ("Paused", "Stopped"), f"{name}: no answer with the Locations shown"
            p.press(p.find("push button", "Close"))
            wait_until("the settings closed", lambda: not p.nodes("push button", "Close", showing=True), timeout=10)
        if answers_again:
            # The player takes the Location in once its share answers.
            log = os.path.join(self.options.shots, "player.log")
            said = count_said(log, TAKEN_IN)
            open(self.share.release, "w").close()
            wait_until("the Location taken in", lambda: count_said(log, TAKEN_IN) > said, timeout=30)

        start = time.monotonic()
        leave(p)
        status = p.wait_exit(timeout=60)
        took = time.monotonic() - start
        p.kill()
        self.player = None
        assert took < ENDS_WITHIN, f"{name}: the player took {took:.1f} s to end"
        assert status == 0, f"{name}: the player ended with status {status}"
        favourites = stored_favourites(self.data)
        assert favourites == [self.track], f"{name}: the favourite was lost: {favourites}"
        assert not self.media_player_owned(), f"{name}: the media player's name is still owned"
        state = "answered again" if answers_again else "hung"
        print(f"{name}: ended in {took:.1f} s with status 0 while the share {state}, the favourite kept", flush=True)


if __name__ == "__main__":
    if not os.path.exists("/dev/fuse"):
        print("SKIP: no /dev/fuse here", flush=True)
        sys.exit(SKIPPED)
    sys.exit(run_session(Session, "hung-share-failure"))
