"""The tag editors keep the files they were opened for, with the real player
driven over the accessibility bus. In "Continue with Next Folder", while a
folder's last track plays, the track editor (one row), the batch editor (two
rows) and the album editor (the album menu) are opened on that folder (each
with the keyboard on its first field) and an edit is typed; playback moves on
into the next folder, which the window then shows; Save. Only the opened
files change: every other file is compared byte for byte, and the opened
ones are read back with mutagen."""
import hashlib
import os
import subprocess
import sys

from mutagen.id3 import ID3

from desktop import Player, describe, focus, playerctl, quit_by_closing, run_session, wait_until

FOLDERS = ["Alpha", "Beta", "Charlie", "Delta"]
TYPED = "Typed Elsewhere"


def tone(path, frequency, title, album, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:duration={seconds}", "-ac", "2", "-c:a", "libmp3lame",
                    "-b:a", "96k", "-metadata", f"title={title}", "-metadata", "artist=Test Artist",
                    "-metadata", f"album={album}", path], check=True)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def title():
    return playerctl("metadata", "title")


class Session:
    def __init__(self, options):
        self.options = options
        os.makedirs(options.shots, exist_ok=True)
        self.player = None
        self.step_number = 0
        home = os.environ["HOME"]
        self.library = os.path.join(home, "Music", "Library")
        self.files = {}
        # Each folder's last track lasts long enough for a sheet to be opened
        # and typed in; the next folder's first track plays on meanwhile.
        for index, folder in enumerate(FOLDERS):
            os.makedirs(os.path.join(self.library, folder))
            for number, seconds in ((1, 40), (2, 20)):
                name = f"{folder} {number}"
                path = os.path.join(self.library, folder, f"0{number}.mp3")
                tone(path, 300 + 60 * index + 20 * number, name, folder, seconds)
                self.files[name] = path
        config = os.path.join(home, ".config", "Orvantis")
        os.makedirs(config)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={self.library}\nPlayerRepeatMode=nextFolder\n")

    def step(self, name):
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        self.player.screenshot(f"binding-{self.step_number:02d}-{name.replace(' ', '-')}")

    def row(self, name):
        p = self.player
        return wait_until(f"the row of {name}", lambda: next(
            (n for n in p.nodes("list item", showing=True) if f", {name}," in n.get_name()), None), timeout=15)

    def play_last_track_of(self, folder):
        p = self.player
        p.click(p.find("table cell", folder, timeout=15))
        p.click(self.row(f"{folder} 2"), double=True)
        wait_until(f"{folder} 2 playing", lambda: title() == f"{folder} 2" and playerctl("status") == "Playing",
                   timeout=15)

    def open_editor(self, kind, folder):
        p = self.player
        if kind == "album":
            p.click(p.find("push button", "Album Menu"))
            p.press(p.menu_item("Edit Tags"))
            p.find("label", "Album Tag Editor", timeout=15)
            return ["1", "2"], "Artist"
        p.click(self.row(f"{folder} 1"))
        if kind == "batch":
            subprocess.run(["xdotool", "keydown", "ctrl"], check=True)
            try:
                p.click(self.row(f"{folder} 2"))
            finally:
                subprocess.run(["xdotool", "keyup", "ctrl"], check=True)
            p.click(self.row(f"{folder} 2"), button=3)
            p.press(p.menu_item("Tag Information…"))
            p.find("label", "Batch Edit (2 Tracks)", timeout=15)
            return ["1", "2"], "Artist"
        p.click(self.row(f"{folder} 1"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        return ["1"], "Title"

    def location_shown(self):
        return [n.get_name() for n in self.player.nodes("label", showing=True) if n.get_description() == "Location"]

    def edit_while_playback_moves_on(self, kind, folder, following):
        p = self.player
        self.play_last_track_of(folder)
        numbers, field_name = self.open_editor(kind, folder)
        opened = [f"{folder} {n}" for n in numbers]
        # The sheet opens with the keyboard on its first field.
        first = {"track": "Title", "batch": "Artist", "album": "Album"}[kind]
        wait_until(f"the keyboard on the {first} field", lambda: describe(focus.node) == f"text '{first}'")
        field = p.find("text", field_name)
        wait_until("the fields filled", lambda: field.get_text(0, -1) != "", timeout=15)
        field.grab_focus()
        p.key("ctrl+a")
        p.type(TYPED)
        wait_until("the typed text", lambda: field.get_text(0, -1) == TYPED)
        location = self.location_shown()
        if kind == "track":
            assert location == [self.files[opened[0]]], location
        assert title() == f"{folder} 2", f"playback moved on before the sheet was ready ({title()})"
        before = {name: digest(path) for name, path in self.files.items()}
        self.step(f"{kind} editor open on {folder}")

        # Playback moves on into the next folder, which the window shows.
        wait_until(f"{following} playing", lambda: title() == f"{following} 1", timeout=30)
        self.row(f"{following} 2")
        assert field.get_text(0, -1) == TYPED
        assert self.location_shown() == location, self.location_shown()
        self.step(f"{kind} editor after playback moved to {following}")

        p.press(p.find("push button", "Save"))
        wait_until("the sheet closed", lambda: not p.nodes("push button", "Save", showing=True), timeout=20)
        self.step(f"{kind} editor saved")
        for name, path in self.files.items():
            if name in opened:
                tags = ID3(path)
                frame = "TIT2" if kind == "track" else "TPE1"
                assert tags[frame].text == [TYPED], f"{name}: {tags.pprint()}"
            else:
                assert digest(path) == before[name], f"{name} was written, though the sheet was not opened on it"

    def run(self):
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "binding-player.log"))
        p.find("frame", "Orvantis", timeout=30)
        repeat = wait_until("the Repeat button", lambda: next(
            (n for n in p.nodes("check box") if n.get_name().startswith("Repeat")), None))
        mode = repeat.get_name() + " " + repeat.get_description()
        assert "Continue with Next Folder" in mode, mode

        self.edit_while_playback_moves_on("track", "Alpha", "Beta")
        self.edit_while_playback_moves_on("batch", "Beta", "Charlie")
        self.edit_while_playback_moves_on("album", "Charlie", "Delta")
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "binding-failure"))
