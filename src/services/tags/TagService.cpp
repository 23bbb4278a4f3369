#include "services/tags/TagService.h"

#include "platform/foundation/Paths.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/TagWriting.h"

TagService &TagService::shared()
{
    static TagService instance;
    return instance;
}

TagService::TagService()
    : m_supportedExtensions{QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("flac"),
                            QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif"),
                            QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("alac")}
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
    return m_executor.run([track] { TagWriting::writeMetadata(track); });
}

QFuture<Track> TagService::readMetadata(const QUrl &url)
{
    return m_executor.run([url] { return TagReading::readMetadata(url); });
}
