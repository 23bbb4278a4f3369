#!/usr/bin/env bash
# Folder scanner benchmark: builds bench_folderscanner, makes its test folders
# (a folder of 10,000 files and a library of 100,000 folders) in a temporary
# folder, compares the scanner with readdir+lstat and with find in one run,
# prints the figures and removes the folders again.
# Usage: bench/run_folderscanner.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$build" --target bench_folderscanner >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
bench="$build/bench/bench_folderscanner"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvantis-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "making test folders in $work ..."
"$bench" make "$work"
# Warm the cache for both sides alike before anything is timed.
find "$work" >/dev/null
LANG=${LANG:-C.UTF-8} "$bench" run "$work"
