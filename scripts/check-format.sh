#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says.
# Usage: scripts/check-format.sh [--fix]   (--fix formats them in place)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format.sh: clang-format is not installed (scripts/deps.sh installs it)" >&2; exit 2; }
mode=(--dry-run -Werror)
[ "${1:-}" = --fix ] && mode=(-i)
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r -n 40 -P "$(nproc)" clang-format --style=file "${mode[@]}"
