#include "services/tags/TagReading.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

#include "platform/foundation/Logging.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace TagReading {

namespace {

// Optional fields of one read, absent until found.
struct Found
{
    // Texts up to this many units are taken whole, longer ones are cut.
    qsizetype wholeUpTo = maximumTextLength;
    std::optional<QString> title, artist, album, genre, albumArtist;
    std::optional<qint64> year, trackNumber;
    std::optional<QByteArray> artworkData;
    // The texts of the Track that were cut, by the Track's members.
    QList<QString Track::*> cut;

    // The text as the Track takes it; a cut one is noted against member.
    std::optional<QString> taken(const std::optional<QString> &text, QString Track::*member)
    {
        if (!text)
            return std::nullopt;
        cut.removeAll(member);
        if (text->size() <= wholeUpTo)
            return text;
        cut.append(member);
        return readableText(*text);
    }
};

// One optional sign, then ASCII digits only, within 64 bits.
std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so the smallest 64-bit value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// The first n user-perceived characters.
QString leadingCharacters(const QString &text, int n)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

// Rounded half away from zero; absent when not finite or beyond 64 bits.
std::optional<qint64> roundedToInt64(double value)
{
    const double rounded = std::round(value);
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

// The cover: the last picture among the common items.
std::optional<QByteArray> artworkOf(const QList<MetadataItem> &items)
{
    std::optional<QByteArray> artwork;
    for (const MetadataItem &item : items) {
        if (item.commonKey && *item.commonKey == MetadataCommonKey::artwork && item.dataValue)
            artwork = item.dataValue;
    }
    return artwork;
}

void readCommonMetadata(const MediaAsset &asset, Found &found)
{
    const Loaded<QList<MetadataItem>> items = asset.loadMetadata();
    if (!items)
        return;
    for (const MetadataItem &item : *items) {
        if (!item.commonKey)
            continue;
        const QString &key = *item.commonKey;
        if (key == MetadataCommonKey::title) {
            found.title = found.taken(item.stringValue, &Track::title);
        } else if (key == MetadataCommonKey::artist) {
            found.artist = found.taken(item.stringValue, &Track::artist);
        } else if (key == MetadataCommonKey::albumName) {
            found.album = found.taken(item.stringValue, &Track::album);
        } else if (key == MetadataCommonKey::type || key == MetadataCommonKey::subject) {
            if (!found.genre && item.stringValue)
                found.genre = readableText(*item.stringValue);
        } else if (key == MetadataCommonKey::creationDate) {
            if (item.stringValue) {
                if (const auto year = parseDecimal(leadingCharacters(readableText(*item.stringValue), 4)))
                    found.year = year;
            }
        }
    }
    found.artworkData = artworkOf(*items);
}

std::optional<qint64> trackNumberOf(const std::optional<QString> &text)
{
    return text ? parseTrackNumber(*text) : std::nullopt;
}

void applyFormatItem(const MetadataItem &item, Found &found)
{
    static const quint32 albumArtistCode = fourCharCode(QStringLiteral("aART"));
    static const quint32 trackCode = fourCharCode(QStringLiteral("trkn"));
    if (const QString *text = std::get_if<QString>(&*item.key)) {
        if (*text == QLatin1String("TPE2") || *text == QLatin1String("TP2")) {
            if (!found.albumArtist)
                found.albumArtist = found.taken(item.stringValue, &Track::albumArtist);
        } else if (*text == QLatin1String("TRCK") || *text == QLatin1String("TRK")) {
            if (!found.trackNumber)
                found.trackNumber = trackNumberOf(item.stringValue);
        }
    }
    if (const quint32 *code = std::get_if<quint32>(&*item.key)) {
        if (*code == albumArtistCode) {
            if (!found.albumArtist)
                found.albumArtist = found.taken(item.stringValue, &Track::albumArtist);
        } else if (*code == trackCode) {
            if (!found.trackNumber) {
                if (item.stringValue)
                    found.trackNumber = parseTrackNumber(*item.stringValue);
                else if (item.dataValue)
                    found.trackNumber = parseTrackNumberFromAtomData(*item.dataValue);
            }
        }
    }
}

void readFormatMetadata(const MediaAsset &asset, Found &found)
{
    const Loaded<QStringList> formats = asset.loadAvailableMetadataFormats();
    if (!formats)
        return;
    for (const QString &format : *formats) {
        const Loaded<QList<MetadataItem>> items = asset.loadMetadata(format);
        if (!items)
            continue;
        for (const MetadataItem &item : *items) {
            if (item.key)
                applyFormatItem(item, found);
        }
    }
}

qint64 fileSizeOf(const QString &path)
{
    return FileSystem::regularFileSize(path).value_or(0);
}

// A cover left in its file, read again by the rule that found it.
class FilePicture : public TrackPicture::Source
{
public:
    explicit FilePicture(QString path) : m_path(std::move(path)) {}

    std::optional<QByteArray> read() const override { return readArtwork(m_path); }
    std::shared_ptr<const Source> relocated(const QString &path) const override
    {
        return std::make_shared<FilePicture>(path);
    }

private:
    QString m_path;
};

// The Track of the asset; its cover held in memory, or left in the file
// when there is a file to read it from again. path: the url's local path,
// when the caller has it.
Track readTrack(const QUrl &url, const MediaAsset &asset, qint64 fileSize, bool pictureInFile, QString path,
                Found &found)
{
    if (path.isEmpty())
        path = Paths::path(url);
    const double duration = asset.loadDuration().value_or(0.0);
    readCommonMetadata(asset, found);
    readFormatMetadata(asset, found);
    const AudioFormatDetails details = readAudioFormatDetails(asset, fileSize, duration);
    Track track(Track::Fields{.url = url,
                              .title = found.title,
                              .artist = found.artist,
                              .album = found.album,
                              .albumArtist = found.albumArtist,
                              .year = found.year,
                              .genre = found.genre,
                              .trackNumber = found.trackNumber,
                              .duration = duration,
                              .bitrate = details.bitrate,
                              .sampleRate = details.sampleRate,
                              .format = Paths::pathExtension(path).toUpper(),
                              .fileSize = fileSize,
                              .artworkData = {},
                              .path = path});
    if (found.artworkData) {
        // The track's id is the file's path (and shares its storage).
        track.artworkData = pictureInFile
                                ? TrackPicture::inFile(*found.artworkData, std::make_shared<FilePicture>(track.id()))
                                : TrackPicture(*found.artworkData);
    }
    return track;
}

} // namespace

namespace {

// The files whose reading took all their CPU time this session, each with
// the Track read by then: listed again as they were, not read again (each
// read would cost its budget anew). A file of another size is read again.
class SlowFiles
{
public:
    // More than any folder holds of them; beyond, a file is read each time.
    static constexpr qsizetype kept = 4096;

    std::optional<Track> find(const QString &path)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_tracks.isEmpty())
                return std::nullopt;
            const auto it = m_tracks.constFind(path);
            if (it == m_tracks.cend())
                return std::nullopt;
        }
        // Outside the lock: the disk may be slow.
        const std::optional<qint64> size = FileSystem::regularFileSize(path);
        const std::lock_guard lock(m_mutex);
        const auto it = m_tracks.constFind(path);
        if (it == m_tracks.cend())
            return std::nullopt;
        if (size && *size == it->fileSize)
            return *it;
        m_tracks.erase(it);
        return std::nullopt;
    }

    void add(const QString &path, const Track &track)
    {
        const std::lock_guard lock(m_mutex);
        if (m_tracks.size() < kept || m_tracks.contains(path))
            m_tracks.insert(path, track);
    }

private:
    std::mutex m_mutex;
    QHash<QString, Track> m_tracks;
};

SlowFiles &slowFiles()
{
    static SlowFiles files;
    return files;
}

Track readFile(const QUrl &url, Found &found)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty())
        return readTrack(url, MediaAsset(), 0, false, {}, found);
    // The picture stays in the file: a folder's tracks hold none of them.
    const MediaAsset asset = MediaAsset::open(path);
    // The size the opened file was found to have: asking the path again
    // costs a lookup per file of a big folder.
    const std::optional<qint64> openedSize = asset.contents().fileSize;
    // The track's path drops a trailing slash; a file's path has none.
    Track track = readTrack(url, asset, openedSize ? *openedSize : fileSizeOf(path), true,
                            path.endsWith(QLatin1Char('/')) ? QString() : path, found);
    if (asset.contents().outOfTime) {
        // Its cover would be read again, at the same cost, each time it is shown.
        track.artworkData = TrackPicture();
        slowFiles().add(path, track);
    }
    return track;
}

} // namespace

Track readMetadata(const QUrl &url)
{
    if (url.isLocalFile()) {
        if (std::optional<Track> known = slowFiles().find(url.toLocalFile())) {
            // The Track's id is the URL's path as given.
            if (known->url() == url)
                return std::move(*known);
        }
    }
    Found found;
    return readFile(url, found);
}

EditingRead readForEditing(const QUrl &url)
{
    Found found;
    found.wholeUpTo = editableTextLength;
    Track track = readFile(url, found);
    return EditingRead{std::move(track), found.cut};
}

Track readMetadata(const QUrl &url, const MediaAsset &asset, qint64 fileSize)
{
    Found found;
    return readTrack(url, asset, fileSize, false, {}, found);
}

std::optional<QByteArray> readArtwork(const QString &path)
{
    if (slowFiles().find(path))
        return std::nullopt;
    const Loaded<QList<MetadataItem>> items = MediaAsset::open(path).loadMetadata();
    return items ? artworkOf(*items) : std::nullopt;
}

AudioFormatDetails readAudioFormatDetails(const MediaAsset &asset, qint64 fileSize, double durationSeconds)
{
    AudioFormatDetails details;
    const Loaded<QList<AudioTrack>> tracks = asset.loadAudioTracks();
    if (!tracks || tracks->isEmpty())
        return details;
    const AudioTrack &track = tracks->first();

    if (track.formatDescriptionSampleRates) {
        for (const std::optional<double> &rate : *track.formatDescriptionSampleRates) {
            if (rate && *rate > 0) {
                if (const auto rounded = roundedToInt64(*rate))
                    details.sampleRate = rounded;
            }
        }
    }

    const Loaded<float> dataRate = track.estimatedDataRate;
    if (dataRate && *dataRate > 0) {
        // Round the bits, then drop the remainder of the kilobits.
        if (const auto bits = roundedToInt64(*dataRate))
            details.bitrate = *bits / 1000;
    } else if (durationSeconds > 0) {
        // Round the kilobits.
        details.bitrate = roundedToInt64(static_cast<double>(fileSize) * 8 / durationSeconds / 1000);
    }
    return details;
}

QString readableText(const QString &text)
{
    if (text.size() <= maximumTextLength)
        return text;
    // A boundary depends only on the characters around it: a window a little
    // past the cut finds it without walking megabytes.
    constexpr qsizetype room = maximumTextLength - 1;
    const QString window = text.left(room + 64);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(room);
    const qsizetype end = finder.isAtBoundary() ? room : finder.toPreviousBoundary();
    return window.left(std::max<qsizetype>(end, 0)) + QChar(0x2026);
}

std::optional<qint64> parseTrackNumber(const QString &text)
{
    QStringView segment = text;
    const QList<QStringView> segments = QStringView(text).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty())
        segment = segments.first();
    while (!segment.isEmpty() && isSpaceOrTab(segment.front()))
        segment = segment.mid(1);
    while (!segment.isEmpty() && isSpaceOrTab(segment.back()))
        segment.chop(1);
    return parseDecimal(segment);
}

std::optional<qint64> parseTrackNumberFromAtomData(const QByteArray &data)
{
    if (data.size() < 4)
        return std::nullopt;
    const qint64 value = quint8(data[2]) * 256 + quint8(data[3]);
    if (value == 0)
        return std::nullopt;
    return value;
}

quint32 fourCharCode(const QString &text)
{
    quint32 code = 0;
    for (const char32_t scalar : text.toUcs4())
        code = (code << 8) | (scalar & 0xff);
    return code;
}

} // namespace TagReading
