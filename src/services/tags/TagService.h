#pragma once
// The tag service: turns an audio file into a complete Track (tags, cover,
// duration, bit rate, sample rate, format), tells which files it reads and
// which it can tag, and writes edited tags back.
//
// One shared instance. Its work runs on a few worker threads of its own
// (about one per core): reads run several at once, a write runs alone, and
// work starts in the order it was asked for, so a read asked for after a write
// sees what was written. Callers wait on the returned future (or co_await it).
// Reading never fails: whatever cannot be read falls back to a default.

#include "models/Track.h"
#include "platform/foundation/Async.h"
#include "services/tags/TagReading.h"
#include "services/tags/TagWorkers.h"
#include "services/tagwriting/ID3TagFields.h"
#include "services/tagwriting/TagFile.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>

class TagService
{
public:
    // The one instance, created on first use (thread-safe) and never released.
    static TagService &shared();

    TagService(const TagService &) = delete;
    TagService &operator=(const TagService &) = delete;

    // True when the URL's extension, lower-cased, is one the player plays
    // ("mp3", "m4a", "flac", "wav", "aiff", "aif", "aac", "ogg", "alac").
    bool isSupportedAudioFile(const QUrl &url) const;

    // True exactly when the URL's extension, in any letter case, is "mp3" or
    // "flac"; nothing on disk is looked at.
    bool supportsTagWriting(const QUrl &url) const;

    // Writes the track's title, artist, album, album artist, year and cover
    // into its file, on the service's worker thread, without interruption by
    // other work of the service. The future carries ID3WriterError on failure
    // (the file then stays as it was); waiting on it rethrows the error.
    QFuture<void> writeMetadata(const Track &track);

    // Writes only the present fields into the file (see TagWriting::writeTags),
    // alone like writeMetadata(). With `expected`, a file that is no longer
    // that one is left alone (changedOnDisk). Delivers the new file's identity.
    // The writes of a save of many files share one batch (newBatch()).
    QFuture<TagFile::FileIdentity> writeTags(const QUrl &url, const ID3TagFields &fields,
                                             const std::optional<TagFile::FileIdentity> &expected,
                                             std::shared_ptr<TagFile::Batch> batch = {});

    // A batch for the writes of one save.
    static std::shared_ptr<TagFile::Batch> newBatch() { return std::make_shared<TagFile::Batch>(); }

    // The file's identity now, for a later writeTags(); after every write
    // asked for before it.
    QFuture<TagFile::FileIdentity> fileIdentity(const QUrl &url);

    // The file's Track. Always delivers a Track: a file that cannot be opened
    // gives the defaults (title from the file name, "Unknown Artist", ...),
    // its size when it exists and its upper-cased extension as format.
    // The Track's id is the path of the URL exactly as given.
    QFuture<Track> readMetadata(const QUrl &url);

    // The file read for an editor, its texts whole (see
    // TagReading::readForEditing()); after every write asked for before it.
    QFuture<TagReading::EditingRead> readForEditing(const QUrl &url);

    // The files' Tracks, read several at once: the future's result at index
    // i is the Track of urls[i], given as soon as that file is read, whatever
    // the others do. Once the token is cancelled, reads not yet begun are not
    // made and their indexes get no result.
    QFuture<Track> readMetadata(const QList<QUrl> &urls, const CancellationToken &token);

    // How many files are read at once at most.
    int readingThreadCount() const { return m_workers.threadCount(); }

private:
    TagService();

    const QSet<QString> m_supportedExtensions;
    TagWorkers m_workers;
};
