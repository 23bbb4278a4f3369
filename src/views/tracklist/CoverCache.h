#pragma once
// Decoded covers, keyed by track id. Pictures are read (a picture left in its
// file is read from it), decoded and scaled on a worker thread (as QImage),
// once per size, and kept until the track's picture changes; whoever paints
// only ever looks one up. Main thread.

#include "models/Track.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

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

    // Decodes and crops to fill; a null image when the bytes are not a picture.
    static QImage decodeFilled(const QByteArray &bytes, const QSize &pixels);

    // Drops every decoded picture.
    void clear();

Q_SIGNALS:
    // A size of the track's picture was decoded, or found undecodable.
    void coverReady(const QString &trackID);

private:
    struct Entry
    {
        TrackPicture picture;
        bool undecodable = false;
        QHash<quint64, QImage> sizes;
        QHash<quint64, bool> pending;
    };

    Entry &entryFor(const Track &track);
    static quint64 sizeKey(const QSize &size)
    {
        return (quint64(quint32(size.width())) << 32) | quint32(size.height());
    }

    QThreadPool m_pool;
    QHash<QString, Entry> m_entries;
};
