"""A hundred-hour audiobook (bench/make_audiobook.sh: book100h-marked.m4a,
silent but for the ten minutes from 50 h and from 99 h) restored at 99 h:
the player, its window on an X server of its own, started with the book and
the position stored as its last session; Play is sent over the media-player
interface the moment its name answers. Timed from the launch to the first
sound on the sink's monitor; then the position the window shows is read
(it must be 99 h and moving). A seek to 70 h (silent) is made and waited
out; then a seek to 50 h, timed to the first sound heard from there. The
player is sought with its position slider, set as a screen reader sets it
(the window must then show 50 h); mpv over its IPC socket. The peak memory
(VmHWM) is read a few seconds later, the waveform still being read.
Against mpv on the same file: `mpv --start=99:00:00`, the same figures.
Rounds alternate player, mpv in one run; prints medians with min-max and the
ratios. Screenshots of the window are kept in SHOTS.
Run inside tests/e2e/desktop-session.sh (see run_audiobook.sh)."""
import json
import os
import socket
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)

from desktop import Player, wait_until  # noqa: E402
from launch_sound import Monitor, name_answers  # noqa: E402

START = 99 * 3600
SILENT = 70 * 3600
TARGET = 50 * 3600


def peak_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def shown_position(player):
    sliders = [n for n in player.nodes("slider", "Playback Position") if n.get_maximum_value() > 1.0]
    return sliders[0].get_current_value() if sliders else -1.0


def run_player(binary, book, shots, monitor):
    home = os.environ["HOME"]
    config = os.path.join(home, ".config", "Orvantis")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Orvantis.conf"), "w") as f:
        f.write(f"[General]\nLibraryFolderPaths={os.path.dirname(book)}\nPlayerLastTrackPath={book}\n"
                f"PlayerLastPosition={START}\nPlayerShowWaveform={os.environ.get('BENCH_WAVEFORM', 'true')}\n")
    monitor.arm()
    launched = time.monotonic()
    player = Player(binary, shots, os.path.join(shots, "player.log"))
    try:
        while not name_answers("org.mpris.MediaPlayer2.orvantis"):
            time.sleep(0.005)
        while True:
            subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.orvantis",
                            "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.Play"],
                           stdout=subprocess.DEVNULL, check=True, timeout=10)
            try:
                first = monitor.heard(timeout=0.5) - launched
                break
            except RuntimeError:
                if time.monotonic() - launched > 180:
                    raise
        at = wait_until("the position shown", lambda: shown_position(player) > START and shown_position(player),
                        timeout=20)
        assert START <= at < START + 60, f"playing from {at} s, not from {START} s"
        player.screenshot("restored-99h")
        slider = [n for n in player.nodes("slider", "Playback Position") if n.get_maximum_value() > 1.0][0]
        slider.set_current_value(SILENT)
        monitor.quiet()
        monitor.arm()
        asked = time.monotonic()
        slider.set_current_value(TARGET)
        seek = monitor.heard(timeout=120) - asked
        wait_until("the position shown", lambda: TARGET < shown_position(player) < TARGET + 30, timeout=20)
        time.sleep(3.0)
        player.screenshot("sought-50h")
        peak = peak_mib(player.process.pid)
    finally:
        player.kill()
    return first, seek, peak


def run_mpv(book, monitor):
    sock = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"), f"mpv-{os.getpid()}.sock")
    monitor.arm()
    launched = time.monotonic()
    process = subprocess.Popen(["mpv", "--no-config", "--no-video", "--ao=pulse", "--start=99:00:00",
                                f"--input-ipc-server={sock}", book],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = monitor.heard(timeout=180) - launched
        client = socket.socket(socket.AF_UNIX)
        client.connect(sock)
        client.sendall(json.dumps({"command": ["seek", SILENT, "absolute"]}).encode() + b"\n")
        monitor.quiet()
        monitor.arm()
        asked = time.monotonic()
        client.sendall(json.dumps({"command": ["seek", TARGET, "absolute"]}).encode() + b"\n")
        seek = monitor.heard(timeout=120) - asked
        time.sleep(3.0)
        peak = peak_mib(process.pid)
        client.close()
    finally:
        process.terminate()
        process.wait(30)
    return first, seek, peak


def main():
    binary, book, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    os.makedirs(shots, exist_ok=True)
    monitor = Monitor("orvantis_a")
    figures = {"player": [], "mpv": []}
    try:
        for number in range(1, rounds + 1):
            figures["player"].append(run_player(binary, book, shots, monitor))
            time.sleep(0.5)
            figures["mpv"].append(run_mpv(book, monitor))
            time.sleep(0.5)
            p, m = figures["player"][-1], figures["mpv"][-1]
            print(f"round {number}: player first sound {p[0]:.2f} s, seek {p[1]:.2f} s, peak {p[2]:.0f} MiB; "
                  f"mpv {m[0]:.2f} s, seek {m[1]:.2f} s, peak {m[2]:.0f} MiB", flush=True)
    finally:
        monitor.stop()

    def spread(values):
        return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"

    commit = subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    print(f"commit {commit}, load average {os.getloadavg()[0]:.1f}, {rounds} rounds")
    for index, what in enumerate(("first sound at 99 h, s", "seek to 50 h, s", "peak memory, MiB")):
        player = [r[index] for r in figures["player"]]
        mpv = [r[index] for r in figures["mpv"]]
        print(f"{what}: player {spread(player)}, mpv {spread(mpv)}, "
              f"ratio of the medians {statistics.median(player) / statistics.median(mpv):.2f}")


if __name__ == "__main__":
    main()
