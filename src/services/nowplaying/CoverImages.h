#pragma once
// Decoded covers for every place that shows one: the track list and its album
// header, the history, the player bar, the desktop's now-playing display, the
// cover mode and the editors. One cache for them all, keyed by the picture's
// digest and the size and shape asked for, so an album's cover is decoded
// once for the album, not once per track or per view.
//
// Pictures are read (one left in its file is read from it) and decoded on
// worker threads, never the interface's: a big cover (3000 x 3000 pixels)
// takes a good part of a second to decode at full size, so a track starts to
// sound as soon with a cover as without. JPEG pictures are decoded straight
// at the size wanted. Results are kept, the least recently used going first
// once they pass a budget of memory; a request for a picture, size and shape
// already being decoded shares that decoding. Bytes that are no picture give
// a null image, kept like any other result.

#include "models/Track.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QPromise>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CoverImages
{
public:
    enum class Shape {
        filled, // scaled, keeping its shape, to fill the size, and cropped to it
        fitted, // scaled, keeping its shape, to fit within the size
        whole,  // as it is (the size is not used)
    };

    // A track's picture: a key naming it (equal pictures, equal keys; cheap
    // to make), the picture, and a way to read its bytes on a worker thread.
    struct Picture
    {
        QString key;
        TrackPicture picture;
        std::function<QByteArray()> read;
    };
    // The track's embedded cover; none without one.
    static std::optional<Picture> picture(const Track &track);

    static CoverImages &shared();
    CoverImages();
    ~CoverImages();
    CoverImages(const CoverImages &) = delete;
    CoverImages &operator=(const CoverImages &) = delete;

    // The picture at size in shape; a null image when it does not decode.
    // Finishes at once when the result is kept.
    QFuture<QImage> image(const TrackPicture &picture, QSize size, Shape shape);
    // The result kept for the picture, size and shape, if any (a lookup that
    // starts nothing; any thread).
    std::optional<QImage> kept(const TrackPicture &picture, QSize size, Shape shape);
    // Whether the picture decodes, once any size or shape of it was decoded.
    std::optional<bool> decodes(const TrackPicture &picture) const;

    // The same for the places that show a picture filled to a size.
    QFuture<QImage> filling(const Picture &picture, QSize size);
    std::optional<QImage> kept(const Picture &picture, QSize size);

    // Decodings run so far (tests, diagnostics).
    int decodings() const;
    // The most results kept, whatever their size: small pictures must not
    // pile up as tracks go by (a few screens' worth, not a library's).
    static constexpr qsizetype mostKept = 256;
    // Results kept, and their bytes (tests, diagnostics).
    qsizetype keptCount() const;
    qint64 keptBytes() const;
    // Drops every result (tests).
    void forget();

    // The decoding itself, on the calling thread.
    static QImage decode(const QByteArray &bytes, QSize size, Shape shape);
    static QImage decodeFilled(const QByteArray &bytes, const QSize &pixels);

private:
    struct Key
    {
        TrackPicture::Digest digest;
        QSize size;
        Shape shape = Shape::filled;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed);
    using Entry = std::pair<Key, QImage>;

    static Key keyOf(const TrackPicture &picture, QSize size, Shape shape);
    void finished(const Key &key, const QImage &image);
    // Keeps a result (lock held).
    void keep(const Key &key, const QImage &image);

    QThreadPool m_pool;
    mutable std::mutex m_mutex;
    std::list<Entry> m_order; // the most recently used first
    QHash<Key, std::list<Entry>::iterator> m_index;
    qint64 m_total = 0; // bytes of the kept images
    // Each request has a future of its own (a future takes one continuation).
    QHash<Key, std::vector<std::shared_ptr<QPromise<QImage>>>> m_running;
    QHash<TrackPicture::Digest, bool> m_decodes;
    int m_decodings = 0;
};
