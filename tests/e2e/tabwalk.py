"""The whole window walked with Tab on the real player, as a keyboard and
screen-reader user meets it: keys go through the X server (xdotool), the
focus and the names are read over the accessibility bus. In each layout (a
folder with tracks, one without, the playlists, the search, cover mode, the
history) Tab visits every named control once and comes back to where it
started; no stop is unnamed and none is a trap. The sliders move from their
keys, as the media player interface (MPRIS) reports. The focus is
photographed in every theme."""
import os
import subprocess
import sys
import time

import desktop
from desktop import Atspi, Player, focus, playerctl, run_session, run_steps, wait_until

ALBUM = ["One", "Two", "Three"]
DEEP = ["Deep One", "Deep Two"]
THEMES = ["Orvantis Dark", "System Dark", "System Light"]
# Roles of a list's rows: a list is one stop, whichever row it is on.
ROW_ROLES = ("list item", "table cell", "tree item", "table row")
LIST_ROLES = ("list", "tree", "table", "tree table", "list box")

PLAYER_BAR = ["Artwork", "Favorite", "Previous Track", "Pause", "Next Track", "Playback Position", "Shuffle",
              "Repeat: Repeat Off", "Mute", "Volume", "Cover Mode", "History", "Actions"]
SIDEBAR_TOOLBAR = ["Preferences", "Folders", "Playlists"]
FOLDER_TOOLS = ["Search", "Show Checked Folders"]
ALBUM_HEADER = ["Mark Folder", "Album Menu"]
COVER_MODE = ["Exit Cover Mode", "Favorite", "Previous Track", "Pause", "Next Track", "Playback Position", "Mute",
              "Volume", "Volume Up", "Actions"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_album(folder, titles, album, base):
    """Tones of two minutes: long enough to seek about in, and none ends
    while the window is walked."""
    os.makedirs(folder)
    for number, title in enumerate(titles, 1):
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={base + 60 * number}:sample_rate=48000:duration=120",
               "-ac", "2", "-metadata", "artist=Walk Artist", "-metadata", f"album={album}",
               "-metadata", f"title={title}", "-metadata", f"track={number}",
               os.path.join(folder, f"0{number} {title}.flac"))


def stop_of(node):
    """What a Tab press lands on, as a stop: a list rather than its row."""
    try:
        while node is not None and node.get_role_name() in ROW_ROLES:
            node = node.get_parent()
    except Exception:
        return None
    return node


def fits(want, role, name):
    """Whether a stop is the control wanted: a (role, name), or a name alone
    for a control of any role that is not a list or a text field."""
    if isinstance(want, tuple):
        return (role, name) == want
    return name == want and role not in LIST_ROLES + ("text",)


def label(node):
    try:
        return f"{node.get_role_name()} '{node.get_name()}'"
    except Exception:
        return "<gone>"


def volume():
    return float(playerctl("volume") or "nan")


def position():
    return float(playerctl("position") or "nan")


class Session(desktop.Session):
    # --- walking ---

    def tab(self):
        p = self.player
        before = focus.node
        p.key("Tab")
        wait_until("the focus to move on", lambda: focus.node is not None and focus.node != before, timeout=3)
        return focus.node

    def walk(self, layout, required):
        """Tab from the focused stop until the focus is back there; every stop
        once, named, and every required control among them (a name, or a
        role and a name)."""
        start = stop_of(focus.node)
        assert start is not None, f"{layout}: nothing has the focus"
        stops = [start]
        for _ in range(80):
            node = stop_of(self.tab())
            if node == start:
                break
            stops.append(node)
        else:
            raise AssertionError(f"{layout}: Tab never came back to {label(start)}: "
                                 + " > ".join(label(n) for n in stops))
        print(f"  {layout}: " + " > ".join(label(n) for n in stops), flush=True)
        seen = [(n.get_role_name(), n.get_name()) for n in stops]
        unnamed = [role for role, name in seen if not name]
        assert not unnamed, f"{layout}: stops without a name: {unnamed}"
        twice = [label(n) for i, n in enumerate(stops) if n in stops[:i]]
        assert not twice, f"{layout}: reached twice in one round: {twice}"
        missing = [want for want in required if not any(fits(want, role, name) for role, name in seen)]
        assert not missing, f"{layout}: never reached: {missing}"
        return stops

    def focus_on(self, name, role=None):
        """Tabs until the control named name has the focus: of that role, or
        any control (not a list or a text field) when none is given."""
        for _ in range(80):
            node = stop_of(focus.node)
            if node is not None and fits((role, name) if role else name, node.get_role_name(), node.get_name()):
                return node
            self.tab()
        raise AssertionError(f"Tab never reached {role or 'a control'} '{name}'")

    # --- the layouts ---

    def folder_with_tracks(self, p):
        p.click(p.find("table cell", "Keys Album"))
        wait_until("the album's rows", lambda: len(self.rows(p, ALBUM)) == len(ALBUM))
        p.click(self.rows(p, ALBUM)[0], double=True)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=10)
        p.click(p.find("table cell", "Keys Album"))
        wait_until("the tree with the focus", lambda: stop_of(focus.node) is not None
                   and stop_of(focus.node).get_name() == "Folders")
        self.walk("a folder with tracks", SIDEBAR_TOOLBAR + FOLDER_TOOLS + [("tree", "Folders"), ("list", "Tracks")]
                  + ALBUM_HEADER + PLAYER_BAR)

    def sliders(self, p):
        """Volume and position from the keys, as MPRIS reports them."""
        self.focus_on("Volume", "slider")
        wait_until("full volume", lambda: abs(volume() - 1.0) < 0.01)
        p.key("Left")
        wait_until("the volume a step down", lambda: abs(volume() - 0.95) < 0.01, timeout=3)
        p.key("Page_Down")
        wait_until("the volume a large step down", lambda: abs(volume() - 0.75) < 0.01, timeout=3)
        p.key("Home")
        wait_until("silence", lambda: volume() < 0.01, timeout=3)
        p.key("End")
        wait_until("full volume again", lambda: abs(volume() - 1.0) < 0.01, timeout=3)

        subprocess.run(["playerctl", "-p", "orvantis", "pause"], timeout=10)
        wait_until("paused", lambda: playerctl("status") == "Paused")
        self.focus_on("Playback Position", "slider")
        p.key("Home")
        wait_until("the start", lambda: position() < 0.5, timeout=3)
        time.sleep(0.8)  # a new movement, not the end of the last one
        p.key("Right")
        wait_until("five seconds on", lambda: abs(position() - 5.0) < 0.5, timeout=3)
        p.key("Page_Up")
        wait_until("thirty more", lambda: abs(position() - 35.0) < 0.5, timeout=3)
        time.sleep(0.8)
        p.key("Left")
        wait_until("five back", lambda: abs(position() - 30.0) < 0.5, timeout=3)
        p.key("Home")
        wait_until("the start again", lambda: position() < 0.5, timeout=3)
        # Space is not the slider's: the window plays on.
        p.key("space")
        wait_until("playing again", lambda: playerctl("status") == "Playing", timeout=5)

    def folder_without_tracks(self, p):
        p.click(p.find("table cell", "Walk Artist"))
        wait_until("the tree with the focus", lambda: stop_of(focus.node) is not None
                   and stop_of(focus.node).get_name() == "Folders")
        self.walk("a folder without tracks", SIDEBAR_TOOLBAR + FOLDER_TOOLS + [("tree", "Folders")] + PLAYER_BAR)

    def playlists(self, p):
        p.key("l")  # the playing track into the favourites: a playlist to list
        self.focus_on("Playlists")
        p.key("space")
        wait_until("the playlists", lambda: p.nodes(None, "Add New Playlist", showing=True), timeout=5)
        self.walk("playlists shown", SIDEBAR_TOOLBAR + ["Add New Playlist", ("list", "Playlists")] + PLAYER_BAR)
        self.focus_on("Folders")
        p.key("space")
        wait_until("the folders", lambda: p.nodes("table cell", "Keys Album", showing=True), timeout=5)

    def search(self, p):
        self.focus_on("Search")
        p.key("space")
        field = wait_until("the search field with the focus", lambda: focus.node is not None
                           and focus.node.get_role_name() == "text" and focus.node)
        self.walk("search open", SIDEBAR_TOOLBAR + FOLDER_TOOLS + PLAYER_BAR)
        assert field.get_name() == "Search", label(field)
        p.key("Escape")
        wait_until("the field left", lambda: focus.node != field, timeout=3)
        self.focus_on("Search")
        p.key("space")
        wait_until("the tree back", lambda: p.nodes("table cell", "Keys Album", showing=True), timeout=5)

    def cover_mode(self, p):
        # A track after the first, so that "Previous Track" can act; the one
        # left goes into the history.
        self.left = playerctl("metadata", "title")
        assert self.left != ALBUM[-1], f"{self.left} plays: no track after it"
        p.key("period")
        wait_until("the next track", lambda: playerctl("metadata", "title") not in ("", self.left), timeout=10)
        p.key("c")
        wait_until("cover mode", lambda: p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)
        self.tab()
        self.walk("cover mode", COVER_MODE)
        self.focus_on("Volume", "slider")
        p.key("Page_Down")
        wait_until("the volume down in cover mode", lambda: abs(volume() - 0.8) < 0.01, timeout=3)
        p.key("End")
        wait_until("full volume", lambda: abs(volume() - 1.0) < 0.01, timeout=3)
        p.key("c")
        wait_until("cover mode left", lambda: not p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)

    def history(self, p):
        p.click(p.find("table cell", "Keys Album"))  # a folder with tracks again
        wait_until("the album's rows", lambda: len(self.rows(p, ALBUM)) == len(ALBUM))
        p.key("h")
        wait_until("the history", lambda: p.nodes(None, "History", showing=True), timeout=5)
        self.walk("history shown", [("list", "History"), ("list", "Tracks")] + PLAYER_BAR)
        self.focus_on("History", "list")
        p.key("Return")  # its first row: the track left last
        wait_until("the history's track again", lambda: playerctl("metadata", "title") == self.left, timeout=10)
        p.key("h")

    def focus_pictures(self, p):
        """The focus on a few controls in each theme, for a person to look at."""
        for theme in THEMES:
            p.key("F10")
            p.find("push button", "Close")
            box = p.find("check box", "Follow OS Theme")
            if box.get_state_set().contains(Atspi.StateType.CHECKED):
                p.press(box)
            p.press(p.find(None, theme))
            self.focus_on("Locations")
            p.key("space")
            self.focus_on("Add Location")
            p.screenshot(f"{theme.replace(' ', '-')}-add-location")
            p.key("Escape")
            wait_until("the sheet closed", lambda: not p.nodes("push button", "Close", showing=True), timeout=5)
            # The window takes the keyboard back itself, with no window manager here.
            for name, role in (("Volume", "slider"), ("Playback Position", "slider"), ("Shuffle", None),
                               ("Tracks", "list")):
                self.focus_on(name, role)
                time.sleep(0.2)
                p.screenshot(f"{theme.replace(' ', '-')}-{name.replace(' ', '-')}")

    # --- running them ---

    @staticmethod
    def rows(p, titles):
        return [n for n in p.nodes("list item") if any(f", {t}," in n.get_name() for t in titles)]

    def run(self):
        make_album(os.path.join(self.library, "Keys Album"), ALBUM, "Keys Album", 300)
        make_album(os.path.join(self.library, "Walk Artist", "Deep Album"), DEEP, "Deep Album", 500)
        config = os.path.join(os.environ["HOME"], ".config", "Orvantis")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={self.library}\n")
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "player.log"))
        p.find("frame", "Orvantis", timeout=30)
        p.find("table cell", "Keys Album")
        steps = [
            ("a folder with tracks", self.folder_with_tracks),
            ("sliders from the keys", self.sliders),
            ("a folder without tracks", self.folder_without_tracks),
            ("playlists shown", self.playlists),
            ("search open", self.search),
            ("cover mode", self.cover_mode),
            ("history shown", self.history),
            ("the focus in every theme", self.focus_pictures),
        ]
        run_steps(p, steps)


if __name__ == "__main__":
    sys.exit(run_session(Session, "tabwalk-failure"))
