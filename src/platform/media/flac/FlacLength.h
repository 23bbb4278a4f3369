#pragma once
// A FLAC stream's length where the file holds less than its STREAMINFO
// counts (a file cut short): the one rule the listing and the player both
// take, so that they cannot disagree.

#include <QtGlobal>

#include <optional>

class MediaInput;

namespace FlacLength {

// The frames FFmpeg decodes of the FLAC stream whose "fLaC" is at start
// (after any ID3v2 tags), when its last whole frame ends before the sample
// STREAMINFO counts: the samples up to that frame's end (FFmpeg decodes
// nothing of a frame the file holds only part of). Found from frame headers
// near the file's end (sync code, header CRC-8, fields that agree with
// STREAMINFO), a frame whole when its CRC-16 holds. Empty where STREAMINFO's
// count stands: the file holds it all (the ordinary file), STREAMINFO
// counts none, or no whole frame is found near the end.
std::optional<qint64> frames(MediaInput &input, qint64 start);

} // namespace FlacLength
