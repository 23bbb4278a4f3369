#include "views/tracklist/CoverCache.h"

#include "services/nowplaying/CoverImages.h"

CoverCache::CoverCache(QObject *parent) : QObject(parent)
{
}

// Decodings still running finish for the shared covers; their results reach
// no view that is gone (the continuations have this as their context).
CoverCache::~CoverCache() = default;

CoverCache::Lookup CoverCache::filled(const Track &track, const QSize &pixels)
{
    const TrackPicture &picture = track.artworkData;
    if (!picture || pixels.isEmpty())
        return {Status::none, {}};
    CoverImages &covers = CoverImages::shared();
    if (const std::optional<QImage> image = covers.kept(picture, pixels, CoverImages::Shape::filled))
        return image->isNull() ? Lookup{Status::undecodable, {}} : Lookup{Status::ready, *image};
    const Wanted wanted{picture.digest(), pixels};
    auto waiting = m_waiting.find(wanted);
    if (waiting == m_waiting.end()) {
        waiting = m_waiting.insert(wanted, {});
        covers.image(picture, pixels, CoverImages::Shape::filled).then(this, [this, wanted](const QImage &) {
            for (const QString &id : m_waiting.take(wanted))
                Q_EMIT coverReady(id);
        });
    }
    waiting->insert(track.id());
    return {Status::decoding, {}};
}

std::optional<bool> CoverCache::isDecodable(const Track &track)
{
    const TrackPicture &picture = track.artworkData;
    if (!picture)
        return false;
    if (const std::optional<bool> known = CoverImages::shared().decodes(picture))
        return known;
    const std::optional<QByteArray> held = picture.heldBytes();
    if (!held)
        return std::nullopt;
    QImage image;
    return image.loadFromData(*held) && !image.isNull();
}

QFuture<QImage> CoverCache::decodeFull(const Track &track)
{
    return CoverImages::shared().image(track.artworkData, QSize(), CoverImages::Shape::whole);
}
