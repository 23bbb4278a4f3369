"""Tag texts edited in the real player driven over the accessibility bus.

Texts longer than the lists show. The track editor on a FLAC file whose artist runs to
2,500 characters: End, "Z", Save leaves the whole artist and the "Z". The
album editor on three files whose 1,200-character albums differ only after
the part the lists show: the album field shows no shared value, and an edit
of the artist leaves each album as it was. On three files sharing such an
album: End, " X", Save gives each the whole album and " X". An artist too
long to edit (40,000 characters) is shown cut in a read-only field, named in
a note, and stays whole when the title is saved.

A FLAC file with two comment blocks, the second holding other values of its
artist and album: after a save of the title alone, the list, the editor and
mutagen show the artist and album of the first block, as before the save.

An MP3 whose ID3v2.3 extended header gives a size of 2 (the frames follow
its six bytes, as other readers take them): the list shows its title, and a
save of the title through the track editor keeps every other frame.

Files are read back with mutagen."""
import os
import struct
import subprocess
import sys

import mutagen.flac
import mutagen.id3

from desktop import Player, quit_by_closing, run_session, wait_until


def words(length):
    text = ""
    while len(text) < length:
        text += "word "
    return text[:length]


LONG_ARTIST = words(2497) + "END"
HUGE_ARTIST = words(40000)
ALBUM = words(1200)


def differing(n):
    return ALBUM[:1100] + str(n) + ALBUM[1101:]


def make(path, title, artist, album):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                    "-ac", "2", path], check=True)
    audio = mutagen.flac.FLAC(path)
    audio.delete()
    audio["TITLE"], audio["ARTIST"], audio["ALBUM"] = [title], [artist], [album]
    audio.save()
    return path


def comments(vendor, entries):
    payload = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for entry in entries:
        payload += struct.pack("<I", len(entry)) + entry
    return payload


def two_comment_blocks(path):
    """The FLAC file with its comment blocks replaced by two."""
    make(path, "Old Title", "Art", "Alb")
    with open(path, "rb") as f:
        data = f.read()
    at, blocks = 4, []
    while True:
        head, length = data[at], int.from_bytes(data[at + 1:at + 4], "big")
        if head & 0x7F != 4:
            blocks.append((head & 0x7F, data[at + 4:at + 4 + length]))
        at += 4 + length
        if head & 0x80:
            break
    blocks[1:1] = [(4, comments(b"first", [b"TITLE=Old Title", b"ARTIST=Art", b"ALBUM=Alb"])),
                   (4, comments(b"second", [b"ARTIST=Art B", b"ALBUM=Second Album"]))]
    out = b"fLaC"
    for i, (kind, payload) in enumerate(blocks):
        out += bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(payload).to_bytes(3, "big") + payload
    with open(path, "wb") as f:
        f.write(out + data[at:])
    return path


def odd_extended_header(path):
    """An MP3 whose v2.3 tag has an extended header of size 2, then frames of every kind."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                    "-write_id3v2", "0", path], check=True)
    tag = mutagen.id3.ID3()
    tag.add(mutagen.id3.TIT2(encoding=3, text=["Odd Header"]))
    tag.add(mutagen.id3.TPE1(encoding=3, text=["Odd Artist"]))
    tag.add(mutagen.id3.TALB(encoding=3, text=["Odd Album"]))
    tag.add(mutagen.id3.COMM(encoding=3, lang="eng", desc="", text=["kept comment"]))
    tag.add(mutagen.id3.USLT(encoding=3, lang="eng", desc="", text="kept lyrics"))
    tag.add(mutagen.id3.APIC(encoding=0, mime="image/png", type=3, desc="",
                             data=b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 2))
    tag.add(mutagen.id3.PRIV(owner="com.example", data=b"\x00\x01" * 100))
    tag.add(mutagen.id3.TXXX(encoding=3, desc="KEY", text=["value"]))
    tag.save(path, v2_version=3, padding=lambda info: 256)
    with open(path, "rb") as f:
        data = f.read()
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    body = struct.pack(">I", 2) + b"\x00\x00" + data[10:10 + size]
    grown = len(body)
    header = b"ID3\x03\x00\x40" + bytes([(grown >> 21) & 0x7F, (grown >> 14) & 0x7F, (grown >> 7) & 0x7F, grown & 0x7F])
    with open(path, "wb") as f:
        f.write(header + body + data[10 + size:])
    return path


def id3_frames(path):
    """Every frame but the title, as mutagen reads it in v2.3 form."""
    tags = mutagen.id3.ID3(path, v2_version=3)
    return sorted(repr(frame) for frame in tags.values() if frame.FrameID != "TIT2")


class Session:
    def __init__(self, options):
        self.options = options
        os.makedirs(options.shots, exist_ok=True)
        self.library = os.path.join(os.environ["HOME"], "Music", "Long")
        for folder in ("Track", "Differ", "Same", "Blocks", "Huge", "Extended"):
            os.makedirs(os.path.join(self.library, folder))
        self.track = make(os.path.join(self.library, "Track", "01.flac"), "Long One", LONG_ARTIST, "Short")
        self.differ = [make(os.path.join(self.library, "Differ", f"0{n}.flac"), f"Differ {n}", "Artist", differing(n))
                       for n in (1, 2, 3)]
        self.same = [make(os.path.join(self.library, "Same", f"0{n}.flac"), f"Same {n}", "Artist", ALBUM)
                     for n in (1, 2, 3)]
        self.huge = make(os.path.join(self.library, "Huge", "01.flac"), "Huge One", HUGE_ARTIST, "Short")
        self.blocks = two_comment_blocks(os.path.join(self.library, "Blocks", "01.flac"))
        self.extended = odd_extended_header(os.path.join(self.library, "Extended", "01.mp3"))
        self.player = None
        self.step_number = 0

    def step(self, name):
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        self.player.screenshot(f"texts-{self.step_number:02d}-{name.replace(' ', '-')}")

    def row(self, title):
        return wait_until(f"the row of {title}", lambda: next(
            (n for n in self.player.nodes("list item") if f", {title}," in n.get_name()), None), timeout=15)

    def open_folder(self, folder, title):
        p = self.player
        p.click(p.find("table cell", folder, timeout=15))
        self.row(title)

    def saved(self):
        p = self.player
        p.press(p.find("push button", "Save"))
        wait_until("the sheet closed", lambda: not p.nodes("push button", "Save", showing=True), timeout=20)

    def album_editor(self):
        p = self.player
        p.click(p.find("push button", "Album Menu"))
        p.press(p.menu_item("Edit Tags"))
        p.find("label", "Album Tag Editor", timeout=15)

    def field(self, name, filled=True):
        field = self.player.find("text", name)
        if filled:
            wait_until(f"the {name} field filled", lambda: field.get_text(0, -1) != "", timeout=15)
        return field

    def type_at_end(self, field, text):
        field.grab_focus()
        self.player.key("End")
        self.player.type(text)

    def run(self):
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "texts-player.log"))
        p.find("frame", "Orvantis", timeout=30)
        p.press(p.find("push button", "or click here to browse"))
        p.find("text", "Directory:").set_text_contents(self.library)
        p.press(p.find("push button", "Choose"))

        # The track editor edits the whole artist.
        self.open_folder("Track", "Long One")
        p.click(self.row("Long One"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        artist = self.field("Artist")
        assert artist.get_text(0, -1) == LONG_ARTIST, len(artist.get_text(0, -1))
        self.type_at_end(artist, "Z")
        wait_until("the typed Z", lambda: artist.get_text(0, -1) == LONG_ARTIST + "Z")
        self.step("track editor typed")
        self.saved()
        self.step("track editor saved")
        tags = mutagen.flac.FLAC(self.track)
        assert tags["artist"] == [LONG_ARTIST + "Z"], [len(v) for v in tags["artist"]]
        assert tags["title"] == ["Long One"] and tags["album"] == ["Short"], tags.tags

        # Albums differing after the shown part are no shared value; an edit
        # of another field leaves them.
        self.open_folder("Differ", "Differ 3")
        self.album_editor()
        artist = self.field("Artist")
        assert self.field("Album", filled=False).get_text(0, -1) == ""
        self.type_at_end(artist, " X")
        wait_until("the typed X", lambda: artist.get_text(0, -1) == "Artist X")
        self.step("album editor on differing albums")
        self.saved()
        self.step("album editor on differing albums saved")
        for n, path in zip((1, 2, 3), self.differ):
            tags = mutagen.flac.FLAC(path)
            assert tags["album"] == [differing(n)], (path, [len(v) for v in tags["album"]])
            assert tags["artist"] == ["Artist X"], tags["artist"]

        # A shared long album is edited whole.
        self.open_folder("Same", "Same 3")
        self.album_editor()
        album = self.field("Album")
        assert album.get_text(0, -1) == ALBUM, len(album.get_text(0, -1))
        self.type_at_end(album, " X")
        wait_until("the typed X", lambda: album.get_text(0, -1) == ALBUM + " X")
        self.step("album editor on a shared album")
        self.saved()
        self.step("album editor on a shared album saved")
        for path in self.same:
            tags = mutagen.flac.FLAC(path)
            assert tags["album"] == [ALBUM + " X"], (path, [len(v) for v in tags["album"]])
            assert tags["artist"] == ["Artist"], tags["artist"]
        # A text too long to edit cannot be changed and stays whole.
        self.open_folder("Huge", "Huge One")
        p.click(self.row("Huge One"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        artist = self.field("Artist")
        shown = artist.get_text(0, -1)
        assert len(shown) == 1000 and shown.endswith("…"), len(shown)
        p.find_starting("label", "Artist is too long to edit here")
        # Keys typed into it change nothing (seen once the title typed after them shows).
        self.type_at_end(artist, "Z")
        title = self.field("Title")
        title.grab_focus()
        p.key("ctrl+a")
        p.type("Huge Two")
        wait_until("the typed title", lambda: title.get_text(0, -1) == "Huge Two")
        assert artist.get_text(0, -1) == shown
        self.step("too long to edit")
        self.saved()
        tags = mutagen.flac.FLAC(self.huge)
        assert tags["artist"] == [HUGE_ARTIST] and tags["title"] == ["Huge Two"], [len(v) for v in tags["artist"]]

        # Two comment blocks: a save of the title leaves what the others show.
        self.open_folder("Blocks", "Old Title")
        before = self.row("Old Title").get_name()
        assert "Art" in before and "Art B" not in before and "Second Album" not in before, before
        p.click(self.row("Old Title"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        title = self.field("Title")
        assert self.field("Artist").get_text(0, -1) == "Art"
        assert self.field("Album").get_text(0, -1) == "Alb"
        title.grab_focus()
        p.key("ctrl+a")
        p.type("New Title")
        wait_until("the typed title", lambda: title.get_text(0, -1) == "New Title")
        self.step("two comment blocks typed")
        self.saved()
        after = self.row("New Title").get_name()
        self.step("two comment blocks saved")
        assert after.replace("New Title", "Old Title") == before, (before, after)
        tags = mutagen.flac.FLAC(self.blocks)
        assert (tags["title"], tags["artist"], tags["album"]) == (["New Title"], ["Art"], ["Alb"]), tags.tags
        # Opened again, the editor shows what the file holds now.
        p.click(self.row("New Title"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        assert self.field("Artist").get_text(0, -1) == "Art"
        assert self.field("Album").get_text(0, -1) == "Alb"
        self.step("two comment blocks opened again")
        p.press(p.find("push button", "Close"))
        wait_until("the sheet closed", lambda: not p.nodes("push button", "Save", showing=True), timeout=20)

        # An extended header of an odd size: read, and saved without a loss.
        kept = id3_frames(self.extended)
        assert len(kept) == 7, kept
        self.open_folder("Extended", "Odd Header")
        p.click(self.row("Odd Header"), button=3)
        p.press(p.menu_item("Tag Information…"))
        p.find("label", "Track Information", timeout=15)
        assert self.field("Artist").get_text(0, -1) == "Odd Artist"
        title = self.field("Title")
        title.grab_focus()
        p.key("ctrl+a")
        p.type("Odd Saved")
        wait_until("the typed title", lambda: title.get_text(0, -1) == "Odd Saved")
        self.step("odd extended header typed")
        self.saved()
        self.row("Odd Saved")
        self.step("odd extended header saved")
        assert str(mutagen.id3.ID3(self.extended)["TIT2"]) == "Odd Saved"
        after = id3_frames(self.extended)
        assert after == kept, (kept, after)
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "texts-failure"))
