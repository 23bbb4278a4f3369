"""The keyboard around the player's file dialogs, from a new user's first
second, on an X server with or without a window manager (openbox, where
desktop-session.sh --window-manager started one): keys go through the X
server (xdotool), what has the focus is read over the accessibility bus as
a screen reader hears it. The first focus is the control that adds music;
after a dialog closes, accepted or cancelled, the window that opened it is
active again, the X server's keyboard is on the player, and the focus is
where it was, so Tab is heard at once."""
import os
import subprocess
import sys

import desktop
from desktop import Atspi, Player, focus, run_session, run_steps, wait_until

TITLES = ["One", "Two"]
WINDOW_MANAGER = os.environ.get("ORVANTIS_WINDOW_MANAGER", "")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


ROW_ROLES = ("list item", "table cell", "tree item", "table row")


def focused():
    """The role and name of the control with the keyboard, a list rather than its row."""
    node = focus.node
    if node is None and focus.player is not None:
        # Focused before the bus heard of the player: as a reader asks.
        node = next((n for n in focus.player.nodes(showing=True)
                     if n.get_state_set().contains(Atspi.StateType.FOCUSED)), None)
    try:
        while node is not None and node.get_role_name() in ROW_ROLES:
            node = node.get_parent()
        return (node.get_role_name(), node.get_name()) if node is not None else None
    except Exception:
        return None


def active_windows(p):
    """The names of the player's windows that say they are active."""
    names = []
    for i in range(p.app.get_child_count()):
        window = p.app.get_child_at_index(i)
        try:
            if window.get_state_set().contains(Atspi.StateType.ACTIVE):
                names.append(window.get_name())
        except Exception:
            continue
    return names


def x_keyboard_on(pid):
    """Whether the X server's keyboard focus is on a window of process pid
    (its own window or, under a window manager, one that frames it)."""
    from Xlib import X, display

    d = display.Display()
    try:
        pid_atom = d.intern_atom("_NET_WM_PID")
        window = d.get_input_focus().focus
        if window in (X.NONE, X.PointerRoot) or not hasattr(window, "id"):
            return False
        root = d.screen().root.id
        while window is not None and window.id != root:
            prop = window.get_full_property(pid_atom, X.AnyPropertyType)
            if prop is not None and prop.value and prop.value[0] == pid:
                return True
            # A frame holding the focus: the client is below it.
            for child in window.query_tree().children:
                prop = child.get_full_property(pid_atom, X.AnyPropertyType)
                if prop is not None and prop.value and prop.value[0] == pid:
                    return True
            window = window.query_tree().parent
        return False
    finally:
        d.close()


focus.player = None


class Session(desktop.Session):
    def __init__(self, options):
        super().__init__(options)
        self.cover = os.path.join(os.environ["HOME"], "cover.png")

    def window_has_keyboard(self, p, window, where):
        """The window is the active one for the toolkit and for the X server,
        and `where` holds the focus."""
        try:
            wait_until(f"{window} active", lambda: active_windows(p) == [window], timeout=10)
            wait_until("the X keyboard on the player", lambda: x_keyboard_on(p.process.pid), timeout=10)
            wait_until(f"{where} with the keyboard", lambda: focused() == where, timeout=10)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; active: {active_windows(p)}, X keyboard on the player: "
                                 f"{x_keyboard_on(p.process.pid)}, focus: {focused()}") from None

    def tab_is_heard(self, p, back):
        """Tab moves the focus and tells it; Shift+Tab brings it back."""
        before = focus.node
        p.key("Tab")
        wait_until("Tab heard", lambda: focus.node is not None and focus.node != before, timeout=5)
        p.key("shift+Tab")
        wait_until("Shift+Tab heard", lambda: focused() == back, timeout=5)

    # --- the steps ---

    def first_focus(self, p):
        """No Location yet: the keyboard starts on the link that adds one."""
        self.window_has_keyboard(p, "Orvantis", ("push button", "or click here to browse"))

    def type_into(self, p, name, text):
        """Types text into the panel's field, as a person does: its list of
        completions opens and stays open."""
        field = p.find("text", name)
        field.grab_focus()
        wait_until(f"{name} with the keyboard", lambda: focused() == ("text", name), timeout=5)
        p.type(text)
        wait_until("the typed text", lambda: field.get_text(0, -1) == text, timeout=5)

    def location_chosen(self, p):
        """Space opens the folder panel; the folder typed and Choose pressed
        (its completions still open), the window takes the keyboard back in
        its folder list."""
        p.key("space")
        self.type_into(p, "Directory:", self.library)
        p.press(p.find("push button", "Choose"))
        p.find("table cell", "Album", timeout=15)
        self.window_has_keyboard(p, "Orvantis", ("tree", "Folders"))
        self.tab_is_heard(p, ("tree", "Folders"))

    def open_album_editor(self, p):
        """From the folder list, Tab to the album's menu and open its editor."""
        p.key("Down")
        wait_until("the album's rows",
                   lambda: [n for n in p.nodes("list item") if ", One," in n.get_name()], timeout=15)
        for _ in range(10):
            if focused() == ("push button", "Album Menu"):
                break
            before = focus.node
            p.key("Tab")
            wait_until("Tab heard", lambda: focus.node is not None and focus.node != before, timeout=5)
        assert focused() == ("push button", "Album Menu"), f"Tab never reached the album menu: {focused()}"
        p.key("space")
        p.press(p.menu_item("Edit Tags"))
        p.find("label", "Album Tag Editor", timeout=15)
        browse = p.find("push button", "Browse")
        browse.grab_focus()
        wait_until("Browse with the keyboard", lambda: focused() == ("push button", "Browse"), timeout=5)
        self.editor = active_windows(p)
        assert len(self.editor) == 1 and self.editor[0] != "Orvantis", f"active: {self.editor}"
        self.editor = self.editor[0]

    def cover_panel(self, p, accept):
        p.key("space")
        self.type_into(p, "File name:", self.cover if accept else self.cover[:-4])
        # The panel's button, not the editor's of the same name: the panel
        # is the player's last window.
        p.press(wait_until("the panel's button", lambda: p.nodes("push button", "Open" if accept else "Cancel",
                                                                 showing=True)[-1:], timeout=5)[0])
        wait_until("the panel closed", lambda: not p.nodes("text", "File name:", showing=True), timeout=10)
        self.window_has_keyboard(p, self.editor, ("push button", "Browse"))
        self.tab_is_heard(p, ("push button", "Browse"))

    def cover_cancelled(self, p):
        """The cover panel cancelled: the editor has the keyboard on Browse."""
        self.open_album_editor(p)
        self.cover_panel(p, accept=False)

    def cover_chosen(self, p):
        """A cover chosen: the editor has the keyboard on Browse."""
        self.cover_panel(p, accept=True)

    def editor_closed(self, p):
        """Cancel closes the editor: the main window has the keyboard back
        on the album's menu."""
        cancel = p.find("push button", "Cancel")
        cancel.grab_focus()
        wait_until("Cancel with the keyboard", lambda: focused() == ("push button", "Cancel"), timeout=5)
        p.key("space")
        wait_until("the editor closed", lambda: not p.nodes("label", "Album Tag Editor", showing=True), timeout=10)
        self.window_has_keyboard(p, "Orvantis", ("push button", "Album Menu"))

    def run(self):
        print(f"window manager: {WINDOW_MANAGER or 'none'}", flush=True)
        album = os.path.join(self.library, "Album")
        os.makedirs(album)
        for number, title in enumerate(TITLES, 1):
            ffmpeg("-f", "lavfi", "-i", f"sine=frequency={300 + 100 * number}:duration=5", "-ac", "2",
                   "-metadata", "album=Album", "-metadata", f"title={title}", "-metadata", f"track={number}",
                   os.path.join(album, f"0{number} {title}.flac"))
        ffmpeg("-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", self.cover)
        p = self.player = Player(self.options.player, self.options.shots,
                                 os.path.join(self.options.shots, "player.log"))
        focus.player = p
        p.find("frame", "Orvantis", timeout=30)
        run_steps(p, [
            ("first focus", self.first_focus),
            ("location chosen", self.location_chosen),
            ("cover cancelled", self.cover_cancelled),
            ("cover chosen", self.cover_chosen),
            ("editor closed", self.editor_closed),
        ])


if __name__ == "__main__":
    sys.exit(run_session(Session, "dialog-keys-failure"))
