#pragma once
// The tag side of a media asset: a file's tags, read with TagLib, as the
// metadata formats and items described in MediaAsset.h.
//
// TagLib never reads an ID3v2 tag of a file: wherever one is (before an MP3's
// or AAC's audio, in a WAV's or AIFF's chunk, before a FLAC's stream), the
// player's own walk (ID3v2Frames.h) finds its frames, and TagLib only turns
// each plain frame into texts and pictures. Of a tag's frames, those the
// reading rules look at (the first 4096) and the first 256 others become
// items, each handed to TagLib only as far as it is used: a text's values
// up to just past what an editor takes whole (a genre's each once), a cover whole, the
// other frames' start, never inflated; and no more text a tag than a budget
// allows. The other chunks and blocks of
// RIFF and AIFF files are walked by the player too.
//
// The same holds for the comments of Ogg Vorbis, Opus and FLAC and of FLAC
// files: where a comment header or block holds more, the player's own read
// of the container finds it, TagLib is shown it empty (or as padding) and is
// handed a block of only those comments. And for an MP4's items: TagLib is
// shown an item list of only those. A file with fewer is read by TagLib as
// it stands. Writing goes by the file on disk, never by these
// items: a save keeps every comment.

#include "platform/media/MediaAsset.h"

#include <QString>

class MediaInput;

namespace TagItems {

// containerName is FFmpeg's name for the file's container, which decides how
// the tags are read; when empty (FFmpeg could not open the file) the path's
// extension decides. Fails when the file cannot be parsed at all.
Loaded<QList<MetadataFormatItems>> read(MediaInput &input, const QString &containerName);

} // namespace TagItems
