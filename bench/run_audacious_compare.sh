#!/usr/bin/env bash
# Opening a folder of tagged MP3s with 300x300 JPEG covers: Orvantis's listing plus
# tag enrichment up to its last publication, against Audacious 4.2 adding the
# same folder to its playlist and reading its tags. Rounds alternate, the two
# on the same warm files; each round of each starts a fresh process, and both
# are pinned to the same two cores (taskset -c $CORES, default 0,1), so that
# neither gets more of the machine than the other.
#
#   bench/run_audacious_compare.sh [BUILD_DIR] [FILES] [ROUNDS] [distinct|plain]    (build, 10000, 5)
#
# With "distinct" every file carries a cover of its own (by default the
# folder holds eight covers, as eight albums would); with "plain" none has
# a cover.
#
# Audacious (Debian packages audacious and audacious-plugins, installed here
# when missing: only this benchmark uses them) runs headless (-H) with a fresh
# configuration in its own D-Bus session. Its time runs from
# `audtool playlist-addurl FOLDER` to the last moment its process used CPU,
# found by sampling its CPU time every 20 ms until it has used none for one
# second and `audtool playlist-length` then shows every file. Ours is the
# time bench_appstate_enrichment --open FOLDER prints: from the start of the
# listing to the last published batch. Goal: ours at most 1.0x theirs.
#
# Bytes read per file: the growth of rchar in /proc/PID/io (every read()
# and pread(), from the page cache or the disk) over the same stretch.
# Goal: ours at most 1.5x theirs.
#
# CPU per file: for Audacious, its process's CPU time (user and system, every
# thread, from /proc/PID/stat) from the addurl to the end; for Orvantis, the
# time its threads ran on a CPU from the start of the listing to the last
# batch. Goal: ours at most 1.0x theirs.
set -euo pipefail

if [ "${1:-}" = "--audacious-round" ]; then
  # One round inside its own D-Bus session: prints "audacious-ms <ms>".
  folder=$2
  files=$3
  audacious -H >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    audtool version >/dev/null 2>&1 && break
    sleep 0.05
  done
  cpu() {
    local stat
    read -r stat <"/proc/$pid/stat"
    stat=${stat##*) }
    # Fields after the name: state is 1st, utime 12th, stime 13th.
    set -- $stat
    echo $((${12} + ${13}))
  }
  rchar() { awk '/^rchar:/ { print $2 }' "/proc/$pid/io"; }
  start=$EPOCHREALTIME
  first=$(cpu)
  firstRead=$(rchar)
  audtool playlist-addurl "$folder"
  last=$EPOCHREALTIME
  seen=$(cpu)
  while :; do
    now=$EPOCHREALTIME
    used=$(cpu)
    if [ "$used" != "$seen" ]; then
      seen=$used
      last=$now
    fi
    # Idle for a second: done once every file is in the playlist. (Asking
    # costs the player a little CPU, so it is asked only when idle.)
    if [ $((${now/./} - ${last/./})) -ge 1000000 ]; then
      [ "$(audtool playlist-length)" -ge "$files" ] && { lastRead=$(rchar); break; }
      sleep 0.2
    fi
    sleep 0.02
  done
  echo "audacious-ms $(((${last/./} - ${start/./}) / 1000))"
  echo "audacious-cpu-ms $(((seen - first) * 1000 / $(getconf CLK_TCK)))"
  echo "audacious-read-bytes $((lastRead - firstRead))"
  audtool shutdown >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  exit 0
fi

BUILD=${1:-build}
FILES=${2:-10000}
ROUNDS=${3:-5}
COVERS=${4:-}
CORES=${CORES:-0,1}
BENCH="$BUILD/bench/bench_appstate_enrichment"
[ -x "$BENCH" ] || { echo "build bench_appstate_enrichment first ($BENCH)" >&2; exit 1; }

if ! command -v audacious >/dev/null || ! command -v audtool >/dev/null ||
   ! dpkg-query -W -f='${Status}' audacious-plugins 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends audacious audacious-plugins >/dev/null
fi

# The folder is made once in the build tree (ffmpeg audio; tags and covers by
# the player's own writer) and kept for later runs; the configurations are
# temporary.
if [ "$COVERS" = distinct ]; then
  FOLDER="$(cd "$BUILD" && pwd)/bench/fixtures/distinct-covers-$FILES"
  "$BENCH" --make "$FOLDER" "$FILES" --distinct-covers || { echo "could not make $FOLDER" >&2; exit 1; }
elif [ "$COVERS" = plain ]; then
  FOLDER="$(cd "$BUILD" && pwd)/bench/fixtures/plain-$FILES"
  "$BENCH" --make "$FOLDER" "$FILES" --plain || { echo "could not make $FOLDER" >&2; exit 1; }
else
  FOLDER="$(cd "$BUILD" && pwd)/bench/fixtures/covers-$FILES"
  "$BENCH" --make "$FOLDER" "$FILES" || { echo "could not make $FOLDER" >&2; exit 1; }
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cat "$FOLDER"/* >/dev/null # warm

# Prints "MS CPU_MS READ_BYTES".
audacious_round() {
  local config="$WORK/config-$1"
  mkdir -p "$config"
  XDG_CONFIG_HOME="$config/config" XDG_CACHE_HOME="$config/cache" XDG_DATA_HOME="$config/data" \
    taskset -c "$CORES" dbus-run-session -- bash "$0" --audacious-round "$FOLDER" "$FILES" 2>/dev/null |
    awk '/^audacious-ms / { ms = $2 } /^audacious-cpu-ms / { cpu = $2 } /^audacious-read-bytes / { rb = $2 }
         END { print ms, cpu, rb }'
  rm -rf "$config"
}

# Prints "MS CPU_MS READ_BYTES".
orvantis_round() {
  taskset -c "$CORES" "$BENCH" --open "$FOLDER" |
    awk '/^open-ms / { ms = $2 } /on a CPU/ { sub(/.*on a CPU /, ""); cpu = $1 } /^read-bytes / { rb = $2 }
         END { print ms, cpu, rb }'
}

ours=()
theirs=()
ratios=()
ourCpu=()
theirCpu=()
cpuRatios=()
ourRead=()
theirRead=()
readRatios=()
for ((r = 0; r < ROUNDS; r++)); do
  read -r a ac ar < <(orvantis_round)
  read -r b bc br < <(audacious_round "$r")
  ourRead+=("$(awk -v c="$ar" -v n="$FILES" 'BEGIN { printf "%.0f", c / n }')")
  theirRead+=("$(awk -v c="$br" -v n="$FILES" 'BEGIN { printf "%.0f", c / n }')")
  readRatios+=("$(awk -v a="$ar" -v b="$br" 'BEGIN { printf "%.3f", a / b }')")
  ours+=("$a")
  theirs+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  ourCpu+=("$(awk -v c="$ac" -v n="$FILES" 'BEGIN { printf "%.4f", c / n }')")
  theirCpu+=("$(awk -v c="$bc" -v n="$FILES" 'BEGIN { printf "%.4f", c / n }')")
  cpuRatios+=("$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.3f", a / b }')")
  echo "round $((r + 1)): orvantis $a ms ($ac ms CPU), audacious $b ms ($bc ms CPU), ratio ${ratios[-1]} (CPU ${cpuRatios[-1]})"
done

summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
echo "commit: $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "files: $FILES (${COVERS:-eight 300x300 covers}); rounds: $ROUNDS, alternating; both on cores $CORES; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "orvantis listing + enrichment to the last batch: $(summary "${ours[@]}") ms"
echo "audacious 4.2 add until idle:                     $(summary "${theirs[@]}") ms"
echo "ratio per round (goal <= 1.0):                    $(summary "${ratios[@]}")"
echo "CPU per file, orvantis:                           $(summary "${ourCpu[@]}") ms"
echo "CPU per file, audacious 4.2:                      $(summary "${theirCpu[@]}") ms"
echo "CPU ratio per round (goal <= 1.0):                $(summary "${cpuRatios[@]}")"
echo "bytes read per file, orvantis:                    $(summary "${ourRead[@]}")"
echo "bytes read per file, audacious 4.2:               $(summary "${theirRead[@]}")"
echo "bytes read ratio per round (goal <= 1.5):         $(summary "${readRatios[@]}")"
