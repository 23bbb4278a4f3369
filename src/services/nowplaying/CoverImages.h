#pragma once
// The playing track's cover for the places that show it small, decoded and
// scaled away from the interface thread, once per picture and size.
//
// A big cover (3000 x 3000 pixels) takes a good part of a second to decode
// at full size; the interface thread never does it, so a track starts to
// sound as soon with a cover as without. JPEG pictures are decoded straight
// at the size wanted. The last few results are kept, so the same cover asked
// for again (the next track of an album, a track played again) comes at once.

#include "models/Track.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <mutex>
#include <optional>

class CoverImages
{
public:
    // A track's picture: a key naming it (equal pictures, equal keys; cheap
    // to make) and a way to read its bytes on a worker thread.
    struct Picture
    {
        QString key;
        std::function<QByteArray()> read;
    };
    // The track's embedded cover; none without one.
    static std::optional<Picture> picture(const Track &track);

    static CoverImages &shared();
    CoverImages();
    ~CoverImages();
    CoverImages(const CoverImages &) = delete;
    CoverImages &operator=(const CoverImages &) = delete;

    // The picture scaled, keeping its shape, to fill size and cropped to it;
    // a null image when it does not decode. Finishes at once when the result
    // is kept; a request for a picture and size already being decoded shares
    // that decoding.
    QFuture<QImage> filling(const Picture &picture, QSize size);
    // The result kept for the picture and size, if any.
    std::optional<QImage> kept(const QString &key, QSize size) const;

    // The decoding itself, on the calling thread.
    static QImage decodeFilled(const QByteArray &bytes, const QSize &pixels);

private:
    static QString entryKey(const QString &key, QSize size);
    void finished(const QString &entry, const QImage &image);

    QThreadPool m_pool;
    mutable std::mutex m_mutex;
    QList<QPair<QString, QImage>> m_kept; // most recent last
    QHash<QString, QFuture<QImage>> m_running;
};
