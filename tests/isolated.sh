#!/usr/bin/env bash
# Runs one test program with a home and XDG folders of its own, so tests that
# run side by side never share settings, stores or caches.
set -u
ISOLATED=$(mktemp -d "${TMPDIR:-/tmp}/orvantis-test.XXXXXX") || exit 1
trap 'rm -rf "$ISOLATED"' EXIT
export HOME="$ISOLATED/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
"$@"
