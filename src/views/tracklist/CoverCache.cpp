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
    if (const auto waiting = m_waiting.find(wanted); waiting != m_waiting.end()) {
        waiting->insert(track.id());
        return {Status::decoding, {}};
    }
    m_waiting.insert(wanted, {track.id()});
    // A decoding that ended since kept() was asked runs the continuation at
    // once, within this call: what it tells goes out on a later turn, once
    // the caller has taken the answer below.
    covers.image(picture, pixels, CoverImages::Shape::filled).then(this, [this, wanted](const QImage &) {
        QMetaObject::invokeMethod(
            this,
            [this, wanted] {
                for (const QString &id : m_waiting.take(wanted))
                    Q_EMIT coverReady(id);
            },
            Qt::QueuedConnection);
    });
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
