#pragma once
// Covers for a view's rows and header, from the decoded covers that every
// view shares (CoverImages): pictures are read (a picture left in its file is
// read from it), decoded and scaled on a worker thread, once per picture and
// size whichever track and view asked; whoever paints only ever looks one
// up, and coverReady tells the tracks whose picture arrived. Main thread.

#include "models/Track.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <optional>

class CoverCache : public QObject
{
    Q_OBJECT

public:
    explicit CoverCache(QObject *parent = nullptr);
    ~CoverCache() override;

    enum class Status {
        none,        // the track has no picture bytes
        decoding,    // asked for, not ready yet
        ready,       // decoded
        undecodable, // the bytes are not a picture
    };

    struct Lookup
    {
        Status status = Status::none;
        QImage image; // set when ready: exactly the asked pixel size
    };

    // The track's picture scaled to fill `pixels` (cropped about its centre).
    // When it is not there yet, decoding starts and coverReady follows.
    Lookup filled(const Track &track, const QSize &pixels);

    // Whether the track's picture decodes: known once any size was decoded
    // or found undecodable; a picture held in memory is decided here and now
    // (never call it while painting); one left in its file is not read here,
    // so it stays unknown until a size of it was asked for and decoded.
    std::optional<bool> isDecodable(const Track &track);

    // The whole picture at its own size, decoded on the worker; a null image
    // when the bytes are not a picture.
    QFuture<QImage> decodeFull(const Track &track);

Q_SIGNALS:
    // A size of the track's picture was decoded, or found undecodable.
    void coverReady(const QString &trackID);

private:
    struct Wanted
    {
        TrackPicture::Digest digest;
        QSize pixels;
        bool operator==(const Wanted &) const = default;
    };
    friend size_t qHash(const Wanted &wanted, size_t seed)
    {
        return qHashMulti(seed, wanted.digest, wanted.pixels.width(), wanted.pixels.height());
    }

    // The tracks waiting for each picture and size being decoded.
    QHash<Wanted, QSet<QString>> m_waiting;
};
