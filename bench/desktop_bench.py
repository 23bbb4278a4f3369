#!/usr/bin/python3
"""The whole player on an X server: start-up time, idle memory, CPU while
playing, wake-ups while paused and opening big folders, each against a
baseline in the same run, rounds alternating A B A B. Run it through
bench/run_desktop.sh, which provides the temporary home, the session bus
and the sound server.

Usage: desktop_bench.py BUILD_DIR [--only start,memory,cpu,wakeups,folders]
                        [--rounds N] [--cpu-rounds N] [--play-seconds S]
                        [--wake-seconds S] [--folder-sizes 1000,10000,50000]
                        [--folder-covers both|covers|plain] [--folder-rounds N]
                        [--cores 0,1] [--data DIR]
"""

import argparse
import contextlib
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

CLOCK_TICK = os.sysconf("SC_CLK_TCK")
PAGE_LINE_TIMEOUT = 60.0


# ---------------------------------------------------------------- figures

def spread(values, unit="", digits=1):
    if not values:
        return "no rounds"
    fmt = "{:.%df}" % digits
    return "median %s%s (min %s, max %s, %d rounds)" % (
        fmt.format(statistics.median(values)), unit, fmt.format(min(values)),
        fmt.format(max(values)), len(values))


def say(text=""):
    print(text, flush=True)


# ---------------------------------------------------------------- /proc

def cpu_seconds(pid):
    """utime + stime of one process, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields after the name start at field 3 (state): utime is 14, stime 15.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_tree(pid):
    tree = [pid]
    for child in children_of(pid):
        tree += process_tree(child)
    return tree


def tree_cpu_seconds(pid):
    total = 0.0
    for member in process_tree(pid):
        try:
            total += cpu_seconds(member)
        except OSError:
            pass
    return total


def read_folder(folder):
    """Reads every file of the folder once, so that the program measured next
    finds it in the page cache as the one before it did."""
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            while f.read(1 << 20):
                pass


def memory_kib(pid):
    """Rss and Pss of one process from smaps_rollup, in KiB."""
    values = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1])
    return values.get("Rss", 0), values.get("Pss", 0)


def tree_memory_kib(pid):
    rss = pss = 0
    for member in process_tree(pid):
        try:
            r, p = memory_kib(member)
        except OSError:
            continue
        rss += r
        pss += p
    return rss, pss


def core_speeds():
    """Seconds each core takes for one short loop. On a shared virtual
    machine some cores run far slower than others for minutes at a time;
    every CPU figure taken on them is inflated by as much."""
    loop = "import time\nt = time.perf_counter()\nx = 0\nfor i in range(2000000): x += i\nprint(time.perf_counter() - t)"
    speeds = []
    for core in sorted(os.sched_getaffinity(0)):
        out = subprocess.run(["taskset", "-c", str(core), sys.executable, "-c", loop],
                             capture_output=True, text=True).stdout
        speeds.append("%d: %.2f" % (core, float(out)))
    return ", ".join(speeds)


def thread_cpu_seconds(pid, tid):
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK


def follow_until_idle(pid, finished, timeout=1800.0):
    """Samples the process's CPU time every 20 ms until finished() holds and
    it has then used no CPU for a second; finished() is asked only after
    such a second (asking may cost the program a little). Returns the last
    moment it used CPU and its CPU seconds."""
    deadline = time.monotonic() + timeout
    seen = cpu_seconds(pid)
    last = time.monotonic()
    while time.monotonic() < deadline:
        now = time.monotonic()
        used = cpu_seconds(pid)
        if used != seen:
            seen, last = used, now
        elif now - last >= 1.0:
            if finished():
                return last, seen
            time.sleep(0.2)
        time.sleep(0.02)
    raise RuntimeError("process %d did not finish within %.0f s" % (pid, timeout))


def thread_switches(pid):
    """Per thread: (name, voluntary + involuntary context switches)."""
    result = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)
        except OSError:
            continue
        result[int(tid)] = (status.get("Name", "?").strip(),
                            int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"]))
    return result


def wait_settled(pid, tree, timeout=900.0):
    """Waits until the process (tree) is idle (under 1% of a core over 5 s)
    or, for programs that never go idle, no longer busy (under 10%) with its
    memory steady (RSS within 1 MiB over 15 s); returns the criterion met
    and the share of a core used over the last 5 s."""
    start = time.monotonic()
    samples = []
    while time.monotonic() - start < timeout:
        now = time.monotonic()
        rss = (tree_memory_kib(pid) if tree else memory_kib(pid))[0]
        samples.append((now, tree_cpu_seconds(pid) if tree else cpu_seconds(pid), rss))
        # The latest sample at least 5 s (15 s) old starts each window.
        older = [x for x in samples if now - x[0] >= 5.0]
        if older:
            share = (samples[-1][1] - older[-1][1]) / (now - older[-1][0])
            if share < 0.01:
                return "idle", share
            longer = [i for i, x in enumerate(samples) if now - x[0] >= 15.0]
            if longer and share < 0.1:
                window = samples[longer[-1]:]
                if max(x[2] for x in window) - min(x[2] for x in window) < 1024:
                    return "memory steady", share
        time.sleep(0.5)
    raise RuntimeError("process %d did not settle within %.0f s" % (pid, timeout))


# ---------------------------------------------------------------- processes

def start_xvfb():
    """An X server of its own: the process and its display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


class Launched:
    """A started program whose standard error lines are kept with the
    monotonic time they arrived."""

    def __init__(self, command, env, cwd=None):
        self.lines = []
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.pid = self.proc.pid
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, raw.decode("utf-8", "replace").rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, text, after=None, timeout=PAGE_LINE_TIMEOUT):
        """Time of the first line holding `text` that arrived after `after`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, line in self.lines:
                    if text in line and (after is None or when > after):
                        return when
                if self.proc.poll() is not None:
                    raise RuntimeError("%s ended (status %s) before printing %r:\n%s" % (
                        self.proc.args[0], self.proc.returncode, text,
                        "\n".join(l for _, l in self.lines[-20:])))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise RuntimeError("no %r from %s within %.0f s" % (text, self.proc.args[0], timeout))
                self.cond.wait(min(remaining, 0.5))

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait()
        self.reader.join(5)


def bus_call(destination, method, *args):
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + destination,
                    "/org/mpris/MediaPlayer2", method] + list(args),
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)


def wait_bus_name(name, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             capture_output=True, text=True, timeout=10).stdout
        if "boolean true" in out:
            return
        time.sleep(0.1)
    raise RuntimeError("%s never appeared on the session bus" % name)


def playback_status(player):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2." + player,
                          "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                          "string:org.mpris.MediaPlayer2.Player", "string:PlaybackStatus"],
                         capture_output=True, text=True, timeout=10).stdout
    for word in ("Playing", "Paused", "Stopped"):
        if '"%s"' % word in out:
            return word
    return "?"


def wait_status(player, wanted, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if playback_status(player) == wanted:
            return
        time.sleep(0.05)
    raise RuntimeError("%s did not reach %s" % (player, wanted))


def windows_of(pid, visible_only=True):
    command = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    return [w for w in out.split() if w.strip()]


# ---------------------------------------------------------------- test data

def id3v23(frames, picture=None):
    body = b""
    for frame_id, text in frames:
        data = b"\x00" + text.encode("latin-1")
        body += frame_id.encode("ascii") + struct.pack(">I", len(data)) + b"\x00\x00" + data
    if picture is not None:
        # A front cover: ISO-8859-1, its MIME type, type 3, no description.
        data = b"\x00image/jpeg\x00\x03\x00" + picture
        body += b"APIC" + struct.pack(">I", len(data)) + b"\x00\x00" + data
    size = len(body)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + body


def distinct_jpeg(jpeg, n):
    """The same picture with a comment segment naming n: bytes of its own."""
    comment = ("cover %d" % n).encode("ascii")
    return jpeg[:2] + b"\xff\xfe" + struct.pack(">H", len(comment) + 2) + comment + jpeg[2:]


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + args, check=True)


class Data:
    """Generated once into DIR and kept: 20 library folders of 50 albums of
    50 tracks (50,000 tiny tagged MP3s), one folder of 10,000 tracks, and a
    66-second FLAC of pink noise."""

    VERSION = "1"

    def __init__(self, root):
        self.root = root
        self.library = [os.path.join(root, "library", "location%02d" % i) for i in range(1, 21)]
        self.session_track = os.path.join(self.library[6], "album25", "25 Track 25.mp3")
        self.big = os.path.join(root, "tenthousand")
        self.flac_folder = os.path.join(root, "flac")
        # A little longer than the 60 s measured, so playback is still on
        # when the measurement ends.
        self.flac = os.path.join(self.flac_folder, "Pink Noise 66s.flac")

    def ensure(self):
        marker = os.path.join(self.root, "complete")
        if os.path.exists(marker) and open(marker).read() == self.VERSION:
            self.ensure_flac()
            return
        say("Making the benchmark's music in %s (once) ..." % self.root)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        tiny = os.path.join(self.root, "tiny.mp3")
        ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=0.2", "-ac", "1", "-ar", "22050",
                "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-map_metadata", "-1", tiny])
        audio = open(tiny, "rb").read()
        for index, location in enumerate(self.library, 1):
            for album in range(1, 51):
                folder = os.path.join(location, "album%02d" % album)
                os.makedirs(folder)
                for track in range(1, 51):
                    tag = id3v23([("TIT2", "Track %d" % track), ("TPE1", "Artist %d" % index),
                                  ("TALB", "Album %d-%d" % (index, album)), ("TRCK", "%d/50" % track),
                                  ("TYER", str(1960 + album))])
                    with open(os.path.join(folder, "%02d Track %d.mp3" % (track, track)), "wb") as f:
                        f.write(tag + audio)
        os.makedirs(self.big)
        for track in range(10000):
            album, number = divmod(track, 10)
            tag = id3v23([("TIT2", "Song %d" % track), ("TPE1", "Artist %d" % (album % 97)),
                          ("TALB", "Album %d" % album), ("TRCK", str(number + 1)), ("TCON", "Rock")])
            with open(os.path.join(self.big, "Song %05d.mp3" % track), "wb") as f:
                f.write(tag + audio)
        self.ensure_flac()
        with open(marker, "w") as f:
            f.write(self.VERSION)

    def ensure_flac(self):
        if os.path.exists(self.flac):
            return
        shutil.rmtree(self.flac_folder, ignore_errors=True)
        os.makedirs(self.flac_folder)
        ffmpeg(["-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:duration=66:sample_rate=44100",
                "-ac", "2", "-c:a", "flac", "-metadata", "title=Pink Noise", "-metadata", "artist=Bench",
                "-metadata", "album=Bench", "-f", "flac", self.flac + ".part"])
        os.rename(self.flac + ".part", self.flac)


class Folders:
    """Folders of 3-second 128 kbit/s MP3s (about 72 KB each with a cover),
    made once under DIR and kept: "covers-N" where every file carries a
    300 x 300 JPEG cover of its own, "plain-N" without covers, for N of
    1,000, 10,000 and 50,000. The smaller folders are hard links to the first
    files of the largest, so the set takes the disk of 100,000 files."""

    VERSION = "1"
    LARGEST = 50000

    def __init__(self, root):
        self.root = root

    def path(self, covers, files):
        return os.path.join(self.root, "%s-%d" % ("covers" if covers else "plain", files))

    def ensure(self, sizes):
        marker = os.path.join(self.root, "complete")
        if not (os.path.exists(marker) and open(marker).read() == self.VERSION):
            say("Making the folders to open in %s (once) ..." % self.root)
            shutil.rmtree(self.root, ignore_errors=True)
            os.makedirs(self.root)
            self.make_largest()
            with open(marker, "w") as f:
                f.write(self.VERSION)
        for files in sizes:
            for covers in (True, False):
                self.link(covers, files)

    def make_largest(self):
        audio_file = os.path.join(self.root, "audio.mp3")
        ffmpeg(["-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-ac", "2", "-ar", "44100",
                "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-map_metadata", "-1", audio_file])
        cover_file = os.path.join(self.root, "cover.jpg")
        ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=300x300", "-frames:v", "1", "-q:v", "2", cover_file])
        audio = open(audio_file, "rb").read()
        cover = open(cover_file, "rb").read()
        for covers in (True, False):
            folder = self.path(covers, self.LARGEST)
            os.makedirs(folder)
            for track in range(self.LARGEST):
                album, number = divmod(track, 10)
                frames = [("TIT2", "Song %d" % track), ("TPE1", "Artist %d" % (album % 97)),
                          ("TALB", "Album %d" % album), ("TRCK", str(number + 1)), ("TYER", str(1950 + album % 70))]
                tag = id3v23(frames, picture=distinct_jpeg(cover, track) if covers else None)
                with open(os.path.join(folder, "Song %05d.mp3" % track), "wb") as f:
                    f.write(tag + audio)

    def link(self, covers, files):
        folder = self.path(covers, files)
        if files == self.LARGEST or os.path.isdir(folder):
            return
        source = self.path(covers, self.LARGEST)
        os.makedirs(folder + ".part")
        for track in range(files):
            name = "Song %05d.mp3" % track
            os.link(os.path.join(source, name), os.path.join(folder + ".part", name))
        os.rename(folder + ".part", folder)


# ---------------------------------------------------------------- the runs

class Bench:
    def __init__(self, options):
        self.build = os.path.abspath(options.build_dir)
        self.player = os.path.join(self.build, "src", "orvantis")
        self.baseline = os.path.join(self.build, "bench", "bench_window_baseline")
        self.options = options
        self.data = Data(os.path.abspath(options.data or os.path.join(self.build, "bench-desktop-music")))
        self.home = os.environ["HOME"]
        self.env = dict(os.environ)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env["QT_FORCE_STDERR_LOGGING"] = "1"
        self.env.pop("QT_LOGGING_RULES", None)
        self.xvfb = None

    # The X server of this run.
    def start_display(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def stop_display(self):
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait(10)

    # The player's state: a settings file naming the folders and the last
    # track; stores from an earlier launch are dropped so every round starts
    # alike.
    def write_state(self, folders, last_track=None, waveform=False):
        for sub in (".config/Orvantis", ".local/share/Orvantis", ".cache/Orvantis"):
            shutil.rmtree(os.path.join(self.home, sub), ignore_errors=True)
        config = os.path.join(self.home, ".config", "Orvantis")
        os.makedirs(config)
        lines = ["[General]", "LibraryFolderPaths=" + ", ".join(folders)]
        if last_track:
            lines += ["PlayerLastTrackPath=" + last_track, "PlayerLastPosition=0"]
        lines += ["PlayerShowWaveform=" + ("true" if waveform else "false"), "PlayerUseVadedaRedudWaveform=false"]
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    @contextlib.contextmanager
    def player_with_flac(self):
        """The player with the FLAC restored (paused) from the last session,
        the plain waveform shown, settled."""
        self.write_state([self.data.flac_folder], self.data.flac, waveform=True)
        run = self.launch_player()
        try:
            run.wait_line("Last session restored")
            wait_settled(run.pid, tree=False, timeout=120)
            yield run
        finally:
            run.stop()

    def launch_player(self):
        env = dict(self.env)
        env["QT_LOGGING_RULES"] = "orvantis.app.debug=true"
        return Launched([self.player], env)

    @contextlib.contextmanager
    def strawberry(self, target):
        """Strawberry on a fresh profile with `target` loaded into its
        playlist, window shown, until it answers on the bus."""
        self.reset_peer("strawberry")
        run = Launched([shutil.which("strawberry"), "-l", target], self.env)
        try:
            wait_bus_name("org.mpris.MediaPlayer2.strawberry")
            yield run
        finally:
            run.stop()

    def reset_peer(self, name):
        for sub in (".config/" + name, ".local/share/" + name, ".cache/" + name):
            shutil.rmtree(os.path.join(self.home, sub), ignore_errors=True)

    # (a) Start-up.
    def run_start(self):
        say("== Start-up: 20 library folders, 50,000 tracks; last session in a folder of 50 ==")
        paint, shown, base, ratio_paint, ratio_shown = [], [], [], [], []

        def player_round():
            self.write_state(self.data.library, self.data.session_track)
            run = self.launch_player()
            try:
                painted = run.wait_line("Main window painted")
                restored = run.wait_line("Last session restored")
                repainted = run.wait_line("Main window repainted", after=restored)
            finally:
                run.stop()
            return (painted - run.started) * 1000, (repainted - run.started) * 1000

        def baseline_round():
            run = Launched([self.baseline], self.env)
            try:
                painted = run.wait_line("Main window painted")
            finally:
                run.stop()
            return (painted - run.started) * 1000

        player_round()
        baseline_round()
        for _ in range(self.options.rounds):
            a_paint, a_shown = player_round()
            b = baseline_round()
            paint.append(a_paint)
            shown.append(a_shown)
            base.append(b)
            ratio_paint.append(a_paint / b)
            ratio_shown.append(a_shown / b)
        say("player, first painted window:       " + spread(paint, " ms"))
        say("player, last session's track shown: " + spread(shown, " ms"))
        say("baseline (plain Qt window) painted: " + spread(base, " ms"))
        say("ratio first paint / baseline:       " + spread(ratio_paint, "", 2))
        say("ratio session shown / baseline:     " + spread(ratio_shown, "", 2))
        say()

    # (b) Idle memory.
    def run_memory(self):
        say("== Idle memory: a folder of 10,000 tracks open, its tags read ==")
        results = {"Orvantis": [], "Audacious -H": [], "Strawberry": []}
        notes = []
        strawberry = shutil.which("strawberry")

        def settle_and_measure(run, tree):
            criterion, share = wait_settled(run.pid, tree)
            notes.append("%s: %s, %.1f%% of a core" % (run.proc.args[0].split("/")[-1], criterion, share * 100))
            return tree_memory_kib(run.pid) if tree else memory_kib(run.pid)

        def player():
            self.write_state([self.data.big])
            run = self.launch_player()
            try:
                run.wait_line("Main window painted")
                return settle_and_measure(run, tree=False)
            finally:
                run.stop()

        def audacious():
            self.reset_peer("audacious")
            run = Launched(["audacious", "-H", "-e", self.data.big], self.env)
            try:
                time.sleep(2)
                return settle_and_measure(run, tree=True)
            finally:
                run.stop()

        def strawberry_round():
            with self.strawberry(self.data.big) as run:
                return settle_and_measure(run, tree=True)

        for _ in range(self.options.memory_rounds):
            results["Orvantis"].append(player())
            results["Audacious -H"].append(audacious())
            if strawberry:
                results["Strawberry"].append(strawberry_round())
        for name, values in results.items():
            if not values:
                continue
            say("%-13s PSS %s; RSS %s" % (name, spread([p / 1024 for _, p in values], " MiB"),
                                          spread([r / 1024 for r, _ in values], " MiB")))
        say("measured when: " + "; ".join(notes))
        for peer in ("Audacious -H", "Strawberry"):
            if results[peer]:
                ratios = [a[1] / b[1] for a, b in zip(results["Orvantis"], results[peer])]
                say("ratio Orvantis / %s (PSS, per round): %s" % (peer, spread(ratios, "", 2)))
        say()

    # (c) CPU while playing.
    def run_cpu(self):
        seconds = self.options.play_seconds
        say("== CPU while playing %d s of a FLAC, window visible (Orvantis: plain waveform shown) ==" % seconds)
        strawberry = shutil.which("strawberry")
        player_cpu, peer_cpu, ratios = [], [], []

        def measure(pid, player, tree):
            bus_call("org.mpris.MediaPlayer2." + player, "org.mpris.MediaPlayer2.Player.Play")
            wait_status(player, "Playing")
            before = tree_cpu_seconds(pid) if tree else cpu_seconds(pid)
            time.sleep(seconds)
            after = tree_cpu_seconds(pid) if tree else cpu_seconds(pid)
            if playback_status(player) != "Playing":
                raise RuntimeError("%s stopped playing before the end of the measurement" % player)
            return after - before

        def player_round():
            with self.player_with_flac() as run:
                return measure(run.pid, "orvantis", tree=False)

        def strawberry_round():
            with self.strawberry(self.data.flac) as run:
                wait_settled(run.pid, tree=True, timeout=120)
                return measure(run.pid, "strawberry", tree=True)

        for _ in range(self.options.cpu_rounds):
            a = player_round()
            player_cpu.append(a)
            if strawberry:
                b = strawberry_round()
                peer_cpu.append(b)
                ratios.append(a / b if b > 0 else float("inf"))
        per_minute = 60.0 / seconds
        say("Orvantis CPU per 60 s of music:   " + spread([c * per_minute for c in player_cpu], " s", 2))
        if peer_cpu:
            say("Strawberry CPU per 60 s of music: " + spread([c * per_minute for c in peer_cpu], " s", 2))
            say("ratio Orvantis / Strawberry:      " + spread(ratios, "", 2))
        say()

    # (e) Opening a big folder.
    def run_folders(self):
        sizes = [int(x) for x in self.options.folder_sizes.split(",")]
        folders = Folders(os.path.join(self.data.root, "folders"))
        folders.ensure(sizes)
        pin = ["taskset", "-c", self.options.cores] if self.options.cores else []
        if not (shutil.which("audacious") and shutil.which("audtool")):
            say("Audacious is not installed (Debian audacious, audacious-plugins): its rounds are left out")
        variants = {"both": (True, False), "covers": (True,), "plain": (False,)}[self.options.folder_covers]
        ours_by_size = {}
        for covers in variants:
            for files in sizes:
                folder = folders.path(covers, files)
                say("== Opening a folder of %d MP3s %s; %s ==" % (
                    files, "each with a 300 x 300 cover of its own" if covers else "without covers",
                    "pinned to cores " + self.options.cores if pin else "all cores"))
                ours, theirs = {"wall": [], "cpu": [], "rss": [], "main": [], "stall": []}, {"wall": [], "cpu": [], "rss": []}
                ratios = {"wall": [], "cpu": [], "rss": []}
                for _ in range(self.options.folder_rounds):
                    read_folder(folder)
                    a = self.open_in_player(folder, pin)
                    for key in ours:
                        ours[key].append(a[key])
                    if shutil.which("audacious"):
                        read_folder(folder)
                        b = self.open_in_audacious(folder, files, pin)
                        for key in theirs:
                            theirs[key].append(b[key])
                            ratios[key].append(a[key] / b[key])
                ours_by_size[(covers, files)] = ours["wall"]
                say("Orvantis, launch to every row read and idle: " + spread(ours["wall"], " s", 2))
                say("Orvantis CPU:                                " + spread(ours["cpu"], " s", 2))
                say("Orvantis interface thread CPU:               " + spread(ours["main"], " s", 2))
                say("Orvantis interface's longest wait, reading:  " + spread(ours["stall"], " ms", 0))
                say("Orvantis RSS when idle:                      " + spread(ours["rss"], " MiB", 0))
                if theirs["wall"]:
                    say("Audacious window, launch to list read, idle: " + spread(theirs["wall"], " s", 2))
                    say("Audacious CPU:                               " + spread(theirs["cpu"], " s", 2))
                    say("Audacious RSS when idle:                     " + spread(theirs["rss"], " MiB", 0))
                    say("ratio Orvantis / Audacious, wall (per round): " + spread(ratios["wall"], "", 2))
                    say("ratio Orvantis / Audacious, CPU:              " + spread(ratios["cpu"], "", 2))
                    say("ratio Orvantis / Audacious, RSS:              " + spread(ratios["rss"], "", 2))
                say("load average now: " + open("/proc/loadavg").read().split()[0])
                say()
        for covers in variants:
            small, large = (covers, 10000), (covers, 50000)
            if small in ours_by_size and large in ours_by_size:
                say("Orvantis time for 50,000 / time for 10,000 %s (medians): %.2f" % (
                    "with covers" if covers else "without covers",
                    statistics.median(ours_by_size[large]) / statistics.median(ours_by_size[small])))

    def open_in_player(self, folder, pin):
        """The folder as the last session's: its first file the last track."""
        first = os.path.join(folder, sorted(os.listdir(folder))[0])
        self.write_state([folder], first)
        env = dict(self.env)
        env["QT_LOGGING_RULES"] = "orvantis.app.debug=true"
        run = Launched(pin + [self.player], env)
        try:
            run.wait_line("Tags read:", timeout=1800)
            end, cpu = follow_until_idle(run.pid, lambda: True)
            rss, _ = memory_kib(run.pid)
            main = thread_cpu_seconds(run.pid, run.pid)
            stall = 0.0
            for _, line in run.lines:
                if "Tags read:" in line and "longest wait" in line:
                    stall = float(line.rsplit("longest wait", 1)[1].split()[0])
            return {"wall": end - run.started, "cpu": cpu, "rss": rss / 1024, "main": main, "stall": stall}
        finally:
            run.stop()

    def open_in_audacious(self, folder, files, pin):
        """Audacious with its window, on a fresh profile, adding the folder."""
        self.reset_peer("audacious")
        run = Launched(pin + ["audacious"], self.env)
        try:
            deadline = time.monotonic() + 60
            while subprocess.run(["audtool", "version"], capture_output=True).returncode != 0:
                if time.monotonic() > deadline or run.proc.poll() is not None:
                    raise RuntimeError("Audacious did not answer audtool")
                time.sleep(0.05)
            subprocess.run(["audtool", "playlist-addurl", folder], check=True, capture_output=True)

            def listed():
                out = subprocess.run(["audtool", "playlist-length"], capture_output=True, text=True).stdout
                return out.strip().isdigit() and int(out.strip()) >= files

            end, cpu = follow_until_idle(run.pid, listed)
            rss, _ = memory_kib(run.pid)
            return {"wall": end - run.started, "cpu": cpu, "rss": rss / 1024}
        finally:
            subprocess.run(["audtool", "shutdown"], capture_output=True)
            run.stop()

    # (d) Wake-ups while paused, window hidden.
    def run_wakeups(self):
        seconds = self.options.wake_seconds
        say("== Wake-ups over %d s: paused, window hidden (unmapped, as a minimised window is) ==" % seconds)
        main_rates, base_rates = [], []
        other = {}

        def count(pid):
            before = thread_switches(pid)
            time.sleep(seconds)
            after = thread_switches(pid)
            per_thread = {}
            for tid, (name, switches) in after.items():
                if tid in before:
                    per_thread[(tid, name)] = switches - before[tid][1]
            return per_thread

        def hide(pid):
            for window in windows_of(pid):
                subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)

        def player_round():
            with self.player_with_flac() as run:
                bus_call("org.mpris.MediaPlayer2.orvantis", "org.mpris.MediaPlayer2.Player.Play")
                wait_status("orvantis", "Playing")
                time.sleep(2)
                bus_call("org.mpris.MediaPlayer2.orvantis", "org.mpris.MediaPlayer2.Player.Pause")
                wait_status("orvantis", "Paused")
                hide(run.pid)
                time.sleep(2)
                return count(run.pid), run.pid

        def baseline_round():
            run = Launched([self.baseline], self.env)
            try:
                run.wait_line("Main window painted")
                time.sleep(1)
                hide(run.pid)
                time.sleep(2)
                return count(run.pid), run.pid
            finally:
                run.stop()

        for _ in range(self.options.wake_rounds):
            a, pid = player_round()
            main_rates.append(sum(v for (tid, _), v in a.items() if tid == pid) / seconds)
            by_name = {}
            for (tid, name), v in a.items():
                by_name[name] = by_name.get(name, 0) + v
            for name, v in by_name.items():
                other.setdefault(name, []).append(v / seconds)
            b, pid = baseline_round()
            base_rates.append(sum(v for (tid, _), v in b.items() if tid == pid) / seconds)
        say("Orvantis GUI thread wake-ups:          " + spread(main_rates, " /s", 2))
        say("baseline (plain Qt window) GUI thread: " + spread(base_rates, " /s", 2))
        say("Orvantis per thread (name: wake-ups per second, summed over same-named threads, median):")
        for name, values in sorted(other.items()):
            say("    %-18s %.2f" % (name, statistics.median(values)))
        say()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--only", default="start,memory,cpu,wakeups")
    parser.add_argument("--rounds", type=int, default=7, help="start-up rounds")
    parser.add_argument("--memory-rounds", type=int, default=3)
    parser.add_argument("--cpu-rounds", type=int, default=2)
    parser.add_argument("--play-seconds", type=int, default=60)
    parser.add_argument("--wake-rounds", type=int, default=3)
    parser.add_argument("--wake-seconds", type=int, default=30)
    parser.add_argument("--folder-sizes", default="1000,10000,50000")
    parser.add_argument("--folder-covers", default="both", choices=("both", "covers", "plain"))
    parser.add_argument("--folder-rounds", type=int, default=3)
    parser.add_argument("--cores", help="pin both programs to these cores (taskset -c), e.g. 0,1")
    parser.add_argument("--data", help="where the generated music is kept (default BUILD_DIR/bench-desktop-music)")
    options = parser.parse_args()

    # Ended from outside, the run still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    bench = Bench(options)
    for program in (bench.player, bench.baseline):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build the targets orvantis and bench_window_baseline" % program)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = subprocess.run(["git", "-C", source, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    say("commit %s; %d cores; load average %s" % (commit, os.cpu_count(),
                                                   open("/proc/loadavg").read().split()[0]))
    say("seconds per core for one loop: " + core_speeds())
    steps = options.only.split(",")
    if set(steps) - {"folders"}:
        bench.data.ensure()
    bench.start_display()
    try:
        if "start" in steps:
            bench.run_start()
        if "memory" in steps:
            bench.run_memory()
        if "cpu" in steps:
            bench.run_cpu()
        if "wakeups" in steps:
            bench.run_wakeups()
        if "folders" in steps:
            bench.run_folders()
        say("seconds per core for one loop, at the end: " + core_speeds())
    finally:
        bench.stop_display()


if __name__ == "__main__":
    main()
