#!/usr/bin/env bash
# Installs the build into a prefix of its own and checks what the desktop
# needs from it: the binary, its launcher entry (valid, starting the binary,
# showing the icon, filed under audio players) and the icon.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

[ -x "$prefix/bin/orvantis" ] || fail "bin/orvantis is not installed"

entry="$prefix/share/applications/orvantis.desktop"
[ -f "$entry" ] || fail "share/applications/orvantis.desktop is not installed"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/deps.sh installs desktop-file-utils)"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects orvantis.desktop"
grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
grep -qx 'Exec=orvantis' "$entry" || fail "the entry does not start orvantis"
grep -qx 'Icon=orvantis' "$entry" || fail "the entry does not name the orvantis icon"
grep -qx 'Categories=AudioVideo;Audio;Player;' "$entry" || fail "the entry is not filed under audio players"
# The player opens folders, not files given to it: it claims no file types.
! grep -q '^MimeType=' "$entry" || fail "the entry claims file types"

icon="$prefix/share/icons/hicolor/scalable/apps/orvantis.svg"
[ -f "$icon" ] || fail "share/icons/hicolor/scalable/apps/orvantis.svg is not installed"
python3 - "$icon" <<'PY' || fail "the icon is not a square SVG image"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == '{http://www.w3.org/2000/svg}svg'
x, y, w, h = (float(v) for v in root.get('viewBox').split())
assert w == h > 0
PY
echo "PASS: binary, launcher entry and icon installed"
