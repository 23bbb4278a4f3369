"""What a new user meets with a real pointer on an X server, where only the
window system shows it: the album cover's veil goes once an item of the
album menu, opened with a secondary click, is chosen and the pointer has
moved on (a popup menu takes the pointer's enter and leave events while it
is open)."""
import os
import subprocess
import sys
import time

from desktop import Atspi, Player, quit_by_closing, run_session, wait_until

RED = (200, 40, 40)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_album(folder, work):
    """Two tracks with a red cover in their tags."""
    os.makedirs(folder)
    cover = os.path.join(work, "cover.png")
    ffmpeg("-f", "lavfi", "-i", "color=c=0x%02X%02X%02X:s=300x300" % RED, "-frames:v", "1", cover)
    for number, title in ((1, "Dawn"), (2, "Dusk")):
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={440 * number}:sample_rate=48000:duration=20",
               "-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic",
               "-ac", "2", "-metadata", "artist=Test Artist", "-metadata", "album=Red Album",
               "-metadata", f"title={title}", "-metadata", f"track={number}",
               os.path.join(folder, f"0{number} {title}.flac"))


def pixel(x, y):
    """The colour of one pixel of the screen."""
    out = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", "1x1",
                          "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True)
    return tuple(out.stdout[:3])


def near(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def centre(node):
    rect = node.get_extents(Atspi.CoordType.SCREEN)
    return rect.x + rect.width // 2, rect.y + rect.height // 2


def move_to(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)


class Session:
    def __init__(self, options):
        self.options = options
        self.player = None
        os.makedirs(options.shots, exist_ok=True)
        for old in os.listdir(options.shots):  # only this run's steps are shown
            os.remove(os.path.join(options.shots, old))
        self.work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"orvantis-e2e-interface-{os.getpid()}")
        os.makedirs(self.work, exist_ok=True)

    def run(self):
        library = os.path.join(os.environ["HOME"], "Music", "Library")
        make_album(os.path.join(library, "Red Album"), self.work)
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "player.log"))
        p.find("frame", "Orvantis", timeout=30)
        p.press(p.find("push button", "or click here to browse"))
        p.find("text", "Directory:").set_text_contents(library)
        p.press(p.find("push button", "Choose"))
        p.click(p.find("table cell", "Red Album"))
        wait_until("the album's tracks", lambda: len([n for n in p.names("list item")
                                                     if ", Dawn," in n or ", Dusk," in n]) == 2)

        cover = p.find("push button", "Album Menu")
        rect = cover.get_extents(Atspi.CoordType.SCREEN)
        # A corner of the square, away from the ellipsis drawn on the veil.
        probe = (rect.x + rect.width - 6, rect.y + rect.height - 6)
        wait_until("the cover drawn", lambda: near(pixel(*probe), RED))

        move_to(*centre(cover))
        wait_until("the veil under the pointer", lambda: not near(pixel(*probe), RED))
        veiled = pixel(*probe)
        p.screenshot("01-veil")

        subprocess.run(["xdotool", "click", "3"], check=True)
        item = p.menu_item("Play Album")
        move_to(*centre(item))
        subprocess.run(["xdotool", "click", "1"], check=True)
        wait_until("the album playing", lambda: any(n.get_state_set().contains(Atspi.StateType.SHOWING)
                                                    for n in p.nodes("push button", "Pause")))

        # The pointer moves on, over the track rows.
        rows = [n for n in p.nodes("list item") if ", Dusk," in n.get_name()]
        move_to(*centre(rows[0]))
        time.sleep(0.3)
        move_to(*(c + 5 for c in centre(rows[0])))
        try:
            wait_until("the veil gone", lambda: near(pixel(*probe), RED), timeout=3)
        finally:
            p.screenshot("02-after-the-menu")
        print(f"cover {RED}, veiled {veiled}, after the menu {pixel(*probe)}", flush=True)
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "interface-failure"))
