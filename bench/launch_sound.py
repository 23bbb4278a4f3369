"""Launch to sound with a restored track: the player, its window on an X
server of its own, started with the last session's track stored; Play is sent
over the media-player interface the moment its name answers (and, when a second
passes without sound, again every 100 ms, counted); the time is from
the launch to the first sound heard on the sink's monitor. Against mpv started
on the same file (`mpv --no-video --ao=pulse FILE`), launch to first sound.
Rounds alternate A B A B in one run (further build folders given after the
rounds take a turn in each round too: before and after a change); prints
medians with min-max and the ratios to mpv. Run inside scripts/test-services.sh (see
run_launch_sound.sh)."""
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import types

import desktop_bench

RATE = 48000
LOUD = 1000


class Monitor:
    """Reads the sink's monitor without pause and notes when each chunk came."""

    def __init__(self, device):
        self.process = subprocess.Popen(["parec", "-d", f"{device}.monitor", "--format=s16le", f"--rate={RATE}",
                                         "--channels=1", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.first_loud = None
        self.armed = False
        self.last_loud = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(512)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                if any(abs(int.from_bytes(chunk[i:i + 2], "little", signed=True)) > LOUD
                       for i in range(0, len(chunk) - 1, 2)):
                    self.last_loud = now
                if not self.armed or self.first_loud is not None:
                    continue
                for i in range(0, len(chunk) - 1, 2):
                    if abs(int.from_bytes(chunk[i:i + 2], "little", signed=True)) > LOUD:
                        # The chunk ends now; its loud sample came that much earlier.
                        self.first_loud = now - (len(chunk) - i) / 2 / RATE
                        break

    def arm(self):
        with self.lock:
            self.first_loud = None
            self.armed = True

    def heard(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if self.first_loud is not None:
                    self.armed = False
                    return self.first_loud
            time.sleep(0.002)
        raise RuntimeError("no sound was heard")

    def quiet(self, seconds=0.5, timeout=60.0):
        """Waits until nothing loud has been heard for seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if time.monotonic() - self.last_loud >= seconds:
                    return
            time.sleep(0.01)
        raise RuntimeError("the sound went on")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def name_answers(name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                         capture_output=True, text=True, timeout=10).stdout
    return "boolean true" in out


def start_display(env):
    """An X server of its own, as the desktop benchmarks start it."""
    display = types.SimpleNamespace(env=env, xvfb=None)
    desktop_bench.Bench.start_display(display)
    return display.xvfb


def launch_player(player, env, home, folder, track, monitor):
    """Launch to sound of one player run with the track restored; the Play count."""
    for sub in (".config/Orvantis", ".local/share/Orvantis", ".cache/Orvantis"):
        shutil.rmtree(os.path.join(home, sub), ignore_errors=True)
    os.makedirs(os.path.join(home, ".config", "Orvantis"))
    with open(os.path.join(home, ".config", "Orvantis", "Orvantis.conf"), "w") as f:
        f.write(f"[General]\nLibraryFolderPaths={folder}\nPlayerLastTrackPath={track}\n"
                "PlayerLastPosition=0\n")
    monitor.arm()
    launched = time.monotonic()
    process = subprocess.Popen([player], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not name_answers("org.mpris.MediaPlayer2.orvantis"):
        time.sleep(0.005)
    # Sent again until heard: a player that drops a Play while the
    # track is being restored (as this one once did) is timed too.
    plays = 0
    while True:
        subprocess.run(["dbus-send", "--session", "--print-reply",
                        "--dest=org.mpris.MediaPlayer2.orvantis", "/org/mpris/MediaPlayer2",
                        "org.mpris.MediaPlayer2.Player.Play"], stdout=subprocess.DEVNULL, check=True,
                       timeout=10)
        plays += 1
        try:
            a = monitor.heard(timeout=1.0 if plays == 1 else 0.1 if plays < 200 else 20) - launched
            break
        except RuntimeError:
            continue
    process.terminate()
    process.wait(30)
    time.sleep(0.5)
    return a, plays


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    # Further build folders: their players take a turn in each round too.
    players = {"player": os.path.join(build, "src", "orvantis")}
    for other in sys.argv[3:]:
        players[other] = os.path.join(os.path.abspath(other), "src", "orvantis")
    home = os.environ["HOME"]
    folder = os.path.join(home, "Music", "Album")
    os.makedirs(folder, exist_ok=True)
    track = os.path.join(folder, "01 Noise.flac")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"anoisesrc=color=pink:amplitude=0.5:sample_rate={RATE}:duration=30", "-ac", "2",
                    "-metadata", "title=Noise", "-metadata", "artist=Bench", track], check=True)
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "xcb"
    xvfb = start_display(env)
    monitor = Monitor("orvantis_a")
    figures = {name: [] for name in [*players, "mpv"]}
    commit = subprocess.run(["git", "-C", os.path.join(build, ".."), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    try:
        for round_number in range(rounds + 1):  # the first round of each warms the caches
            times = {}
            for name, player in players.items():
                times[name] = launch_player(player, env, home, folder, track, monitor)
            # B: mpv on the same file.
            monitor.arm()
            launched = time.monotonic()
            process = subprocess.Popen(["mpv", "--no-config", "--no-video", "--ao=pulse", track], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            b = monitor.heard() - launched
            process.terminate()
            process.wait(30)
            time.sleep(0.5)
            if round_number > 0:
                for name, (a, plays) in times.items():
                    figures[name].append(a)
                figures["mpv"].append(b)
                print(f"round {round_number}: " + ", ".join(f"{name} {a * 1000:.0f} ms ({plays} Play sent)"
                                                            for name, (a, plays) in times.items())
                      + f", mpv {b * 1000:.0f} ms", flush=True)
    finally:
        monitor.stop()
        xvfb.terminate()
        xvfb.wait(10)

    def spread(values):
        return (f"{statistics.median(values) * 1000:.0f} ms "
                f"({min(values) * 1000:.0f}-{max(values) * 1000:.0f})")

    print(f"commit {commit}, load average {os.getloadavg()[0]:.1f}")
    print(f"launch to sound, restored track + Play: mpv {spread(figures['mpv'])}")
    for name in players:
        ratios = [a / b for a, b in zip(figures[name], figures["mpv"])]
        print(f"  {name} {spread(figures[name])}; against mpv: ratio of the medians "
              f"{statistics.median(figures[name]) / statistics.median(figures['mpv']):.2f}, "
              f"per round {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})")


if __name__ == "__main__":
    main()
