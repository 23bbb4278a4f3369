"""A person's session with the real player, driven over the accessibility bus."""
import argparse
import sys
import traceback

from desktop import Player, dump


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--shots", required=True)
    options = parser.parse_args()

    player = Player(options.player, options.shots, f"{options.shots}/player.log")
    try:
        window = player.find("frame", "Orvantis", timeout=30)
        player.screenshot("01-window")
        print(dump(window))
    except Exception:
        traceback.print_exc()
        try:
            player.screenshot("failure")
            print(dump(player.app))
        except Exception:
            pass
        return 1
    finally:
        player.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
