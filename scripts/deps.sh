#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
# Does nothing when all are present; refreshes the package index only when it must install.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins qcoro-qt6-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libtag1-dev libpulse-dev libbenchmark-dev libssl-dev zlib1g-dev
  ffmpeg pulseaudio pulseaudio-utils dbus fonts-dejavu-core fonts-inter playerctl openssl python3-mutagen
  poppler-utils
  flac libimage-exiftool-perl mediainfo
  clang libclang-rt-14-dev clang-format
  xvfb xdotool at-spi2-core python3-gi python3-xlib gir1.2-atspi-2.0
  openbox
  desktop-file-utils
  python3-fusepy
  libjemalloc2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps.sh: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
