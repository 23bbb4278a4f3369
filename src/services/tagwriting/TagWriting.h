#pragma once
// The entry through which the rest of the player writes tags: which files can
// be tagged, and writing a track's texts, year and cover into its own file.
// Both run synchronously; the tag service calls them on its worker thread.

#include "models/Track.h"
#include "services/tagwriting/ID3TagFields.h"

#include <QUrl>

namespace TagWriting {

// True exactly when the URL's extension, in any letter case, is "mp3" or
// "flac". Nothing on disk is looked at.
bool supportsTagWriting(const QUrl &url);

// Writes the track's title, artist, album, album artist, year and cover into
// the file at its url (FLAC writer for "flac", ID3v2.3 writer for "mp3").
// Throws ID3WriterError: notAnMP3 for any other extension (nothing is read),
// ioError when reading, parsing or writing fails (the file stays as it was).
void writeMetadata(const Track &track);

// "image/png" for data that starts with the PNG signature, else "image/jpeg".
QString artworkMimeType(const std::optional<QByteArray> &artworkData);

// The fields written for a track: the four texts always, year and cover when present.
ID3TagFields tagFields(const Track &track);

} // namespace TagWriting
