"""Batch tag editing with the real player, driven over the accessibility bus:
two tracks of a folder are selected with the pointer, the context menu of one
of them opens "Tag Information…" on both ("Batch Edit"), a new artist is
typed and saved. Read back with mutagen: both files carry the new artist and
everything else they held (several values of a field, an ID3v2.4 date, an
artist photo); the track left out of the selection is untouched."""
import hashlib
import os
import subprocess
import sys

import mutagen.flac
from mutagen.id3 import APIC, ID3, TALB, TDRC, TIT2, TPE1

from desktop import Player, quit_by_closing, run_session, wait_until


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_album(folder):
    os.makedirs(folder)
    one, two, three = (os.path.join(folder, name) for name in ("01 One.flac", "02 Two.mp3", "03 Three.flac"))
    for path, seconds in ((one, 3), (two, 3), (three, 3)):
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}", "-ac", "2", path)
    for path, title, artist in ((one, "One", "First Artist"), (three, "Three", "Third Artist")):
        audio = mutagen.flac.FLAC(path)
        audio.delete()
        audio["TITLE"], audio["ARTIST"], audio["ALBUM"] = [title], [artist], ["Shared"]
        audio["GENRE"] = ["Jazz", "Blues"]
        audio.save()
    tags = ID3()
    tags.add(TIT2(encoding=3, text=["Two"]))
    tags.add(TPE1(encoding=3, text=["Second Artist"]))
    tags.add(TALB(encoding=3, text=["Shared"]))
    tags.add(TDRC(encoding=3, text=["2004-05-06T07:08"]))
    tags.add(APIC(encoding=3, mime="image/png", type=8, desc="artist", data=b"\x89PNG\r\n\x1a\nphoto"))
    tags.save(two, v2_version=4)
    return one, two, three


class Session:
    def __init__(self, options):
        self.options = options
        os.makedirs(options.shots, exist_ok=True)
        self.library = os.path.join(os.environ["HOME"], "Music", "Tagged")
        self.files = make_album(os.path.join(self.library, "Album"))
        self.player = None
        self.step_number = 0

    def step(self, name):
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        self.player.screenshot(f"batch-{self.step_number:02d}-{name.replace(' ', '-')}")

    def row(self, title):
        return wait_until(f"the row of {title}", lambda: next(
            (n for n in self.player.nodes("list item") if f", {title}," in n.get_name()), None))

    def run(self):
        one, two, three = self.files
        untouched = digest(three)
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "batch-player.log"))
        p.find("frame", "Orvantis", timeout=30)

        p.press(p.find("push button", "or click here to browse"))
        p.find("text", "Directory:").set_text_contents(self.library)
        p.press(p.find("push button", "Choose"))
        p.click(p.find("table cell", "Album"))
        self.row("Three")
        self.step("folder opened")

        # Two rows selected with the pointer, the second with Ctrl held.
        p.click(self.row("One"))
        subprocess.run(["xdotool", "keydown", "ctrl"], check=True)
        try:
            p.click(self.row("Two"))
        finally:
            subprocess.run(["xdotool", "keyup", "ctrl"], check=True)
        # The context menu of a selected row keeps the selection.
        p.click(self.row("Two"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Batch Edit (2 Tracks)", timeout=15)
        self.step("batch editor")

        field = p.find("text", "Artist")
        field.grab_focus()
        p.key("ctrl+a")
        p.type("Both Artists")
        p.press(p.find("push button", "Save"))
        wait_until("the edited rows", lambda: len([n for n in p.names("list item") if ", Both Artists," in n]) == 2,
                   timeout=20)
        self.step("saved")

        flac = mutagen.flac.FLAC(one)
        assert flac["artist"] == ["Both Artists"], flac.tags
        assert flac["title"] == ["One"] and flac["album"] == ["Shared"], flac.tags
        assert flac["genre"] == ["Jazz", "Blues"], flac.tags
        mp3 = ID3(two)
        assert mp3.version[:2] == (2, 3), mp3.version
        assert mp3["TPE1"].text == ["Both Artists"], mp3.pprint()
        assert mp3["TIT2"].text == ["Two"] and mp3["TALB"].text == ["Shared"], mp3.pprint()
        assert str(mp3["TDRC"].text[0]).startswith("2004-05-06 07:08"), mp3.pprint()
        assert [(int(p.type), p.data) for p in mp3.getall("APIC")] == [(8, b"\x89PNG\r\n\x1a\nphoto")], mp3.pprint()
        assert digest(three) == untouched, "a track outside the selection was written"
        assert any(", Third Artist, Three," in n for n in p.names("list item"))
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "batch-failure"))
