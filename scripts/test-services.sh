#!/usr/bin/env bash
# Runs a command with the services the tests need, then stops exactly those
# services again (by pid), whatever the command's outcome:
#   - a private temporary HOME and XDG_* folders,
#   - a private D-Bus session bus,
#   - a PulseAudio daemon with two null sinks, orvantis_a (default) and orvantis_b,
#   - Qt's offscreen platform.
# Usage: scripts/test-services.sh [--] COMMAND [ARGS...]
# Exits with the command's status.
set -uo pipefail
[ "${1:-}" = "--" ] && shift
if [ $# -eq 0 ]; then
  echo "usage: $0 [--] COMMAND [ARGS...]" >&2
  exit 2
fi

SERVICE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/orvantis-services.XXXXXX")
chmod 700 "$SERVICE_ROOT"
DBUS_PID=""
PULSE_PID=""

stop_services() {
  if [ -n "$PULSE_PID" ] && kill -0 "$PULSE_PID" 2>/dev/null; then
    kill "$PULSE_PID" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$PULSE_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$PULSE_PID" 2>/dev/null
  fi
  if [ -n "$DBUS_PID" ] && kill -0 "$DBUS_PID" 2>/dev/null; then
    kill "$DBUS_PID" 2>/dev/null
  fi
  rm -rf "$SERVICE_ROOT"
}
trap stop_services EXIT
trap 'exit 130' INT TERM

export HOME="$SERVICE_ROOT/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$SERVICE_ROOT/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
export LANG=${ORVANTIS_TEST_LANG:-C.UTF-8}
export LC_ALL=$LANG

# D-Bus session bus.
DBUS_INFO=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
  --address="unix:path=$XDG_RUNTIME_DIR/bus") || { echo "test-services: dbus-daemon failed" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(echo "$DBUS_INFO" | sed -n 1p)
DBUS_PID=$(echo "$DBUS_INFO" | sed -n 2p)

# PulseAudio with two null sinks (norewinds keeps playback at real time).
pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --log-target="file:$XDG_RUNTIME_DIR/pulse.log" --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=orvantis_a rate=48000 norewinds=1 sink_properties=device.description=OrvantisA" \
  --load="module-null-sink sink_name=orvantis_b rate=48000 norewinds=1 sink_properties=device.description=OrvantisB" \
  >/dev/null 2>&1
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && [ -s "$XDG_RUNTIME_DIR/pulse/pid" ] && break
  sleep 0.1
done
PULSE_PID=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || true)
if [ -z "$PULSE_PID" ] || ! pactl info >/dev/null 2>&1; then
  echo "test-services: PulseAudio did not start" >&2
  cat "$XDG_RUNTIME_DIR/pulse.log" >&2 2>/dev/null
  exit 1
fi
pactl set-default-sink orvantis_a

"$@"
status=$?
exit $status
