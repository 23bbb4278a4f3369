"""The player ended by a signal: SIGTERM (what a desktop session sends at
logout and shutdown), SIGINT and SIGHUP (a terminal). A favourite and a volume
change made a moment before are on disk afterwards, also when the playlists'
save waits for another process's lock at that moment, and the player ends with
status 0."""
import configparser
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

from desktop import Atspi, Player, playerctl, run_session, wait_until

ROUNDS = [
    # signal, whether another process holds the stores' folder meanwhile
    (signal.SIGTERM, False),
    (signal.SIGINT, False),
    (signal.SIGHUP, False),
    (signal.SIGTERM, True),
]


def tone(path, frequency, title):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:sample_rate=48000:duration=20", "-ac", "2",
                    "-metadata", f"title={title}", "-metadata", "artist=Test Artist", path], check=True)


def favourites(data):
    """The paths of the "Favorites" playlist on disk; None when there is none."""
    try:
        with open(os.path.join(data, "playlists.json")) as f:
            stored = json.load(f)
    except FileNotFoundError:
        return None
    for playlist in stored:
        if playlist["name"] == "Favorites":
            return [urllib.parse.unquote(url.removeprefix("file://")) for url in playlist["trackURLs"]]
    return None


def stored_volume(config):
    settings = configparser.ConfigParser()
    settings.read(os.path.join(config, "Orvantis.conf"))
    return float(settings["General"]["PlayerVolume"])


class Session:
    def __init__(self, options):
        self.options = options
        self.player = None
        home = os.environ["HOME"]
        self.track = os.path.join(home, "Music", "Album", "01 Tone.flac")
        os.makedirs(os.path.dirname(self.track))
        tone(self.track, 440, "Tone")
        self.config = os.path.join(home, ".config", "Orvantis")
        self.data = os.path.join(home, ".local", "share", "Orvantis")
        # The player's own default for each signal, whatever this process was started with.
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_DFL)

    def run(self):
        for number, locked in ROUNDS:
            self.round(number, locked)

    def round(self, number, locked):
        name = signal.Signals(number).name + (" while the stores are locked" if locked else "")
        for folder in (self.config, self.data):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        with open(os.path.join(self.config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={os.path.dirname(os.path.dirname(self.track))}\n"
                    f"PlayerLastTrackPath={self.track}\nPlayerLastPosition=0\n")
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "player.log"))
        p.find("frame", "Orvantis", timeout=30)
        wait_until("the last track restored", lambda: playerctl("metadata", "title") == "Tone", timeout=20)

        lock = None
        if locked:
            lock = os.open(self.data, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            playerctl("volume", "0.3")
            favourite = p.find("check box", "Favorite")
            p.press(favourite)
            wait_until("the favourite mark", lambda: favourite.get_state_set().contains(Atspi.StateType.CHECKED))
            os.kill(p.process.pid, number)
            if locked:
                # The save waits for the lock, and the player for the save.
                time.sleep(1.0)
                assert p.process.poll() is None, f"{name}: the player ended while its save waited"
                assert favourites(self.data) is None, f"{name}: the save did not wait for the lock"
        finally:
            if lock is not None:
                os.close(lock)
        status = p.wait_exit(timeout=30)
        p.kill()
        self.player = None
        assert status == 0, f"{name}: the player ended with status {status}"
        assert favourites(self.data) == [self.track], f"{name}: the favourite was lost: {favourites(self.data)}"
        assert abs(stored_volume(self.config) - 0.3) < 1e-6, f"{name}: the volume was lost"
        print(f"{name}: ended with status 0, the favourite and the volume kept", flush=True)


if __name__ == "__main__":
    sys.exit(run_session(Session, "quit-signals-failure"))
