#!/usr/bin/python3
"""The whole player on a slow disk: every read at the start of a file of the
opened folder waits DELAY ms (LD_PRELOAD of bench/slow_first_reads.c), as a
spun-down disk or a sleeping share makes it. The folder is opened and its
last track double-clicked at once; until every row shows its tags and the
track plays, the interface (an accessibility query of the window) and the
media-player service (a property read) are asked again and again, and each
answer is timed. Rounds alternate A (no delay) and B (DELAY) on the same
files. Per round: answers (median, slowest), seconds until every row is
tagged and until the track plays, rows left untagged, files refused.

Run it through bench/run_slow_reads.sh, which builds the player and the
library, and provides the X server, the buses and the sound server.

Usage: slow_reads.py --player BIN --shim SO --shots DIR [--rounds N]
                     [--delay-ms MS] [--files N] [--min-seconds S]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Player, playerctl, quit_by_closing, wait_until, walk  # noqa: E402
from hostile import Probe  # noqa: E402

ARTIST = "Bench Artist"


def say(text=""):
    print(text, flush=True)


def spread(values, unit="", digits=1):
    if not values:
        return "none"
    fmt = "{:.%df}" % digits
    return "%s%s (%s-%s)" % (fmt.format(statistics.median(values)), unit, fmt.format(min(values)),
                             fmt.format(max(values)))


def make_album(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(1, count + 1):
        extension = "mp3" if i % 2 else "flac"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"sine=frequency={300 + 40 * i}:sample_rate=44100:duration=20", "-ac", "2",
                        "-metadata", f"title=Song {i:02d}", "-metadata", f"artist={ARTIST}",
                        "-metadata", "album=Slow Album", "-metadata", f"track={i}",
                        os.path.join(folder, f"{i:02d} Track.{extension}")], check=True)


def tagged(name):
    # "N, Bench Artist, Song NN, 0:20"; an untagged row has no artist and 0:00.
    return f", {ARTIST}, Song " in name and not name.endswith(", 0:00")


def one_round(options, delay_ms, label, round_number):
    home = os.environ["HOME"]
    for state in (os.path.join(home, ".config", "Orvantis"), os.path.join(home, ".local", "share", "Orvantis")):
        shutil.rmtree(state, ignore_errors=True)
    config = os.path.join(home, ".config", "Orvantis")
    os.makedirs(config)
    with open(os.path.join(config, "Orvantis.conf"), "w") as f:
        f.write(f"[General]\nLibraryFolderPaths={options.library}\n")
    log = os.path.join(options.shots, f"reads-{label}{round_number}.log")
    if os.path.exists(log):
        os.remove(log)
    env = {"LD_PRELOAD": options.shim, "SLOW_READS_MARKER": os.path.join(options.library, "Album") + "/",
           "SLOW_READS_DELAY_MS": str(delay_ms), "SLOW_READS_LOG": log}
    p = Player(options.player, options.shots, os.path.join(options.shots, f"player-{label}{round_number}.log"),
               env=env)
    try:
        p.find("frame", "Orvantis", timeout=30)
        probe = Probe(p)
        p.click(p.find("table cell", "Album", timeout=30))
        start = time.monotonic()
        rows = wait_until("the folder's rows", lambda: [n for n in p.nodes("list item") if ", " in n.get_name()]
                          if len(p.nodes("list item")) >= options.files else None, timeout=30)
        p.click(rows[-1], double=True)
        answers = []
        tagged_at = playing_at = None
        untagged = options.files
        refused = []
        last_look = 0.0
        deadline = start + 60 + delay_ms / 1000 * (options.files / 2 + 4)
        slow = []
        while time.monotonic() < deadline and (tagged_at is None or playing_at is None
                                                or time.monotonic() - start < options.min_seconds):
            for kind, ask in (("service", probe.mpris), ("window", probe.atspi)):
                asked = time.monotonic() - start
                answers.append(ask())
                if answers[-1] > 0.05:
                    slow.append(f"{kind} {answers[-1] * 1000:.0f} ms at {asked:.1f} s")
            now = time.monotonic()
            if now - last_look > 1.0:
                last_look = now
                names = [n.get_name() for n in p.nodes("list item")]
                untagged = sum(1 for n in names if not tagged(n))
                if tagged_at is None and untagged == 0 and len(names) >= options.files:
                    tagged_at = now - start
                if playing_at is None and playerctl("status") == "Playing":
                    playing_at = now - start
                for alert in p.nodes("alert", showing=True):
                    refused.append(" ".join(n.get_name() for n in walk(alert)))
                if refused:
                    break
            time.sleep(0.05)
        p.screenshot(f"slow-{label}{round_number}")
        reads = sum(1 for _ in open(log)) if os.path.exists(log) else 0
        ms = [a * 1000 for a in answers]
        p95 = statistics.quantiles(ms, n=20)[-1] if len(ms) > 1 else ms[0]
        say(f"  {label}{round_number} delay {delay_ms} ms: {len(ms)} answers, median {statistics.median(ms):.1f} ms,"
            f" 95th percentile {p95:.1f} ms, slowest {max(ms):.1f} ms, over 100 ms {sum(1 for v in ms if v > 100)};"
            f" rows tagged after {tagged_at and round(tagged_at, 1)} s,"
            f" playing after {playing_at and round(playing_at, 1)} s; untagged {untagged}, refused {len(refused)};"
            f" delayed reads {reads}")
        if slow:
            say(f"    answers over 50 ms: {', '.join(slow)}")
        for text in refused:
            say(f"    alert: {text}")
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"
        return {"median": statistics.median(ms), "p95": p95, "slowest": max(ms),
                "over100": sum(1 for v in ms if v > 100), "answers": len(ms), "tagged": tagged_at, "playing": playing_at,
                "untagged": untagged, "refused": len(refused), "reads": reads}
    finally:
        p.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=10000)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--min-seconds", type=float, default=10.0,
                        help="asks for at least this long in every round, delayed or not")
    options = parser.parse_args()
    os.makedirs(options.shots, exist_ok=True)
    options.library = os.path.join(os.environ["HOME"], "Music")
    make_album(os.path.join(options.library, "Album"), options.files)
    say(f"{options.files} files (MP3 and FLAC, 20 s), {options.rounds} rounds, A: no delay, "
        f"B: each read at a file's start waits {options.delay_ms} ms")
    results = {"A": [], "B": []}
    for r in range(1, options.rounds + 1):
        results["A"].append(one_round(options, 0, "A", r))
        results["B"].append(one_round(options, options.delay_ms, "B", r))
    for label in ("A", "B"):
        rs = results[label]
        say(f"{label}: answer median {spread([x['median'] for x in rs], ' ms')},"
            f" 95th percentile {spread([x['p95'] for x in rs], ' ms')},"
            f" slowest answer {spread([x['slowest'] for x in rs], ' ms')},"
            f" answers over 100 ms {sum(x['over100'] for x in rs)} of {sum(x['answers'] for x in rs)},"
            f" all rows tagged after {spread([x['tagged'] for x in rs if x['tagged'] is not None], ' s')},"
            f" playing after {spread([x['playing'] for x in rs if x['playing'] is not None], ' s')},"
            f" untagged {sum(x['untagged'] for x in rs)}, refused {sum(x['refused'] for x in rs)}")
    ok = all(x["untagged"] == 0 and x["refused"] == 0 and x["playing"] is not None
             for rs in results.values() for x in rs)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
