"""Playing on where something is wrong, as a person meets it: the playing
folder is renamed on disk while it plays (Next, the gapless hand-over, the
tree and the next folder follow it), then a folder whose files cannot be read
is played after a track whose file was renamed away (the message names the
track asked for, and the next one that can be read plays); and launched again,
a Play sent at once plays the restored track.

The player runs without the power to read what its owner may not (root's
file-permission override dropped), so chmod 000 holds for it as for a user."""
import os
import subprocess
import sys
import time

from desktop import Player, playerctl, quit_by_closing, run_session, wait_until, walk

RATE = 44100


def tone(path, frequency, title, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={frequency}:sample_rate={RATE}:duration={seconds}", "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", f"title={title}",
                    "-metadata", "artist=Test Artist", "-metadata", f"album={os.path.basename(os.path.dirname(path))}",
                    path], check=True)


def loud_frames(device, seconds):
    out = subprocess.run(["timeout", str(seconds), "parec", "-d", f"{device}.monitor", "--format=s16le",
                          f"--rate={RATE}", "--channels=2", "--raw"], capture_output=True).stdout
    return sum(1 for i in range(0, len(out) - 1, 4) if abs(int.from_bytes(out[i:i + 2], "little", signed=True)) > 1000)


def title():
    return playerctl("metadata", "title")


class Session:
    def __init__(self, options):
        self.options = options
        os.makedirs(options.shots, exist_ok=True)
        self.player = None
        self.step_number = 0

    def step(self, name):
        self.step_number += 1
        print(f"step {self.step_number}: {name}", flush=True)
        self.player.screenshot(f"{self.step_number:02d}-{name.replace(' ', '-')}")

    def alerts(self):
        return [" ".join(n.get_name() for n in walk(a)) for a in self.player.nodes("alert", "Playback Error")]

    def close_alerts(self):
        p = self.player
        while p.nodes("push button", "OK", showing=True):
            p.press(p.nodes("push button", "OK", showing=True)[0])
            time.sleep(0.3)

    def row(self, name):
        return self.player.find("table cell", name, timeout=15)

    def track_row(self, title):
        p = self.player
        return wait_until(f"the row of {title}", lambda: next(
            (n for n in p.nodes("list item") if f", {title}," in n.get_name()), None), timeout=15)

    def run(self):
        home = os.environ["HOME"]
        library = os.path.join(home, "Music", "Library")
        modal, keys, after = (os.path.join(library, n) for n in ("Modal Nights", "Keys", "Next Up"))
        for folder in (modal, keys, after):
            os.makedirs(folder)
        tone(os.path.join(modal, "01 Dorian.mp3"), 440, "Dorian", 6)
        tone(os.path.join(modal, "02 Lydian.mp3"), 494, "Lydian", 6)
        tone(os.path.join(modal, "03 Phrygian.mp3"), 523, "Phrygian", 6)
        tone(os.path.join(after, "01 Aeolian.mp3"), 587, "Aeolian", 40)
        for i, name in enumerate(("One", "Two", "Three")):
            tone(os.path.join(keys, f"0{i + 1} Key {name}.mp3"), 659 + 50 * i, f"Key {name}", 20)
        config = os.path.join(home, ".config", "Orvantis")
        os.makedirs(config)
        with open(os.path.join(config, "Orvantis.conf"), "w") as f:
            f.write(f"[General]\nLibraryFolderPaths={library}\n")

        p = self.player = Player("setpriv", self.options.shots, os.path.join(self.options.shots, "player.log"),
                                 args=["--bounding-set=-dac_override,-dac_read_search", self.options.player])
        p.find("frame", "Orvantis", timeout=30)
        repeat = p.find_starting("check box", "Repeat: ")
        for _ in range(3):
            if repeat.get_description() == "Continue with Next Folder":
                break
            p.press(repeat)
            time.sleep(0.3)
        assert repeat.get_description() == "Continue with Next Folder", repeat.get_description()
        assert repeat.get_name() == "Repeat: Continue with Next Folder", repeat.get_name()

        # The playing folder renamed while it plays.
        p.click(self.row("Modal Nights"))
        p.click(self.track_row("Dorian"), double=True)
        wait_until("Dorian playing", lambda: title() == "Dorian" and playerctl("status") == "Playing", timeout=15)
        time.sleep(1.0)  # Lydian is queued behind it
        remaster = modal + " (Remaster)"
        os.rename(modal, remaster)
        self.step("playing folder renamed")
        subprocess.run(["playerctl", "-p", "orvantis", "next"], timeout=10)
        wait_until("Lydian from its new place", lambda: title() == "Lydian" and playerctl("status") == "Playing",
                   timeout=5)
        wait_until("the tree under the new name", lambda: p.nodes("table cell", "Modal Nights (Remaster)"),
                   timeout=3)
        assert not self.alerts(), self.alerts()
        assert loud_frames("orvantis_a", 1) > RATE // 2, "Lydian is not heard"
        self.step("next after the rename")
        # Lydian hands over to Phrygian at its end, and the folder's end to the next folder.
        wait_until("Phrygian after Lydian", lambda: title() == "Phrygian", timeout=15)
        wait_until("the next folder", lambda: title() == "Aeolian", timeout=15)
        assert playerctl("status") == "Playing", playerctl("status")
        assert not self.alerts(), self.alerts()
        assert loud_frames("orvantis_a", 1) > RATE // 2, "the next folder is not heard"
        self.step("the next folder after the renamed one")

        # The playing file renamed away, then a folder whose first two files cannot be read.
        os.rename(os.path.join(after, "01 Aeolian.mp3"), os.path.join(after, "01 Aeolian.old"))
        for name in ("01 Key One.mp3", "02 Key Two.mp3"):
            os.chmod(os.path.join(keys, name), 0)
        p.click(self.row("Keys"))
        # Unreadable, their rows show the file names.
        p.click(self.track_row("01 Key One"), double=True)
        wait_until("Key Three", lambda: title() == "Key Three", timeout=15)
        wait_until("playing", lambda: playerctl("status") == "Playing", timeout=10)
        alerts = wait_until("the failure's message", self.alerts, timeout=10)
        print(f"  alerts: {alerts}", flush=True)
        assert len(alerts) == 1, alerts
        assert "Could not play \"01 Key One\"" in alerts[0] and "permission denied" in alerts[0].lower(), alerts[0]
        assert loud_frames("orvantis_a", 1) > RATE // 2, "Key Three is not heard"
        self.step("the next readable track plays")
        self.close_alerts()
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"

        # Launched again with Key Three restored: a Play sent the moment the
        # media-player name answers plays it once its file is open.
        p = self.player = Player("setpriv", self.options.shots, os.path.join(self.options.shots, "player.log"),
                                 args=["--bounding-set=-dac_override,-dac_read_search", self.options.player])
        wait_until("the media-player name", lambda: playerctl("status"), timeout=30, step=0.01)
        subprocess.run(["playerctl", "-p", "orvantis", "play"], timeout=10)
        wait_until("the restored track playing", lambda: playerctl("status") == "Playing", timeout=10)
        wait_until("its tags", lambda: title() == "Key Three", timeout=10)
        assert loud_frames("orvantis_a", 1) > RATE // 2, "the restored track is not heard"
        self.step("play at once after launch")
        assert quit_by_closing(p, "Orvantis") == 0, "the player did not quit cleanly"


if __name__ == "__main__":
    sys.exit(run_session(Session, "playorder-failure"))
