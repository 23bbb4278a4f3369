#!/usr/bin/env bash
# The player starts without FFmpeg: the binary names none of its libraries,
# so they load only when first used (see src/platform/media/FFmpegLibrary.h).
# Its stand-ins for FFmpeg's functions are not exported, so the libraries,
# once loaded, call each other and never the stand-ins.
set -euo pipefail
binary=$1
fail() { echo "FAIL: $*"; exit 1; }

needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no needed libraries in $binary"
if linked=$(grep -E '^lib(av|sw|postproc)' <<<"$needed"); then
  fail "$binary is linked against $(tr '\n' ' ' <<<"$linked")"
fi

exported=$(nm -D --defined-only "$binary" | awk '{print $NF}' | grep -E '^(av|avio|avcodec|avformat|swr)_' || true)
[ -z "$exported" ] || fail "$binary exports $(tr '\n' ' ' <<<"$exported")"
echo "PASS: no FFmpeg library needed, no FFmpeg function exported"
