#!/bin/bash
# A 100-hour AAC book as ffmpeg makes one (32 kb/s mono, 48 kHz, its movie
# box at the end, an edit list for the encoder delay), from ten minutes
# encoded once and joined 600 times without re-encoding (a few minutes):
# book100h.m4a beeps throughout; book100h-marked.m4a is silent but for the
# ten minutes from 50 h and from 99 h, which beep, so a seek between them is
# heard when it lands.
# Usage: bench/make_audiobook.sh DIR   (makes both in DIR once)
set -e
mkdir -p "$1"
cd "$1"
encode() {
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "$1" -t 600 -ac 1 -c:a aac -b:a 32k "$2"
}
[ -f part.m4a ] || encode "sine=frequency=440:beep_factor=4:sample_rate=48000" part.m4a
[ -f silence.m4a ] || encode "anullsrc=r=48000:cl=mono" silence.m4a
if [ ! -f book100h.m4a ]; then
  rm -f list.txt; for i in $(seq 600); do echo "file 'part.m4a'" >> list.txt; done
  ffmpeg -hide_banner -nostdin -loglevel error -y -f concat -safe 0 -i list.txt -c copy book100h.tmp.m4a
  mv book100h.tmp.m4a book100h.m4a
fi
if [ ! -f book100h-marked.m4a ]; then
  rm -f marked.txt
  for i in $(seq 0 599); do
    if [ "$i" = 300 ] || [ "$i" = 594 ]; then echo "file 'part.m4a'"; else echo "file 'silence.m4a'"; fi
  done > marked.txt
  ffmpeg -hide_banner -nostdin -loglevel error -y -f concat -safe 0 -i marked.txt -c copy book100h-marked.tmp.m4a
  mv book100h-marked.tmp.m4a book100h-marked.m4a
fi
