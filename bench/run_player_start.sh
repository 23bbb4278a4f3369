#!/usr/bin/env bash
# The whole player, its window on an X server of its own, started over the
# large favourites store of run_store_start.sh (made once by
# bench_store_start): the process's CPU over its first 45 s, its peak and
# resident memory then, the time SIGTERM takes to end it, its exit status and
# whether the playlists file is as it was. Builds alternate in each round;
# prints each run and the medians with min-max.
# Needs the test services: run it through scripts/test-services.sh.
# Usage: bench/run_player_start.sh [--entries N] [--rounds R] BUILD_DIR [OTHER_BUILD_DIR...]
set -euo pipefail
source "$(dirname "$0")/store_start_common.sh" "$@"
# Xvfb names its display when it is ready to take clients.
shown=$(mktemp)
Xvfb -displayfd 5 -screen 0 1280x800x24 5>"$shown" >/dev/null 2>&1 &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; rm -f "$shown"' EXIT
until [ -s "$shown" ]; do
  kill -0 "$xpid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display=$(head -n 1 "$shown")
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
tick=$(getconf CLK_TCK)
log=$(mktemp)
for ((r = 0; r < rounds; r++)); do
  for b in "${builds[@]}"; do
    home=$(mktemp -d)
    mkdir -p "$home/data/Orvantis" "$home/config/Orvantis"
    cp "$data/store/playlists.json" "$data/store/relocation.json" "$home/data/Orvantis/"
    cp "$data/store/Orvantis.conf" "$home/config/Orvantis/Orvantis.conf"
    HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$b/src/orvantis" >/dev/null 2>&1 &
    pid=$!
    sleep 45
    read -r user system < <(awk '{print $14, $15}' "/proc/$pid/stat")
    peak=$(awk '/VmHWM/{print $2}' "/proc/$pid/status")
    resident=$(awk '/VmRSS/{print $2}' "/proc/$pid/status")
    began=$(date +%s%N)
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    ended=$(date +%s%N)
    kept=0
    cmp -s "$data/store/playlists.json" "$home/data/Orvantis/playlists.json" && kept=1
    cpu=$(awk -v u="$user" -v s="$system" -v t="$tick" 'BEGIN { printf "%.2f", (u + s) / t }')
    echo "$b cpu_s=$cpu peak_mib=$((peak / 1024)) resident_mib=$((resident / 1024))" \
      "quit_ms=$(((ended - began) / 1000000)) status=$status file_kept=$kept" | tee -a "$log"
    rm -rf "$home"
  done
done
medians "$log" "${builds[@]}"
rm -f "$log"
