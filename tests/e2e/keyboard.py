"""The real player from the keyboard alone, as a screen reader follows it:
keys go through the X server (xdotool), what has the focus and what each
control is called is read over the accessibility bus. One table of steps;
each names what it does and checks what a person would notice."""
import os
import subprocess
import sys

from desktop import Atspi, Player, describe, focus, playerctl, run_session, run_steps, wait_until

TITLES = ["One", "Two", "Three", "Four"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_album(folder):
    """Four short tones without a cover, so the cover squares show their placeholder."""
    os.makedirs(folder)
    for number, title in enumerate(TITLES, 1):
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={300 + 100 * number}:sample_rate=48000:duration=30",
               "-ac", "2", "-metadata", "artist=Test Artist", "-metadata", "album=Keys Album",
               "-metadata", f"title={title}", "-metadata", f"track={number}",
               os.path.join(folder, f"0{number} {title}.flac"))


def state_of(node, state):
    return node.get_state_set().contains(state)


def focused():
    """The role and name of what holds the keyboard focus now."""
    node = focus.node
    if node is None:
        return None
    try:
        return node.get_role_name(), node.get_name()
    except Exception:
        return None


class Session:
    def __init__(self, options):
        self.options = options
        self.player = None
        os.makedirs(options.shots, exist_ok=True)
        for old in os.listdir(options.shots):  # only this run's steps are shown
            os.remove(os.path.join(options.shots, old))
        self.library = os.path.join(os.environ["HOME"], "Music", "Library")

    # --- the steps ---

    def tab_through(self, p):
        """From the folder list, Tab visits every stop once, in order, and comes back."""
        p.click(p.find("table cell", "Keys Album"))
        wait_until("the album's rows", lambda: len(self.rows(p)) == len(TITLES))
        tree = [("tree", "Folders"), ("table cell", "Keys Album")]
        wait_until("the folder list with the focus", lambda: focused() in tree)
        stops = [focused()]
        for _ in range(30):
            before = focus.node
            p.key("Tab")
            wait_until("the focus to move", lambda: focus.node is not None and focus.node != before, timeout=3)
            stops.append(focused())
            if stops[-1] in tree:
                break
        print("  focus stops: " + " > ".join(f"{r} '{n}'" for r, n in stops), flush=True)
        # A list is announced by its name, or by its current row once it has one.
        stops = [("tree", "Folders") if s in tree else s for s in stops]
        stops = [("list", "Tracks") if s and s[0] == "list item" else s for s in stops]
        expected = [("tree", "Folders"), ("push button", "Album Menu"), ("check box", "Mark Folder"),
                    ("list", "Tracks"),
                    ("push button", "Artwork"), ("push button", "Previous Track"), ("push button", "Play"),
                    ("push button", "Next Track"), ("slider", "Playback Position"), ("check box", "Shuffle"),
                    ("check box", "Repeat: Repeat Off"), ("check box", "Mute"), ("slider", "Volume"),
                    ("push button", "Cover Mode"), ("check box", "History"),
                    ("push button", "Preferences"), ("check box", "Folders"), ("check box", "Playlists"),
                    ("check box", "Search"), ("check box", "Show Checked Folders"),
                    ("tree", "Folders")]  # nothing plays yet: no heart, title or actions to reach
        assert stops == expected, f"focus stops {stops}"

    def tab_out_of_an_empty_folder(self, p):
        """The library's root holds only a folder: with it shown, Tab leaves the tree."""
        library = os.path.basename(self.library)
        for _ in range(3):  # Left collapses the album, then opens its parent
            if any(state_of(n, Atspi.StateType.SELECTED) for n in p.nodes("table cell", library)):
                break
            p.key("Left")
            wait_until("a folder shown", lambda: focused() is not None, timeout=3)
        wait_until("the root shown", lambda: any(state_of(n, Atspi.StateType.SELECTED)
                                                   for n in p.nodes("table cell", library)))
        wait_until("no rows", lambda: not self.rows(p))
        tree = focus.node
        p.key("Tab")
        wait_until("the focus out of the tree", lambda: focus.node is not None and focus.node != tree, timeout=3)
        assert focused()[0] not in ("tree", "table cell"), f"Tab stayed in the tree: {focused()}"
        print(f"  after the tree: {focused()}", flush=True)
        p.key("shift+Tab")
        wait_until("the tree again", lambda: focused() is not None and focused()[0] in ("tree", "table cell"))
        p.key("Right")  # the root is open: its first folder
        wait_until("the album's rows", lambda: len(self.rows(p)) == len(TITLES))

    def play_third(self, p):
        """Tab to the rows (past the album header), Down, Down, Return: the third row plays."""
        for _ in range(4):
            p.key("Tab")
            wait_until("a focus stop", lambda: focused() is not None, timeout=3)
            if focused()[0] in ("list", "list item"):
                break
        wait_until("the rows with the focus", lambda: focused() is not None and focused()[0] in ("list", "list item"))
        p.key("Down", "Down", "Return")
        wait_until("the third row playing", lambda: playerctl("metadata", "title") == TITLES[2], timeout=10)
        wait_until("playing", lambda: playerctl("status") == "Playing")
        third = next(n for n in self.rows(p) if f", {TITLES[2]}," in n.get_name())
        assert state_of(third, Atspi.StateType.SELECTED), "the played row is not the selected one"

    def row_menu(self, p):
        """Shift+F10 and the Menu key open the row's menu, not the settings."""
        for key in ("shift+F10", "Menu"):
            p.key(key)
            item = p.menu_item("Tag Information…")  # the menu takes Down: its first item gets the focus
            assert item.get_role_name() == "menu item", describe(item)
            assert not p.nodes("push button", "Close", showing=True), f"{key} opened the settings"
            p.key("Escape")
            wait_until("the rows with the focus again",
                       lambda: focused() is not None and focused()[0] in ("list", "list item"))

    def search_then_escape(self, p):
        """Type into the search, Escape, then C switches cover mode on."""
        search = p.find("check box", "Search")
        p.press(search)
        field = p.find("text", "Search")
        wait_until("the search field with the focus", lambda: state_of(field, Atspi.StateType.FOCUSED))
        p.type("zz")
        wait_until("the typed text", lambda: field.get_text(0, -1) == "zz")
        p.key("Escape")
        wait_until("the focus out of the field", lambda: not state_of(field, Atspi.StateType.FOCUSED))
        p.key("c")
        wait_until("cover mode", lambda: p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)
        assert field.get_text(0, -1) == "zz", f"the field reads '{field.get_text(0, -1)}'"
        p.key("c")
        wait_until("cover mode left", lambda: not p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)
        p.press(search)  # closed: the tree comes back
        wait_until("the tree back", lambda: p.nodes("table cell", "Keys Album", showing=True))

    def space_in_settings(self, p):
        """Space on the focused "Follow OS Theme" ticks it; the music plays on."""
        p.key("F10")
        p.find("push button", "Close")
        box = None
        for _ in range(40):
            if focused() == ("check box", "Follow OS Theme"):
                box = focus.node
                break
            p.key("Tab")
            wait_until("a focus stop", lambda: focused() is not None, timeout=3)
        assert box is not None, "Tab never reached Follow OS Theme"
        status = playerctl("status")
        was = state_of(box, Atspi.StateType.CHECKED)
        p.key("space")
        wait_until("the box toggled", lambda: state_of(box, Atspi.StateType.CHECKED) != was, timeout=3)
        assert playerctl("status") == status, f"playing changed: {status} to {playerctl('status')}"
        p.key("space")
        wait_until("the box back", lambda: state_of(box, Atspi.StateType.CHECKED) == was, timeout=3)
        assert playerctl("status") == status

    def names(self, p):
        """What a screen reader reads: the theme buttons by their labels, the
        shown folder as the tree's selected item, the cover squares."""
        segments = [n for n in p.nodes(showing=True) if n.get_name() in ("Orvantis Dark", "System Dark", "System Light")
                    and n.get_role_name() in ("push button", "toggle button", "check box", "radio button")]
        assert [n.get_name() for n in segments] == ["Orvantis Dark", "System Dark", "System Light"], \
            [n.get_name() for n in segments]
        assert not [n for n in p.nodes(showing=True) if n.get_name() == "Theme"
                    and n.get_role_name() != "label"], "a control is still called Theme"
        p.press(p.find("push button", "Close"))
        wait_until("the sheet closed", lambda: not p.nodes("push button", "Close", showing=True))
        cells = [n for n in p.nodes("table cell", "Keys Album")]
        assert any(state_of(n, Atspi.StateType.SELECTED) for n in cells), "the shown folder is not selected"
        unnamed = [n.get_role_name() for n in p.nodes(showing=True)
                   if n.get_role_name() in ("push button", "check box", "image", "toggle button") and not n.get_name()]
        assert not unnamed, f"controls without a name: {unnamed}"

    # --- running them ---

    @staticmethod
    def rows(p):
        return [n for n in p.nodes("list item") if any(f", {t}," in n.get_name() for t in TITLES)]

    def run(self):
        make_album(os.path.join(self.library, "Keys Album"))
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "player.log"))
        p.find("frame", "Orvantis", timeout=30)
        p.press(p.find("push button", "or click here to browse"))
        p.find("text", "Directory:").set_text_contents(self.library)
        p.press(p.find("push button", "Choose"))
        p.find("table cell", "Keys Album")
        steps = [
            ("tab through the window", self.tab_through),
            ("tab out of an empty folder", self.tab_out_of_an_empty_folder),
            ("play the third row", self.play_third),
            ("row menu from the keyboard", self.row_menu),
            ("search then escape", self.search_then_escape),
            ("space in settings", self.space_in_settings),
            ("names", self.names),
        ]
        run_steps(p, steps)


if __name__ == "__main__":
    sys.exit(run_session(Session, "keyboard-failure"))
