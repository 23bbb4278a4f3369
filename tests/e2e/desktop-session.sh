#!/usr/bin/env bash
# Runs a command on a desktop of its own: an Xvfb X server, a private session
# bus and the accessibility bus on it, so a test can drive the real player the
# way a screen reader does. Runs inside scripts/test-services.sh (sound server,
# temporary home); stops what it started, whatever the command's outcome.
# With --window-manager a window manager (openbox) runs on it too, and the
# command finds ORVANTIS_WINDOW_MANAGER=openbox in its environment.
# Usage: tests/e2e/desktop-session.sh [--window-manager] [--] COMMAND [ARGS...]
set -uo pipefail
WINDOW_MANAGER=""
[ "${1:-}" = "--window-manager" ] && WINDOW_MANAGER=openbox && shift
[ "${1:-}" = "--" ] && shift

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/orvantis-desktop.XXXXXX") || exit 1
chmod 700 "$ROOT"
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display and writes its number to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1400x900x24 -nolisten tcp -noreset >"$ROOT/xvfb.log" 2>&1 &
PIDS+=($!)
read -r -t 20 -u "$fd" display || { echo "desktop-session: Xvfb did not start" >&2; cat "$ROOT/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# A session bus of its own: the player claims its single-instance and media
# player names there, apart from other tests.
DBUS_INFO=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
  --address="unix:path=$ROOT/bus") || { echo "desktop-session: dbus-daemon failed" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(echo "$DBUS_INFO" | sed -n 1p)
PIDS+=("$(echo "$DBUS_INFO" | sed -n 2p)")

launcher=""
for f in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$f" ] && launcher=$f && break
done
[ -n "$launcher" ] || { echo "desktop-session: at-spi-bus-launcher not found" >&2; exit 1; }
"$launcher" --launch-immediately >"$ROOT/atspi.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.1
done

if [ -n "$WINDOW_MANAGER" ]; then
  command -v openbox >/dev/null || { echo "desktop-session: openbox is not installed (scripts/deps.sh)" >&2; exit 1; }
  # openbox runs its start-up command once it manages the screen.
  openbox --config-file /etc/xdg/openbox/rc.xml --startup "touch $ROOT/wm-ready" >"$ROOT/wm.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -e "$ROOT/wm-ready" ] && break; sleep 0.1; done
  [ -e "$ROOT/wm-ready" ] || { echo "desktop-session: openbox did not start" >&2; cat "$ROOT/wm.log" >&2; exit 1; }
  export ORVANTIS_WINDOW_MANAGER=openbox
else
  unset ORVANTIS_WINDOW_MANAGER
fi

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
"$@"
