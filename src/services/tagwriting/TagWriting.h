#pragma once
// The entry through which the rest of the player writes tags: which files can
// be tagged, and writing a track's texts, year and cover into its own file.
// Both run synchronously; the tag service calls them on its worker thread.

#include "models/Track.h"
#include "services/tagwriting/ID3TagFields.h"
#include "services/tagwriting/TagFile.h"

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

// Writes only the present fields into the file at url (a cover takes the
// place of its front cover); everything else in the file stays. With
// `expected`, the file must still be that one (device, inode, size,
// modification time): otherwise it is left alone and changedOnDisk thrown.
// Returns the written file's identity. Throws as writeMetadata() does. Writes
// of one batch clear each folder of dead writes' leftovers once.
TagFile::FileIdentity writeTags(const QUrl &url, const ID3TagFields &fields,
                                const std::optional<TagFile::FileIdentity> &expected = {},
                                TagFile::Batch *batch = nullptr);

// "image/png" for data that starts with the PNG signature, else "image/jpeg".
QString artworkMimeType(const std::optional<QByteArray> &artworkData);

// The fields written for a track: the four texts always, year and cover when present.
ID3TagFields tagFields(const Track &track);

} // namespace TagWriting
