#!/bin/bash
# A 100-hour AAC book as ffmpeg makes one (32 kb/s mono, 48 kHz, its movie
# box at the end, an edit list for the encoder delay), from ten minutes
# encoded once and joined 600 times without re-encoding (a few minutes).
# Usage: bench/make_audiobook.sh DIR   (makes DIR/book100h.m4a once)
set -e
mkdir -p "$1"
cd "$1"
[ -f book100h.m4a ] && exit 0
ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000" -t 600 -ac 1 -c:a aac -b:a 32k part.m4a
rm -f list.txt; for i in $(seq 600); do echo "file 'part.m4a'" >> list.txt; done
ffmpeg -hide_banner -nostdin -loglevel error -y -f concat -safe 0 -i list.txt -c copy book100h.tmp.m4a
mv book100h.tmp.m4a book100h.m4a
