# Sourced by the reader benchmarks: builds bench_hostile_read in BUILD_DIR
# (and in BASELINE_BUILD_DIR when given) and sets here, build, rounds and
# programs (ours first, then the baseline's).
# Usage: source reader_programs.sh [BUILD_DIR] [BASELINE_BUILD_DIR] [ROUNDS]
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
baseline=${2:-}
rounds=${3:-3}
cmake --build "$build" --target bench_hostile_read -j"${BENCH_JOBS:-4}" >&2
programs=("$build/bench/bench_hostile_read")
if [ -n "$baseline" ]; then
  baseline=$(cd "$baseline" && pwd)
  cmake --build "$baseline" --target bench_hostile_read -j"${BENCH_JOBS:-4}" >&2
  programs+=("$baseline/bench/bench_hostile_read")
fi
