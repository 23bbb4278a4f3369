#pragma once
// One audio file and its metadata. A plain value: copies share their texts and
// picture until one of them changes. The picture read from a file stays in
// the file until someone needs it (see TrackPicture).

#include "models/TrackPicture.h"

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

class Track
{
public:
    // What a track is built from, named at the call site:
    //   Track(Track::Fields{.url = url, .title = title, .format = "FLAC"})
    // Absent texts get their defaults (title: file name without extension,
    // artist "Unknown Artist", album "Unknown Album", album artist: the
    // artist); present but empty texts stay empty; format is upper-cased.
    // Every member has a default, so an initializer names only what it sets.
    struct Fields
    {
        QUrl url{};
        std::optional<QString> title{};
        std::optional<QString> artist{};
        std::optional<QString> album{};
        std::optional<QString> albumArtist{};
        std::optional<qint64> year{};
        std::optional<QString> genre{};
        std::optional<qint64> trackNumber{};
        double duration = 0;
        std::optional<qint64> bitrate{};
        std::optional<qint64> sampleRate{};
        QString format{};
        qint64 fileSize = 0;
        TrackPicture artworkData{};
        // The url's local path, when the caller has it at hand: the track
        // then keeps that string instead of turning the url back into one.
        QString path{};
    };

    Track() = default;
    explicit Track(const Fields &fields);

    const QString &id() const { return m_id; }
    const QUrl &url() const { return m_url; }

    QString title;
    QString artist;
    QString album;
    QString albumArtist;
    std::optional<qint64> year;
    std::optional<QString> genre;
    std::optional<qint64> trackNumber;
    double duration = 0;
    std::optional<qint64> bitrate;
    std::optional<qint64> sampleRate;
    QString format;
    qint64 fileSize = 0;
    // The embedded cover: reads like an optional byte array; reading the
    // bytes of a picture left in the file opens the file (workers only).
    TrackPicture artworkData;

    // A copy for the file's new location (an absolute, standardised path).
    Track relocated(const QString &path) const;

    // "%d:%02d"; "0:00" for anything that is not a positive finite number.
    QString formattedDuration() const;
    // A file-style byte count in KB or MB (decimal units).
    QString formattedFileSize() const;
    // The decoded cover; absent when there is none or it does not decode.
    // Reads and decodes: call it off the interface thread.
    std::optional<QImage> nsImageArtwork() const;

    // All 15 fields; texts by canonical equivalence, duration by ==, the
    // picture by its bytes' size and digest (nothing is read).
    bool operator==(const Track &other) const;
    bool operator!=(const Track &other) const { return !(*this == other); }

private:
    QString m_id;
    QUrl m_url;
};

size_t qHash(const Track &track, size_t seed = 0);

// "%d:%02d" of a duration in seconds, as Track::formattedDuration().
QString formatDuration(double seconds);
// File-style byte count limited to KB and MB.
QString formatFileSize(qint64 bytes);

Q_DECLARE_METATYPE(Track)

template<>
struct std::hash<Track>
{
    size_t operator()(const Track &t) const noexcept { return qHash(t); }
};
