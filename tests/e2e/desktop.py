"""Drives the real player on an X server through the accessibility tree,
the way a screen reader or a person at the keyboard does."""
import argparse
import json
import os
import shutil
import subprocess
import time
import traceback
import urllib.parse

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


class FocusWatch:
    """The node that last took the keyboard focus, as the focus events tell a
    screen reader (popup menus are reached only this way: they are not
    children of the application)."""

    def __init__(self):
        self.node = None
        self.listener = Atspi.EventListener.new(self._focused)
        self.listener.register("object:state-changed:focused")

    def _focused(self, event):
        if event.detail1:
            self.node = event.source


focus = FocusWatch()


class Timeout(AssertionError):
    pass


def wait_until(what, condition, timeout=10.0, step=0.05):
    """Polls condition() until it returns something true; fails naming what."""
    deadline = time.monotonic() + timeout
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):  # deliver the events that came in
            pass
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}")
        time.sleep(step)


def describe(node):
    if node is None:
        return "<none>"
    try:
        return f"{node.get_role_name()} '{node.get_name()}'"
    except gi.repository.GLib.Error:
        return "<gone>"


def walk(node, depth=0, limit=40):
    """Yields every node below node (node included), depth first."""
    if node is None or depth > limit:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1, limit)


def dump(node):
    lines = []

    def rec(n, d):
        lines.append("  " * d + describe(n))
        try:
            for i in range(n.get_child_count() if n is not None else 0):
                rec(n.get_child_at_index(i), d + 1)
        except gi.repository.GLib.Error:
            pass

    rec(node, 0)
    return "\n".join(lines)


class Player:
    """One run of the player binary with the accessibility tree it shows."""

    def __init__(self, binary, shots, log, args=(), env=None):
        self.binary = binary
        self.shots = shots
        os.makedirs(shots, exist_ok=True)
        self.log = open(log, "ab")
        self.process = subprocess.Popen(
            [binary, *args], stdout=self.log, stderr=subprocess.STDOUT,
            env={**os.environ, **(env or {})})
        self.app = wait_until("the player on the accessibility bus", self._find_app, timeout=30)

    def _find_app(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the player exited with status {self.process.returncode}")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except gi.repository.GLib.Error:
                continue
        return None

    def nodes(self, role=None, name=None, showing=False):
        found = []
        for node in walk(self.app):
            try:
                if role is not None and node.get_role_name() != role:
                    continue
                if name is not None and node.get_name() != name:
                    continue
                if showing and not node.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
            except gi.repository.GLib.Error:
                continue
            found.append(node)
        return found

    def find(self, role=None, name=None, timeout=10.0, showing=True):
        what = f"{role or 'any role'} named '{name}'" if name is not None else (role or "a node")
        return wait_until(what, lambda: (self.nodes(role, name, showing) or [None])[0], timeout)

    def find_starting(self, role, prefix, timeout=10.0):
        """The first showing node of role whose name begins with prefix (a
        control whose name carries its state, as "Repeat: Repeat Off")."""
        return wait_until(f"{role} named '{prefix}...'", lambda: next(
            (n for n in self.nodes(role, showing=True) if n.get_name().startswith(prefix)), None), timeout)

    def names(self, role=None):
        return [n.get_name() for n in self.nodes(role=role)]

    def press(self, node):
        """Runs the node's first action (press/click/toggle), as a screen reader does."""
        if node.get_n_actions() == 0:
            raise AssertionError(f"{describe(node)} has no action")
        node.do_action(0)

    def click(self, node, button=1, double=False):
        """Clicks the middle of the node on screen with the X pointer."""
        rect = node.get_extents(Atspi.CoordType.SCREEN)
        x, y = rect.x + rect.width // 2, rect.y + rect.height // 2
        args = ["xdotool", "mousemove", "--sync", str(x), str(y), "click"]
        if double:
            args += ["--repeat", "2"]
        subprocess.run(args + [str(button)], check=True)

    def menu_item(self, name):
        """The item of the open popup menu named name: the first item takes
        the focus from the keyboard, and its menu is searched by name."""
        focus.node = None
        self.key("Down")
        first = wait_until("a menu item with the focus", lambda: focus.node is not None
                           and focus.node.get_role_name() == "menu item" and focus.node)
        menu = first.get_parent()
        for i in range(menu.get_child_count()):
            item = menu.get_child_at_index(i)
            if item.get_name() == name:
                return item
        raise AssertionError(f"no menu item '{name}' in {[menu.get_child_at_index(i).get_name() for i in range(menu.get_child_count())]}")

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)

    def screenshot(self, name):
        path = os.path.join(self.shots, f"{name}.png")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab",
                        "-i", os.environ["DISPLAY"], "-frames:v", "1", path], check=True)
        return path

    def wait_exit(self, timeout=60.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            # Where it hangs, for whoever reads the log.
            if shutil.which("gdb"):
                subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex", "thread apply all bt"],
                               timeout=60)
            raise Timeout("the player did not quit")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def close_window(title):
    """Asks the window titled title to close, as a window manager's close
    button does. Menus and tooltips (override-redirect windows, which Qt also
    titles with the application's name) are not asked."""
    from Xlib import X, display, protocol

    d = display.Display()
    try:
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        wm_protocols = d.intern_atom("WM_PROTOCOLS")

        def find(window, found):
            try:
                attributes = window.get_attributes()
                if (window.get_wm_name() == title and attributes.map_state == X.IsViewable
                        and not attributes.override_redirect):
                    found.append(window)
                for child in window.query_tree().children:
                    find(child, found)
            except Exception:
                pass
            return found

        windows = find(d.screen().root, [])
        if len(windows) != 1:
            raise AssertionError(f"{len(windows)} windows titled '{title}' on screen")
        event = protocol.event.ClientMessage(window=windows[0], client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        windows[0].send_event(event, event_mask=X.NoEventMask)
        # Wait for the server to have handled the request: a client that
        # closes its connection right after flushing can see the server drop
        # what it had not read yet (it hangs up on a closed socket at once),
        # and the request is then lost - more often the busier the machine.
        d.sync()
    finally:
        d.close()


def quit_by_closing(player, title):
    """Closes the player's window and waits for it to end."""
    close_window(title)
    return player.wait_exit()


def run_steps(player, steps, prefix=""):
    """Runs (name, step) pairs on the player in order, each announced and
    photographed after it (also when it fails; prefix starts the picture's
    name), then closes the player's window and expects it to end cleanly."""
    for number, (name, step) in enumerate(steps, 1):
        print(f"step {number}: {name}", flush=True)
        try:
            step(player)
        finally:
            player.screenshot(f"{prefix}{number:02d}-{name.replace(' ', '-')}")
    assert quit_by_closing(player, "Orvantis") == 0, "the player did not quit cleanly"


def tone(path, frequency, title, seconds=20):
    """A stereo sine tone at path, tagged with title and a test artist."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:sample_rate=48000:duration={seconds}", "-ac", "2",
                    "-metadata", f"title={title}", "-metadata", "artist=Test Artist", path], check=True)


def stored_favourites(data):
    """The paths of the "Favorites" playlist in the player's data folder as
    stored; None when there is none."""
    try:
        with open(os.path.join(data, "playlists.json")) as f:
            stored = json.load(f)
    except FileNotFoundError:
        return None
    for playlist in stored:
        if playlist["name"] == "Favorites":
            return [urllib.parse.unquote(url.removeprefix("file://")) for url in playlist["trackURLs"]]
    return None


class OneTrackHome:
    """The test's home with one tone, "Music/Album/01 Tone.flac", which each
    run of the player restores as its last track from empty stores."""

    def __init__(self):
        self.home = os.environ["HOME"]
        self.track = os.path.join(self.home, "Music", "Album", "01 Tone.flac")
        os.makedirs(os.path.dirname(self.track))
        tone(self.track, 440, "Tone")
        self.config = os.path.join(self.home, ".config", "Orvantis")
        self.data = os.path.join(self.home, ".local", "share", "Orvantis")

    def start_player(self, options, library, stores=None):
        """Starts the player on empty stores (but those named in stores, as
        {file name: JSON value}), with library as its Location, and returns
        it once the tone is restored."""
        for folder in (self.config, self.data):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        for name, value in (stores or {}).items():
            with open(os.path.join(self.data, name), "w") as f:
                json.dump(value, f)
        with open(os.path.join(self.config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={library}\n"
                    f"PlayerLastTrackPath={self.track}\nPlayerLastPosition=0\n")
        player = Player(options.player, options.shots, os.path.join(options.shots, "player.log"))
        player.find("frame", "Orvantis", timeout=30)
        wait_until("the last track restored", lambda: playerctl("metadata", "title") == "Tone", timeout=20)
        return player


def playerctl(*args):
    result = subprocess.run(["playerctl", "-p", "orvantis", *args],
                            capture_output=True, text=True, timeout=10)
    return result.stdout.strip()


class Session:
    """What every session starts with: its options, no player yet, a folder
    of only this run's screenshots, and a library folder under HOME."""

    def __init__(self, options):
        self.options = options
        self.player = None
        os.makedirs(options.shots, exist_ok=True)
        for old in os.listdir(options.shots):
            os.remove(os.path.join(options.shots, old))
        self.library = os.path.join(os.environ["HOME"], "Music", "Library")


def run_session(session_class, failure_shot):
    """Runs session_class(options).run() against --player, screenshots under
    --shots; on failure the screen and the accessibility tree are kept for
    whoever reads the log. Returns the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--shots", required=True)
    session = session_class(parser.parse_args())
    try:
        session.run()
    except Exception:
        traceback.print_exc()
        if session.player:
            try:
                session.player.screenshot(failure_shot)
                print(dump(session.player.app))
            except Exception:
                pass
        return 1
    finally:
        if session.player:
            session.player.kill()
    return 0
