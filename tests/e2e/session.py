"""A person's session with the real player, driven over the accessibility bus:
add a library folder, open a folder, play across a join (captured from the
sound server and compared sample by sample), seek, pause, edit a tag (read
back with another reader), mark a favourite, continue into the next folder,
switch the output device while playing, follow a library folder renamed on
disk, quit and come back to the same track and place."""
import array
import os
import subprocess
import sys
import time

import mutagen.flac

from desktop import Atspi, Player, playerctl, quit_by_closing, run_session, wait_until

RATE = 48000
JOIN = 100003  # frames in the first file: the join falls inside an output period


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_library(root, work):
    """Two albums; the first holds two sample-exact cuts of one signal."""
    one, two = os.path.join(root, "Album One"), os.path.join(root, "Album Two")
    os.makedirs(one)
    os.makedirs(two)
    whole = os.path.join(work, "whole.wav")
    ffmpeg("-f", "lavfi", "-i",
           f"aevalsrc=0.25*sin(2*PI*441*t+1)|0.2*sin(2*PI*331*t+2):s={RATE}:d=40",
           "-c:a", "pcm_s16le", whole)
    tags = ["-metadata", "artist=Test Artist", "-metadata", "album=Album One"]
    ffmpeg("-i", whole, "-af", f"atrim=end_sample={JOIN}", *tags,
           "-metadata", "title=First", "-metadata", "track=1", os.path.join(one, "01 First.flac"))
    ffmpeg("-i", whole, "-af", f"atrim=start_sample={JOIN}", *tags,
           "-metadata", "title=Second", "-metadata", "track=2", os.path.join(one, "02 Second.flac"))
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=550:sample_rate={RATE}:duration=60", "-ac", "2",
           "-metadata", "artist=Test Artist", "-metadata", "album=Album Two",
           "-metadata", "title=Third", "-metadata", "track=1", os.path.join(two, "01 Third.flac"))
    ffmpeg("-f", "lavfi", "-i", f"sine=frequency=660:sample_rate={RATE}:duration=30", "-ac", "2",
           "-metadata", "artist=Test Artist", "-metadata", "album=Album Two",
           "-metadata", "title=Fourth", "-metadata", "track=2", os.path.join(two, "02 Fourth.flac"))
    reference = array.array("h")
    with open(whole, "rb") as f:
        data = f.read()
    reference.frombytes(data[data.index(b"data") + 8:])
    return reference


def check_join(capture, reference):
    """The captured stream holds the 100 ms either side of the join exactly as
    the decoded files do: no gap, no slip, no changed sample. (A busy machine
    may drop a period elsewhere; that is reported, not judged here.)"""
    frame = 4  # two 16-bit channels
    heard, wanted = capture.tobytes(), reference.tobytes()
    before = RATE // 10
    first = (JOIN - before) * frame
    anchor = wanted[first:first + 256]
    at = heard.find(anchor)
    while at != -1 and at % frame:
        at = heard.find(anchor, at + 1)
    assert at != -1, "the sound before the join was never heard as it is in the file"
    window = 2 * before * frame
    got, expected = heard[at:at + window], wanted[first:first + window]
    assert len(got) == window, "the capture ends before the join was heard"
    if got != expected:
        differs = next(i for i in range(0, window, frame) if got[i:i + frame] != expected[i:i + frame])
        raise AssertionError(f"the sound differs from the files {differs // frame - before} frames from the join")
    return at // frame + before
def shown_position(player):
    """The playing position in seconds, as the timeline tells a screen reader."""
    sliders = [n for n in player.nodes("slider", "Playback Position") if n.get_maximum_value() > 1.0]
    assert sliders, "no timeline in seconds"
    return sliders[0].get_current_value()


def title():
    return playerctl("metadata", "title")


def record(device, seconds):
    """Frames heard on a sink's monitor over the next seconds."""
    out = subprocess.run(["timeout", str(seconds), "parec", "-d", f"{device}.monitor", "--format=s16le",
                          f"--rate={RATE}", "--channels=2", "--raw"], capture_output=True)
    heard = array.array("h")
    heard.frombytes(out.stdout[:len(out.stdout) // 4 * 4])
    return heard


def loud(samples):
    return sum(1 for v in samples if abs(v) > 1000)


def seek_to(player, fraction):
    position = player.find("slider", "Playback Position")
    position.set_current_value(position.get_minimum_value()
                               + fraction * (position.get_maximum_value() - position.get_minimum_value()))


class Session:
    def __init__(self, options):
        self.options = options
        self.shots = options.shots
        os.makedirs(self.shots, exist_ok=True)
        for old in os.listdir(self.shots):  # only this run's steps are shown
            os.remove(os.path.join(self.shots, old))
        self.work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"orvantis-e2e-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)
        self.library = os.path.join(os.environ["HOME"], "Music", "Library")
        self.reference = make_library(self.library, self.work)
        self.step_number = 0
        self.player = None

    def launch(self):
        self.player = Player(self.options.player, self.shots, os.path.join(self.shots, "player.log"))
        self.player.find("frame", "Orvantis", timeout=30)

    def step(self, name):
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        self.player.screenshot(f"{self.step_number:02d}-{name.replace(' ', '-')}")

    def row(self, name, role="table cell"):
        return self.player.find(role, name)

    def run(self):
        p = self.launch() or self.player

        # A library folder, added through the folder chooser.
        p.press(p.find("push button", "or click here to browse"))
        p.find("text", "Directory:").set_text_contents(self.library)
        p.press(p.find("push button", "Choose"))
        self.row("Album One")
        self.step("library added")

        # Open the first album: its tracks are listed.
        p.click(self.row("Album One"))
        wait_until("the album's tracks", lambda: len([n for n in p.names("list item")
                                                     if ", First," in n or ", Second," in n]) == 2)
        self.step("folder opened")

        # Play across the join while the sound server's monitor is captured.
        capture_path = os.path.join(self.work, "capture.raw")
        with open(capture_path, "wb") as out:
            recorder = subprocess.Popen(["parec", "-d", "orvantis_a.monitor", "--format=s16le",
                                         f"--rate={RATE}", "--channels=2", "--raw", "--latency-msec=20"],
                                        stdout=out)
            time.sleep(0.5)
            first = next(n for n in p.nodes("list item") if ", First," in n.get_name())
            p.click(first, double=True)
            wait_until("playing", lambda: playerctl("status") == "Playing")
            wait_until("the second track", lambda: title() == "Second", timeout=10)
            time.sleep(1.0)
            recorder.terminate()
            recorder.wait()
        self.step("playing across the join")
        capture = array.array("h")
        with open(capture_path, "rb") as f:
            capture.frombytes(f.read())
        join = check_join(capture, self.reference)
        print(f"  the join (captured frame {join}) is sample-exact over 200 ms")

        # Seek with the position slider, as a screen reader sets a value.
        seek_to(p, 0.5)
        length = int(playerctl("metadata", "mpris:length")) / 1e6
        # Playing goes on from the middle.
        wait_until("the seek", lambda: length / 2 - 0.2 < shown_position(p) < length / 2 + 3, timeout=5)
        self.step("seeked")

        # Pause: the sound stops, and every now-playing client is told.
        p.press(p.find("push button", "Pause"))
        p.find("push button", "Play")
        wait_until("paused on the bus", lambda: playerctl("status") == "Paused")
        held = playerctl("position")
        time.sleep(1.0)
        assert playerctl("position") == held, "the position runs on while paused"
        assert loud(record("orvantis_a", 1)) == 0, "sound is heard while paused"
        self.step("paused")

        # Edit the first track's title in the tag editor, typing as a person does.
        p.click(next(n for n in p.nodes("list item") if ", First," in n.get_name()), button=3)
        p.press(p.menu_item("Tag Information…"))
        field = p.find("text", "Title")
        field.grab_focus()
        p.key("ctrl+a")
        p.type("First Edited")
        p.press(p.find("push button", "Save"))
        wait_until("the edited row", lambda: any(", First Edited," in n for n in p.names("list item")),
                   timeout=20)
        first_file = os.path.join(self.library, "Album One", "01 First.flac")
        assert mutagen.flac.FLAC(first_file)["title"] == ["First Edited"], mutagen.flac.FLAC(first_file).tags
        self.step("tag edited")

        # Favourite the playing track.
        favourite = p.find("check box", "Favorite")
        p.press(favourite)
        wait_until("the favourite mark", lambda: favourite.get_state_set().contains(
            Atspi.StateType.CHECKED))
        self.step("favourite")

        # Continue into the next folder after the last track.
        repeat = p.find_starting("check box", "Repeat: ")
        for _ in range(3):
            if repeat.get_description() == "Continue with Next Folder":
                break
            p.press(repeat)
            time.sleep(0.3)
        assert repeat.get_description() == "Continue with Next Folder", repeat.get_description()
        assert repeat.get_name() == "Repeat: Continue with Next Folder", repeat.get_name()
        p.press(p.find("push button", "Play"))
        p.find("push button", "Pause")
        wait_until("playing on the bus", lambda: playerctl("status") == "Playing")
        seek_to(p, 0.97)
        wait_until("the next folder's track", lambda: title() == "Third", timeout=15)
        self.step("next folder")

        # Switch the output device while playing: the sound moves to it.
        p.key("ctrl+comma")
        devices = wait_until("the output menu", lambda: next(
            (n for n in p.nodes("combo box", showing=True) if n.get_description() == "Audio Output"), None))
        p.click(devices)
        p.click(p.find(None, "OrvantisB", timeout=10))
        wait_until("the sound on the other device", lambda: loud(record("orvantis_b", 1)) > RATE // 2,
                   timeout=10)
        assert loud(record("orvantis_a", 1)) == 0, "the first device still plays"
        self.step("output switched")
        p.press(p.find("push button", "Close"))

        # Rename the library folder on disk while playing: everything follows it.
        renamed = self.library + " Renamed"
        os.rename(self.library, renamed)
        wait_until("the renamed library in the tree", lambda: p.nodes("table cell", "Library Renamed"),
                   timeout=30)
        self.step("library renamed")

        # The playing queue followed: the folder's next track plays from its new place.
        seek_to(p, 0.97)
        wait_until("the queue's next track", lambda: title() == "Fourth", timeout=15)
        wait_until("playing on", lambda: playerctl("status") == "Playing")
        assert not p.nodes(None, "Playback Error"), "the next track did not play"
        assert loud(record("orvantis_b", 1)) > RATE // 2, "the next track is not heard"
        self.step("queue followed")

        # Pause at a known place and quit.
        p.press(p.find("push button", "Pause"))
        p.find("push button", "Play")
        quit_title, quit_position = title(), shown_position(p)
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"

        # Back again: the same track at the same place, paused.
        self.launch()
        p = self.player
        wait_until("the last track restored", lambda: title() == quit_title, timeout=15)
        assert playerctl("status") == "Paused", playerctl("status")
        restored = shown_position(p)
        assert abs(restored - quit_position) < 0.5, f"restored at {restored}, quit at {quit_position}"
        self.step("relaunched")

        # The favourite followed the renamed folder too.
        p.press(p.find("check box", "Playlists"))
        p.click(p.find("list item", "Favorites"))
        wait_until("the favourite track listed", lambda: any(", Second," in n for n in p.names("list item")))
        self.step("favourites")
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "failure"))
