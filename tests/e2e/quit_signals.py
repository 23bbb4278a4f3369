"""The player ended by a signal: SIGTERM (what a desktop session sends at
logout and shutdown), SIGINT and SIGHUP (a terminal). A favourite and a volume
change made a moment before are on disk afterwards, also when the playlists'
save waits for another process's lock at that moment, and the player ends with
status 0."""
import configparser
import fcntl
import os
import signal
import sys
import time

from desktop import Atspi, OneTrackHome, playerctl, run_session, stored_favourites, wait_until

ROUNDS = [
    # signal, whether another process holds the stores' folder meanwhile
    (signal.SIGTERM, False),
    (signal.SIGINT, False),
    (signal.SIGHUP, False),
    (signal.SIGTERM, True),
]


def stored_volume(config):
    settings = configparser.ConfigParser()
    settings.read(os.path.join(config, "Orvantis.conf"))
    return float(settings["General"]["PlayerVolume"])


class Session:
    def __init__(self, options):
        self.options = options
        self.player = None
        self.home = OneTrackHome()
        self.track, self.config, self.data = self.home.track, self.home.config, self.home.data
        # The player's own default for each signal, whatever this process was started with.
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_DFL)

    def run(self):
        for number, locked in ROUNDS:
            self.round(number, locked)

    def round(self, number, locked):
        name = signal.Signals(number).name + (" while the stores are locked" if locked else "")
        p = self.player = self.home.start_player(self.options, os.path.dirname(os.path.dirname(self.track)))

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
                assert stored_favourites(self.data) is None, f"{name}: the save did not wait for the lock"
        finally:
            if lock is not None:
                os.close(lock)
        status = p.wait_exit(timeout=30)
        p.kill()
        self.player = None
        assert status == 0, f"{name}: the player ended with status {status}"
        favourites = stored_favourites(self.data)
        assert favourites == [self.track], f"{name}: the favourite was lost: {favourites}"
        assert abs(stored_volume(self.config) - 0.3) < 1e-6, f"{name}: the volume was lost"
        print(f"{name}: ended with status 0, the favourite and the volume kept", flush=True)


if __name__ == "__main__":
    sys.exit(run_session(Session, "quit-signals-failure"))
