#pragma once
// The tag service: turns an audio file into a complete Track (tags, cover,
// duration, bit rate, sample rate, format) and tells which files it reads.
//
// One shared instance, serialised: its work runs on one worker thread, one
// call at a time, and callers wait on the returned future (or co_await it).
// Reading never fails: whatever cannot be read falls back to a default.

#include "models/Track.h"
#include "platform/foundation/Async.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QUrl>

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

    // The file's Track. Always delivers a Track: a file that cannot be opened
    // gives the defaults (title from the file name, "Unknown Artist", ...),
    // its size when it exists and its upper-cased extension as format.
    // The Track's id is the path of the URL exactly as given.
    QFuture<Track> readMetadata(const QUrl &url);

private:
    TagService();

    const QSet<QString> m_supportedExtensions;
    SerialExecutor m_executor;
};
