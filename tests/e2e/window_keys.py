"""The main window's own keys on the real player, from the first second: keys
go through the X server (xdotool), what they did is read over the
accessibility bus and the media player interface (MPRIS). At launch the
keyboard is in the folder tree, never on a toolbar button, so Space plays
at once; the window's letters act in the main window only, not in the
settings, and the window takes the keyboard back itself when the settings
close (there is no window manager here); quick presses of the position's
keys stop at the end of a track, so no track is skipped. A screen reader is
told the track list is multi-selectable, and hears the current row when the
track list or the history list takes the keyboard."""
import os
import subprocess
import sys
import time

import desktop
from desktop import Atspi, Player, focus, playerctl, quit_by_closing, run_session, run_steps, wait_until

TITLES = ["One", "Two", "Three"]
SECONDS = 25
ROW_ROLES = ("list item", "table cell", "tree item", "table row")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def make_album(folder):
    os.makedirs(folder)
    for number, title in enumerate(TITLES, 1):
        ffmpeg("-f", "lavfi", "-i", f"sine=frequency={300 + 100 * number}:sample_rate=48000:duration={SECONDS}",
               "-ac", "2", "-metadata", "artist=Keys Artist", "-metadata", "album=Keys Album",
               "-metadata", f"title={title}", "-metadata", f"track={number}",
               os.path.join(folder, f"0{number} {title}.flac"))


def focused():
    """The role and name of the control with the keyboard, a list rather than its row."""
    node = focus.node
    try:
        while node is not None and node.get_role_name() in ROW_ROLES:
            node = node.get_parent()
        return (node.get_role_name(), node.get_name()) if node is not None else None
    except Exception:
        return None


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def title():
    return playerctl("metadata", "title")


def position():
    return float(playerctl("position") or "nan")


class Session(desktop.Session):
    def launch(self):
        self.player = Player(self.options.player, self.options.shots,
                             os.path.join(self.options.shots, "player.log"))
        self.player.find("frame", "Orvantis", timeout=30)
        return self.player

    def settings_shown(self, p):
        return p.nodes("push button", "Close", showing=True)

    # --- the steps ---

    def keyboard_at_launch(self, p):
        """The folder tree has the keyboard; Space with nothing loaded opens nothing."""
        p.find("table cell", "Keys Album")
        wait_until("the folder tree with the keyboard", lambda: focused() == ("tree", "Folders"), timeout=5)
        p.key("space")
        time.sleep(1.0)
        assert not self.settings_shown(p), "Space opened the settings"
        assert focused() == ("tree", "Folders"), f"the keyboard moved to {focused()}"

    def play_then_pause(self, p):
        p.click(p.find("table cell", "Keys Album"))
        rows = wait_until("the album's rows", lambda: [n for n in p.nodes("list item") if ", One," in n.get_name()])
        p.click(rows[0], double=True)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=10)
        p.key("space")
        wait_until("paused", lambda: playerctl("status") == "Paused", timeout=5)

    def space_at_once(self, p):
        """Launched again with the last track paused: the first key, Space, plays it."""
        wait_until("the last track back", lambda: title() == "One", timeout=15)
        p.key("space")
        wait_until("playing from the first key", lambda: playerctl("status") == "Playing", timeout=5)
        assert not self.settings_shown(p), "Space opened the settings"
        assert focused() == ("tree", "Folders"), f"the keyboard is on {focused()}"

    def letters_in_the_settings(self, p):
        """In the settings the window's letters go to the focused control; Ctrl+, closes them."""
        p.key("F10")
        wait_until("the settings", lambda: self.settings_shown(p))
        wait_until("a control of the settings with the keyboard", lambda: focused() is not None
                   and focused() != ("tree", "Folders"), timeout=5)
        heart, mute = p.find("check box", "Favorite"), p.find("check box", "Mute")
        was = (checked(heart), checked(mute), title(), playerctl("status"))
        for key in ("l", "m", "c", "h", "period", "comma", "g"):
            p.key(key)
        time.sleep(1.0)
        assert not p.nodes(None, "Exit Cover Mode", showing=True), "C switched cover mode behind the settings"
        now = (checked(heart), checked(mute), title(), playerctl("status"))
        assert now == was, f"the window's keys acted in the settings: {was} became {now}"
        p.key("ctrl+comma")
        wait_until("the settings closed", lambda: not self.settings_shown(p), timeout=5)

    def letters_back_in_the_window(self, p):
        """Back in the main window, C switches cover mode and Space plays, in it and after it."""
        p.key("c")
        wait_until("cover mode", lambda: p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)
        p.key("space")
        wait_until("paused in cover mode", lambda: playerctl("status") == "Paused", timeout=5)
        p.key("c")
        wait_until("cover mode left", lambda: not p.nodes(None, "Exit Cover Mode", showing=True), timeout=5)
        p.key("space")
        wait_until("playing again", lambda: playerctl("status") == "Playing", timeout=5)

    def track_list_to_a_screen_reader(self, p):
        """Shift and Ctrl select several tracks: the list says it is multi-selectable."""
        tracks = p.find("list", "Tracks")
        assert tracks.get_state_set().contains(Atspi.StateType.MULTISELECTABLE), \
            "the track list does not say it is multi-selectable"

    def seek_past_the_end(self, p):
        """Home, then six quick Right presses on a 25-second track: the next
        track plays, not the one after it; Left then goes back within it."""
        heard = []
        for _ in range(40):
            if focused() == ("slider", "Playback Position"):
                break
            before = focus.node
            p.key("Tab")
            wait_until("the focus to move on", lambda: focus.node is not None and focus.node != before, timeout=5)
            if focused() == ("list", "Tracks"):
                # The list is told first, its current row right after.
                row = wait_until("the current row told", lambda: focus.node.get_role_name() == "list item"
                                 and focus.node, timeout=5)
                heard.append(row.get_name())
        assert focused() == ("slider", "Playback Position"), f"Tab never reached the position: {focused()}"
        assert heard and ", One," in heard[0], f"the track list took the keyboard and told {heard}"
        assert title() == "One", title()
        p.key("Home")
        wait_until("the start", lambda: position() < 1, timeout=3)
        time.sleep(0.8)  # a movement of its own
        p.key("Right", "Right", "Right", "Right", "Right", "Right")
        wait_until("the next track", lambda: title() != "One", timeout=10)
        p.key("Left")
        time.sleep(1.5)
        assert title() == "Two", f"{title()} plays after six steps of five seconds from the start of One"
        assert position() < 5, f"Left went to {position():.1f} s of Two"
        assert playerctl("status") == "Playing", playerctl("status")

    def history_to_a_screen_reader(self, p):
        """H shows the history; when Tab brings the keyboard to its list, its current row is told."""
        p.key("h")
        p.find("list", "History")
        for _ in range(40):
            before = focus.node
            p.key("Tab")
            wait_until("the focus to move on", lambda: focus.node is not None and focus.node != before, timeout=5)
            if focused() == ("list", "History"):
                break
        assert focused() == ("list", "History"), f"Tab never reached the history: {focused()}"
        row = wait_until("the history's current row told", lambda: focus.node.get_role_name() == "list item"
                         and focus.node, timeout=5)
        assert row.get_name(), "the history's current row has no name"
        p.screenshot("06-history-with-the-keyboard")
        p.key("h")
        wait_until("the history hidden", lambda: not p.nodes("list", "History", showing=True), timeout=5)

    def run(self):
        make_album(os.path.join(self.library, "Keys Album"))
        config = os.path.join(os.environ["HOME"], ".config", "Orvantis")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={self.library}\n")

        p = self.launch()
        print("first launch", flush=True)
        run_steps(p, [("the keyboard at launch", self.keyboard_at_launch),
                      ("play then pause", self.play_then_pause)], prefix="first-launch-")
        self.player.kill()

        p = self.launch()
        print("second launch", flush=True)
        run_steps(p, [
            ("space at once", self.space_at_once),
            ("letters in the settings", self.letters_in_the_settings),
            ("letters back in the window", self.letters_back_in_the_window),
            ("track list to a screen reader", self.track_list_to_a_screen_reader),
            ("seek past the end", self.seek_past_the_end),
            ("history to a screen reader", self.history_to_a_screen_reader),
        ])


if __name__ == "__main__":
    sys.exit(run_session(Session, "window-keys-failure"))
