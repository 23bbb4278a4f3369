#include "services/tags/TagService.h"

#include "platform/foundation/Paths.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/TagWriting.h"

#include <QThread>

#include <algorithm>

namespace {
// Reading is mostly parsing: about one thread per core, two at least so
// that slow disks overlap. Four at most: the interface takes the results at
// its own pace, so more threads mostly sleep and wake for every batch, which
// costs more CPU than it saves time (eight threads read a big folder no
// sooner than four, for far more CPU).
int readingThreads()
{
    return std::clamp(QThread::idealThreadCount(), 2, 4);
}
} // namespace

TagService &TagService::shared()
{
    static TagService instance;
    return instance;
}

TagService::TagService()
    : m_supportedExtensions{QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
                            QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
                            QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("alac")},
      m_workers(readingThreads())
{
}

bool TagService::isSupportedAudioFile(const QUrl &url) const
{
    return m_supportedExtensions.contains(Paths::pathExtension(Paths::path(url)).toLower());
}

bool TagService::supportsTagWriting(const QUrl &url) const
{
    return TagWriting::supportsTagWriting(url);
}

QFuture<void> TagService::writeMetadata(const Track &track)
{
    return m_workers.runExclusive([track] { TagWriting::writeMetadata(track); });
}

QFuture<TagFile::FileIdentity> TagService::writeTags(const QUrl &url, const ID3TagFields &fields,
                                                     const std::optional<TagFile::FileIdentity> &expected,
                                                     std::shared_ptr<TagFile::Batch> batch)
{
    return m_workers.runExclusive([url, fields, expected, batch = std::move(batch)] {
        return TagWriting::writeTags(url, fields, expected, batch.get());
    });
}

QFuture<TagFile::FileIdentity> TagService::fileIdentity(const QUrl &url)
{
    return m_workers.runShared([url] { return TagFile::identityOf(Paths::path(url)); });
}

QFuture<Track> TagService::readMetadata(const QUrl &url)
{
    return m_workers.runShared([url] { return TagReading::readMetadata(url); });
}

QFuture<TagReading::EditingRead> TagService::readForEditing(const QUrl &url)
{
    return m_workers.runShared([url] { return TagReading::readForEditing(url); });
}

QFuture<Track> TagService::readMetadata(const QList<QUrl> &urls, const CancellationToken &token)
{
    return m_workers.readEach(urls, token, [](const QUrl &url) { return TagReading::readMetadata(url); });
}
