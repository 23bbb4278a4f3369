#include "views/tracklist/CoverCache.h"

#include "services/nowplaying/CoverImages.h"

#include <QtConcurrent>

namespace {
// A folder shows one cover at a time; a few dozen folders' worth is plenty.
constexpr qsizetype maximumEntries = 64;
} // namespace

CoverCache::CoverCache(QObject *parent) : QObject(parent)
{
    m_pool.setMaxThreadCount(2);
}

CoverCache::~CoverCache()
{
    // Results of work still running are dropped with their context (this).
    m_pool.clear();
    m_pool.waitForDone();
}

CoverCache::Entry &CoverCache::entryFor(const Track &track)
{
    auto it = m_entries.find(track.id());
    const TrackPicture &picture = track.artworkData;
    if (it != m_entries.end()) {
        if (it->picture == picture)
            return *it;
        *it = Entry();
        it->picture = picture;
        return *it;
    }
    if (m_entries.size() >= maximumEntries)
        m_entries.erase(m_entries.begin());
    Entry &entry = *m_entries.insert(track.id(), Entry());
    entry.picture = picture;
    return entry;
}

CoverCache::Lookup CoverCache::filled(const Track &track, const QSize &pixels)
{
    if (!track.artworkData || pixels.isEmpty())
        return {Status::none, {}};
    Entry &entry = entryFor(track);
    if (entry.undecodable)
        return {Status::undecodable, {}};
    const quint64 key = sizeKey(pixels);
    if (const auto it = entry.sizes.constFind(key); it != entry.sizes.constEnd())
        return {Status::ready, *it};
    if (!entry.pending.value(key)) {
        entry.pending.insert(key, true);
        const QString id = track.id();
        const TrackPicture picture = entry.picture;
        QtConcurrent::run(&m_pool, [picture, pixels] {
            return decodeFilled(picture.bytes(), pixels);
        }).then(this, [this, id, picture, key](const QImage &image) {
            auto it = m_entries.find(id);
            // The picture changed meanwhile: this result is stale.
            if (it == m_entries.end() || it->picture != picture)
                return;
            it->pending.remove(key);
            if (image.isNull())
                it->undecodable = true;
            else
                it->sizes.insert(key, image);
            Q_EMIT coverReady(id);
        });
    }
    return {Status::decoding, {}};
}

std::optional<bool> CoverCache::isDecodable(const Track &track)
{
    if (!track.artworkData)
        return false;
    Entry &entry = entryFor(track);
    if (entry.undecodable)
        return false;
    if (!entry.sizes.isEmpty())
        return true;
    if (entry.picture.isInFile())
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(entry.picture.bytes()) || image.isNull()) {
        entry.undecodable = true;
        return false;
    }
    return true;
}

QFuture<QImage> CoverCache::decodeFull(const Track &track)
{
    const TrackPicture picture = track.artworkData;
    return QtConcurrent::run(&m_pool, [picture] {
        const QByteArray bytes = picture.bytes();
        QImage image;
        if (bytes.isEmpty() || !image.loadFromData(bytes))
            return QImage();
        return image;
    });
}

QImage CoverCache::decodeFilled(const QByteArray &bytes, const QSize &pixels)
{
    return CoverImages::decodeFilled(bytes, pixels);
}

void CoverCache::clear()
{
    m_entries.clear();
}
