// The media asset over real files: which formats and items each container
// presents, and what the stream headers tell.
#include "Fixtures.h"
#include "platform/media/Containers.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/StreamProbe.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

extern "C" {
#include <libavformat/avformat.h>
}

// Exercises MediaAsset and the layers it is tested beside (MediaInput, FormatInput, StreamProbe,
// Containers) on files that Fixtures encodes, that the ffmpeg command remuxes, or that helpers
// here assemble byte by byte. The helpers build ID3v2 tags in several storage layouts and flatten
// results into strings, so that a whole result is compared at once and a failure prints readably.
// Several tests read one file in two ways, or against FFmpeg itself, and demand equal answers;
// they first check that the file really takes the path under test. The list of recorded reads is
// shared state: it is cleared and its hook installed just before the one call measured.
Q_DECLARE_METATYPE(Fixtures::AudioRecipe)

namespace {

// These values are spelled out again in the expected rows of containers_data, in the track number
// test and in the budget test, so changing one here means changing it there. The 44100 samples
// make the one-second length that streamsAreReadWithoutTheCover expects.
Fixtures::AudioRecipe tagged(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.samples = 44100;
    recipe.title = QStringLiteral("Title");
    recipe.artist = QStringLiteral("Artist");
    recipe.album = QStringLiteral("Album");
    recipe.albumArtist = QStringLiteral("Album Artist");
    recipe.genre = QStringLiteral("Genre");
    recipe.year = 2004;
    recipe.trackNumber = 7;
    return recipe;
}

// A fixture that cannot be made does not stop here: the reason goes to the log as a warning and
// the asset is opened with the empty path. The warning is then what explains the failure seen in
// the calling test.
MediaAsset openFixture(const Fixtures::AudioRecipe &recipe)
{
    QString error;
    const QString path = Fixtures::cachedAudio(recipe, &error);
    if (path.isEmpty())
        qWarning() << error;
    return MediaAsset::open(path);
}

// Text keys come back as they are, and an absent key as "-". A numeric key is spelled from its
// four bytes, highest first, behind a "#" that keeps it apart from a text key of the same letters:
// 0x74726b6e gives "#trkn".
QString keyText(const MetadataItem &item)
{
    if (!item.key)
        return QStringLiteral("-");
    if (const QString *text = std::get_if<QString>(&*item.key))
        return *text;
    // std::get throws when the key holds another type, so a further kind of key has to be handled
    // before this line.
    const quint32 code = std::get<quint32>(*item.key);
    QString result;
    for (int shift = 24; shift >= 0; shift -= 8)
        result.append(QChar(char16_t((code >> shift) & 0xff)));
    return QStringLiteral("#") + result;
}

// "key=value" of every item (data items as "key=<n bytes>"), or "common:key".
QStringList describe(const QList<MetadataItem> &items, bool byCommonKey = false)
{
    QStringList lines;
    for (const MetadataItem &item : items) {
        const QString key = byCommonKey ? item.commonKey.value_or(QStringLiteral("-")) : keyText(item);
        QString value = item.stringValue.value_or(QString());
        // Appended to the text, not put in its place: an item with both would show both. An
        // expected "#trkn=<8 bytes>" therefore also demands that the item has no text.
        if (item.dataValue)
            value += QStringLiteral("<%1 bytes>").arg(item.dataValue->size());
        lines << key + QLatin1Char('=') + value;
    }
    return lines;
}

// An ID3v2 tag holding only padding, with bodySize bytes after its header
// (and a footer when asked, which version 4 allows).
QByteArray paddingTag(qint64 bodySize, bool footer = false)
{
    // The ten header bytes are the identifier, the major version (3, or 4 when a footer is
    // wanted), a zero revision, the flags and four size bytes.
    QByteArray header("ID3");
    header.append(char(footer ? 4 : 3)).append('\0').append(char(footer ? 0x10 : 0));
    // The size is stored seven bits to a byte, highest first: 8165 is 63 * 128 + 101 and becomes
    // 00 00 3f 65. A body of 2^28 bytes or more would lose its top bits.
    for (int shift = 21; shift >= 0; shift -= 7)
        header.append(char((bodySize >> shift) & 0x7f));
    QByteArray tag = header + QByteArray(bodySize, '\0');
    // The footer repeats the header's version, flags and size behind a reversed identifier. The
    // size field counts neither header nor footer, so a body of 20000 bytes makes a tag of 20020.
    if (footer)
        tag += QByteArray("3DI") + header.mid(3);
    return tag;
}

// The bytes as a file of that name in the folder; "" when it cannot be written.
QString writtenFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    // Returning destroys the QFile, which flushes and closes it, so the caller can open the path
    // at once. The file lives only as long as the caller's QTemporaryDir.
    return file.fileName();
}

// Gives an empty array when the fixture cannot be opened, with no message; callers that join the
// bytes to a tag would go on with the tag alone.
QByteArray fixtureBytes(const Fixtures::AudioRecipe &recipe)
{
    QFile file(Fixtures::cachedAudio(recipe));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the format and leaves the rest at the recipe's defaults. Tests use it where they put a tag
// of their own before the audio, or need a file to compare with a tagged one.
Fixtures::AudioRecipe plain(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    return recipe;
}

// What one way of recognising the container made of a file.
struct Opened
{
    // Stays empty when the file is not opened or not recognised.
    QString demuxer;
    // FFmpeg's probe scores start at 0, so -1 marks a file that no demuxer took. Two attempts that
    // both fail compare equal through these defaults.
    int score = -1;
    QStringList streams; // type, rate, bit rate, duration and time base of each
    qint64 duration = 0, bitRate = 0;

    bool operator==(const Opened &) const = default;
};

Opened openWith(const QString &path, FormatInput::Detection detection)
{
    Opened opened;
    const std::unique_ptr<MediaInput> input = MediaInput::open(path);
    if (!input)
        return opened;
    // The input is declared before the format that reads through it, so it is destroyed after it.
    // Swapping the two would leave the format with a dangling reference while it closes.
    const FormatInput format(*input, detection);
    const AVFormatContext *context = format.context();
    if (!context)
        return opened;
    opened.demuxer = QString::fromLatin1(context->iformat->name);
    opened.score = context->probe_score;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        // The duration is printed as the raw tick count beside its time base, not as seconds, so
        // no rounding can hide a difference: one second could read "44100 1/44100".
        opened.streams << QStringLiteral("%1 %2 %3 %4 %5/%6")
                              .arg(int(stream->codecpar->codec_type))
                              .arg(stream->codecpar->sample_rate)
                              .arg(stream->codecpar->bit_rate)
                              .arg(stream->duration)
                              .arg(stream->time_base.num)
                              .arg(stream->time_base.den);
    }
    opened.duration = context->duration;
    opened.bitRate = context->bit_rate;
    return opened;
}

// One line for a whole probe, in a fixed order: container, duration, then the rates and the data
// rate of each track. mp3HeadersReadAsFFmpegReadsThem relies on the duration being the second word
// and on the "no ..." texts, so keep both when changing this.
QString describe(const StreamProbe &probe)
{
    // Seventeen significant digits tell any two doubles apart, so equal text means equal durations
    // to the last bit, which a fuzzy comparison of doubles would not show.
    QStringList parts{probe.containerName,
                      probe.duration ? QString::number(*probe.duration, 'g', 17) : QStringLiteral("no duration")};
    for (const AudioTrack &track : probe.audioTracks.value_or(QList<AudioTrack>())) {
        for (const std::optional<double> &rate :
             track.formatDescriptionSampleRates.value_or(QList<std::optional<double>>()))
            parts << (rate ? QString::number(*rate, 'g', 17) : QStringLiteral("no rate"));
        // Nine significant digits are what it takes to tell any two floats apart.
        parts << (track.estimatedDataRate ? QString::number(*track.estimatedDataRate, 'g', 9) : QStringLiteral("-"));
    }
    // Tracks that could not be loaded are told apart from an empty list, which adds nothing to the
    // line.
    if (!probe.audioTracks)
        parts << QStringLiteral("no tracks");
    return parts.join(QLatin1Char(' '));
}

// The reads of media files made while recording: offset and length of each.
QList<std::pair<qint64, qint64>> recordedReads;

// Stands in for pread through MediaReads::setFunction, so it keeps pread's signature and result.
// It records the bytes delivered, not those asked for, and skips end of file and errors. Nothing
// runs between a failed pread and the return, so errno reaches the caller intact. The list has no
// lock and suits reads on one thread.
ssize_t recordingRead(int fd, void *into, size_t length, off_t offset)
{
    const ssize_t n = ::pread(fd, into, length, offset);
    if (n > 0)
        recordedReads.append({qint64(offset), qint64(n)});
    return n;
}

// Four bytes of seven bits each, highest first: 300 is 2 * 128 + 44 and becomes 00 00 02 2c. Since
// the top bit of each byte is clear, a size can hold no FF. Values must stay below 2^28, which the
// cover of about 3 MiB does.
QByteArray synchsafe(qsizetype value)
{
    QByteArray bytes;
    for (int shift = 21; shift >= 0; shift -= 7)
        bytes.append(char((value >> shift) & 0x7f));
    return bytes;
}

// Plain 32-bit order, as ID3v2.3 stores frame sizes: 300 becomes 00 00 01 2c, where synchsafe
// gives 00 00 02 2c. Mixing up the two spoils any size from 128 up.
QByteArray bigEndian32(qsizetype value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(value), bytes.data());
    return bytes;
}

QByteArray zlibCompressed(const QByteArray &bytes)
{
    // zlib takes this variable as the room in the output and writes back the bytes it used. It
    // starts at the worst case for the input, so the buffer is large enough, and the resize after
    // the call cuts off the unused rest.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
                 uLong(bytes.size())) != Z_OK)
        return QByteArray();
    out.resize(qsizetype(size));
    return out;
}

// The bytes unsynchronised: a 00 after each FF that a 00, a byte from E0 up
// or the end follows.
QByteArray unsynchronised(const QByteArray &bytes)
{
    // The test looks at the input only, so an added 00 is not examined again. FF E0 FF 00 becomes
    // FF 00 E0 FF 00 00: one 00 breaks up FF E0, the other keeps a real FF 00 apart from an added
    // one. The check for the end comes before the look at the next byte, which would otherwise lie
    // outside the array.
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        if (quint8(bytes[i]) == 0xff && (i + 1 == bytes.size() || bytes[i + 1] == 0 || quint8(bytes[i + 1]) >= 0xe0))
            out.append('\0');
    }
    return out;
}

// How the frames of a legitimate tag are stored.
enum class Stored {
    v23Compressed,
    // Applied once over the joined frames, their headers included, so the frame sizes count the
    // bytes as they were before it.
    v23TagUnsynchronised,
    v24Compressed,
    // Each frame carries its own flag and counts the added bytes in its size; the flags of the tag
    // header stay 0.
    v24FramesUnsynchronised,
    // Here the tag header and each frame both announce unsynchronisation, though the bytes are
    // changed only once, frame by frame.
    v24TagUnsynchronisedAndCompressed,
};

// An ID3v2 tag of a title and a cover frame, stored so.
QByteArray legitimateTag(Stored stored, const QByteArray &title, const QByteArray &cover)
{
    const bool v23 = stored == Stored::v23Compressed || stored == Stored::v23TagUnsynchronised;
    const bool compressed = stored == Stored::v23Compressed || stored == Stored::v24Compressed ||
                            stored == Stored::v24TagUnsynchronisedAndCompressed;
    const bool framesUnsynchronised =
        stored == Stored::v24FramesUnsynchronised || stored == Stored::v24TagUnsynchronisedAndCompressed;
    QByteArray frames;
    // Each round appends one frame: four bytes of id, four of size, a zero status byte, the format
    // flags, then the data. The title comes first, so a size read wrongly there also loses the
    // cover.
    for (const auto &[id, content] : {std::pair{QByteArray("TIT2"), title}, std::pair{QByteArray("APIC"), cover}}) {
        QByteArray data = compressed ? zlibCompressed(content) : content;
        char format = 0;
        if (v23) {
            if (compressed) {
                // In v2.3 the original length goes before the compressed bytes as a plain number,
                // and the frame size counts it: 100 bytes packed into 60 give a prefix of 100 and
                // a frame size of 64.
                data = bigEndian32(content.size()) + data;
                format = char(0x80);
            }
            frames += id + bigEndian32(data.size()) + QByteArray(1, '\0') + format + data;
            continue;
        }
        // v2.4: compression with a data length, unsynchronisation after it.
        if (compressed || framesUnsynchronised) {
            // The length before compression and unsynchronisation, in seven-bit bytes. Flag 0x01
            // announces it and 0x08 compression, so a compressed frame has 0x09, and 0x0b once it
            // is also unsynchronised.
            data = synchsafe(content.size()) + data;
            format = char((compressed ? 0x08 : 0) | 0x01);
        }
        if (framesUnsynchronised) {
            // The length prefix is already in place and passes through unchanged, as it holds no
            // FF. The frame size is taken after this step, so it counts the added zeros.
            data = unsynchronised(data);
            format = char(format | 0x02);
        }
        frames += id + synchsafe(data.size()) + QByteArray(1, '\0') + format + data;
    }
    char flags = 0;
    if (stored == Stored::v23TagUnsynchronised) {
        // Must follow the loop, since it covers the frame headers too, and come before the tag is
        // put together, whose size counts the added bytes.
        frames = unsynchronised(frames);
        flags = char(0x80);
    } else if (stored == Stored::v24TagUnsynchronisedAndCompressed) {
        // Only the flag is set: the loop has already unsynchronised each frame, and doing it again
        // over the whole would add zeros that a reader leaves in.
        flags = char(0x80);
    }
    return QByteArray("ID3", 3) + char(v23 ? 3 : 4) + '\0' + flags + synchsafe(frames.size()) + frames;
}

} // namespace

// QtTest runs each private slot as a test. A slot with the suffix _data runs first and fills a
// table, and the test then runs once for each row. QFETCH finds a column by the variable's name,
// so names and types have to agree between the two slots.
class MediaAssetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void containers_data()
    {
        QTest::addColumn<Fixtures::AudioRecipe>("recipe");
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QStringList>("keyed");  // items the per-format rules look at, in order
        QTest::addColumn<QStringList>("common"); // common-key items, in order

        const QByteArray cover = Fixtures::pngCover(16, 16);
        // The size of the encoded picture is known only at run time, so the expected text is made
        // from it.
        const QString coverBytes = QStringLiteral("<%1 bytes>").arg(cover.size());
        // The comparison is by position, so this is also the order in which the ID3 items must
        // come; a cover follows them.
        const QStringList id3Common{QStringLiteral("title=Title"), QStringLiteral("artist=Artist"),
                                    QStringLiteral("albumName=Album"), QStringLiteral("type=Genre"),
                                    QStringLiteral("creationDate=2004")};

        Fixtures::AudioRecipe mp3 = tagged(QStringLiteral("mp3"));
        mp3.cover = cover;
        QTest::newRow("mp3") << mp3 << QStringList{MetadataFormat::id3}
                             << QStringList{QStringLiteral("TPE2=Album Artist"), QStringLiteral("TRCK=7")}
                             << id3Common + QStringList{QStringLiteral("artwork=") + coverBytes};
        Fixtures::AudioRecipe aiff = tagged(QStringLiteral("aiff"));
        QTest::newRow("aiff") << aiff << QStringList{MetadataFormat::id3}
                              << QStringList{QStringLiteral("TPE2=Album Artist"), QStringLiteral("TRCK=7")}
                              << id3Common;

        // Atoms in ascending order of their names; "trkn" as its data.
        Fixtures::AudioRecipe m4a = tagged(QStringLiteral("m4a"));
        m4a.cover = cover;
        // Artwork leads because "covr" begins with a lower byte than the a9 that opens the names
        // of the other five atoms. Among those the order is ART, alb, day, gen, nam, as capitals
        // sort before small letters.
        QTest::newRow("m4a") << m4a << QStringList{MetadataFormat::iTunes}
                             << QStringList{QStringLiteral("#aART=Album Artist"), QStringLiteral("#trkn=<8 bytes>")}
                             << QStringList{QStringLiteral("artwork=") + coverBytes,
                                            QStringLiteral("artist=Artist"),
                                            QStringLiteral("albumName=Album"),
                                            QStringLiteral("creationDate=2004"),
                                            QStringLiteral("type=Genre"),
                                            QStringLiteral("title=Title")};

        // Comments in ascending order of field names, then the pictures;
        // ALBUMARTIST and TRACKNUMBER under the ids the rules look for.
        Fixtures::AudioRecipe flac = tagged(QStringLiteral("flac"));
        flac.cover = cover;
        const QStringList xiphKeyed{QStringLiteral("TPE2=Album Artist"), QStringLiteral("TRCK=7")};
        const QStringList xiphCommon{QStringLiteral("albumName=Album"), QStringLiteral("artist=Artist"),
                                     QStringLiteral("creationDate=2004"), QStringLiteral("type=Genre"),
                                     QStringLiteral("title=Title")};
        QTest::newRow("flac") << flac << QStringList{MetadataFormat::vorbisComment} << xiphKeyed
                              << xiphCommon + QStringList{QStringLiteral("artwork=") + coverBytes};
        // Uses the lists of the FLAC row without the artwork, as this recipe has no cover: both
        // containers must give the same items for the same comments.
        QTest::newRow("ogg") << tagged(QStringLiteral("ogg")) << QStringList{MetadataFormat::vorbisComment} << xiphKeyed
                             << xiphCommon;

        // No keyed item is expected, although the recipe sets an album artist and a track number.
        // The common items follow the ascending order of the INFO ids IART, ICRD, IGNR, INAM and
        // IPRD.
        QTest::newRow("wav") << tagged(QStringLiteral("wav")) << QStringList{MetadataFormat::riffInfo} << QStringList()
                             << QStringList{QStringLiteral("artist=Artist"), QStringLiteral("creationDate=2004"),
                                            QStringLiteral("type=Genre"), QStringLiteral("title=Title"),
                                            QStringLiteral("albumName=Album")};
    }
    void containers()
    {
        QFETCH(Fixtures::AudioRecipe, recipe);
        QFETCH(QStringList, formats);
        QFETCH(QStringList, keyed);
        QFETCH(QStringList, common);
        const MediaAsset asset = openFixture(recipe);

        QCOMPARE(asset.loadAvailableMetadataFormats(), std::optional<QStringList>(formats));
        QList<MetadataItem> all;
        for (const QString &format : formats)
            all += asset.loadMetadata(format).value();
        // Loading everything must equal loading each format in turn and joining the lists in the
        // order in which the formats are listed. A load that fails makes value() throw, so it
        // cannot pass for an empty list.
        QCOMPARE(describe(asset.loadMetadata().value()), describe(all));

        QList<MetadataItem> withCommonKey, lookedAt;
        for (const MetadataItem &item : all) {
            // Descriptions are left out of the comparison, so an item with that key neither passes
            // nor fails a row; mp3CommentInUserTextFrame looks at them.
            if (item.commonKey && *item.commonKey != MetadataCommonKey::description)
                withCommonKey << item;
            const QString key = keyText(item);
            // Album artist and track number, once under their text ids and once as MP4 atom codes.
            // The keyed column lists just what this condition lets through, so the two have to
            // change together.
            if (key == QLatin1String("TPE2") || key == QLatin1String("TRCK") || key == QLatin1String("#aART") ||
                key == QLatin1String("#trkn"))
                lookedAt << item;
        }
        QCOMPARE(describe(lookedAt), keyed);
        QCOMPARE(describe(withCommonKey, true), common);
    }

    void mp4TrackNumberData()
    {
        const MediaAsset asset = openFixture(tagged(QStringLiteral("m4a")));
        const QList<MetadataItem> items = asset.loadMetadata().value();
        for (const MetadataItem &item : items) {
            if (keyText(item) == QLatin1String("#trkn")) {
                QVERIFY(!item.stringValue);
                // The track number is big-endian in the third and fourth bytes, after two zero
                // bytes: the 7 set by the recipe reads 00 00 00 07. Only these four are compared,
                // as the total follows them.
                QCOMPARE(item.dataValue->mid(0, 4), QByteArray::fromHex("00000007"));
                // Leaves at the first match, since the line after the loop fails the test.
                return;
            }
        }
        QFAIL("no trkn item");
    }

    // The encoder keeps a free-form comment in a TXXX frame.
    void mp3CommentInUserTextFrame()
    {
        // This local hides the helper function of the same name for the rest of the slot.
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("comment.mp3"));
        // The audio is copied, not encoded again, so the new file differs from the fixture in its
        // metadata. The helper returns the exit code, and 0 means the file was written.
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-i"), Fixtures::cachedAudio(plain), QStringLiteral("-c"),
                                      QStringLiteral("copy"), QStringLiteral("-metadata"),
                                      QStringLiteral("comment=Recorded live"), path}),
                 0);
        QStringList descriptions;
        const QList<MetadataItem> items = MediaAsset::open(path).loadMetadata().value();
        for (const MetadataItem &item : items) {
            if (item.commonKey == MetadataCommonKey::description)
                descriptions << keyText(item) + QLatin1Char('=') + item.stringValue.value_or(QString());
        }
        // Comparing the whole list also demands that no other item has the description key.
        QCOMPARE(descriptions, QStringList{QStringLiteral("TXXX=Recorded live")});
    }

    // Compressed and unsynchronised frames, as taggers write them, read
    // whole: a title with bytes FF (UTF-16 with byte-order mark, and a "ÿ")
    // and covers of a few KB and a few MB with FF bytes throughout, before
    // an MP3's audio, in a WAV's chunk and before a FLAC's "fLaC".
    void compressedAndUnsynchronisedFrames_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("cover");
        const QString title = QStringLiteral("Compressed \u00ff title");
        // The first byte, 01, says UTF-16 with a byte-order mark, and FF FE is the little-endian
        // mark. The characters are copied in the machine's own order, which fits that mark on a
        // little-endian machine. Both cases of unsynchronisation occur: FF FE becomes FF 00 FE,
        // and the "ÿ", stored as FF 00, becomes FF 00 00.
        const QByteArray titleFrame =
            QByteArray("\x01\xff\xfe", 3) + QByteArray(reinterpret_cast<const char *>(title.utf16()), title.size() * 2);
        const QByteArray smallCover = Fixtures::pngCover(16, 16);
        QByteArray bigCover;
        // Each round adds an FF before E0 and an FF before 00, the two pairs that
        // unsynchronisation must break up, and a running number so that the rounds differ. It ends
        // just past 3 MiB (3145728 bytes). The result is no real picture, as only its bytes are
        // compared.
        for (int i = 0; bigCover.size() < (3 << 20); ++i)
            bigCover += QByteArray("\xff\xe0\xff\x00", 4) + QByteArray::number(i);
        const QByteArray mp3 = fixtureBytes(plain(QStringLiteral("mp3")));
        // The fixture's own ID3v2 tag is cut off, so that the tag built below is the only one at
        // the start. Without a tag the length is taken as 0 and the whole file stays.
        const QByteArray audio = mp3.mid(
            Containers::id3v2Length(reinterpret_cast<const unsigned char *>(mp3.constData()), mp3.size()).value_or(0));
        const QByteArray flac = fixtureBytes(plain(QStringLiteral("flac")));
        QByteArray wav = fixtureBytes(plain(QStringLiteral("wav")));
        const struct
        {
            const char *name;
            Stored stored;
        } rows[] = {
            {"v2.3 compressed", Stored::v23Compressed},
            {"v2.3 tag unsynchronised", Stored::v23TagUnsynchronised},
            {"v2.4 compressed", Stored::v24Compressed},
            {"v2.4 frames unsynchronised", Stored::v24FramesUnsynchronised},
            {"v2.4 tag unsynchronised, frames compressed", Stored::v24TagUnsynchronisedAndCompressed},
        };
        for (const auto &row : rows) {
            for (const QByteArray &cover : {smallCover, bigCover}) {
                // The 13 bytes before the picture are a text encoding of 0, the nine letters of
                // "image/png" with their closing zero, the picture type 3 and an empty
                // description's zero. The length is given because the literal contains zeros and
                // would otherwise end at the first.
                const QByteArray tag =
                    legitimateTag(row.stored, titleFrame, QByteArray("\0image/png\0\x03\0", 13) + cover);
                QTest::addRow("mp3, %s, cover of %lld bytes", row.name, qlonglong(cover.size()))
                    << tag + audio << title << cover;
            }
        }
        // The other containers get one row each, with the layout that combines the most steps and
        // with the big cover.
        const QByteArray compressed = legitimateTag(Stored::v24TagUnsynchronisedAndCompressed, titleFrame,
                                                    QByteArray("\0image/png\0\x03\0", 13) + bigCover);
        QTest::newRow("flac, v2.4 tag unsynchronised, frames compressed") << compressed + flac << title << bigCover;
        QByteArray chunk = QByteArray("id3 ") + QByteArray(4, '\0') + compressed;
        // The chunk size is little-endian, sits behind the four-letter id, and counts the tag
        // without the eight bytes of chunk header.
        qToLittleEndian(quint32(compressed.size()), chunk.data() + 4);
        // RIFF chunks start at even offsets, so a tag of odd length gets one more zero byte, which
        // the chunk size leaves out.
        wav += chunk + QByteArray(compressed.size() & 1, '\0');
        // The size in the RIFF header covers all that follows its first eight bytes, so it is
        // rewritten once the chunk and its padding are in place. With the old value, the new chunk
        // would lie outside the RIFF data.
        qToLittleEndian(quint32(wav.size() - 8), wav.data() + 4);
        QTest::newRow("wav, v2.4 tag unsynchronised, frames compressed") << wav << title << bigCover;
    }
    void compressedAndUnsynchronisedFrames()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, title);
        QFETCH(QByteArray, cover);
        // The row's name up to its first comma becomes the file's extension: "mp3, v2.3
        // compressed, ..." gives "tagged.mp3". A new row has to begin with the extension it wants.
        const QString extension = QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0);
        QTemporaryDir dir;
        const QString path = writtenFile(dir, QStringLiteral("tagged.") + extension, file);
        QVERIFY(!path.isEmpty());
        std::optional<QString> readTitle;
        std::optional<QByteArray> artwork;
        // value_or returns the list by value and the loop keeps it alive, although the asset
        // itself is a temporary that is gone before the first round.
        for (const MetadataItem &item : MediaAsset::open(path).loadMetadata().value_or(QList<MetadataItem>())) {
            if (item.commonKey == MetadataCommonKey::title)
                readTitle = item.stringValue;
            if (item.commonKey == MetadataCommonKey::artwork)
                artwork = item.dataValue;
        }
        QCOMPARE(readTitle, std::optional<QString>(title));
        // Compares each byte of the cover but prints only the size found, as the covers run to
        // megabytes; -1 means that no artwork data was read at all.
        QVERIFY2(artwork == cover, qPrintable(QString::number(artwork ? artwork->size() : -1)));
    }

    void streams_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<double>("maxPadding"); // seconds the container may count beyond the audio
        // 0.06 s at 44100 Hz is 2646 samples, a little over two MP3 frames of 1152. The AAC row's
        // 0.05 s at 48000 Hz is 2400 samples, a little over two frames of 1024. The rows with 0.0
        // must give the exact length.
        QTest::newRow("mp3") << QStringLiteral("mp3") << 44100 << 0.06;
        QTest::newRow("m4a") << QStringLiteral("m4a") << 48000 << 0.05;
        QTest::newRow("alac") << QStringLiteral("alac") << 32000 << 0.0;
        QTest::newRow("flac") << QStringLiteral("flac") << 96000 << 0.0;
        QTest::newRow("ogg") << QStringLiteral("ogg") << 22050 << 0.0;
        QTest::newRow("wav") << QStringLiteral("wav") << 8000 << 0.0;
        QTest::newRow("aiff") << QStringLiteral("aiff") << 44100 << 0.0;
    }
    void streams()
    {
        QFETCH(QString, format);
        QFETCH(int, sampleRate);
        QFETCH(double, maxPadding);
        Fixtures::AudioRecipe recipe;
        recipe.format = format;
        recipe.sampleRate = sampleRate;
        // Two seconds at whichever rate the row sets, so one expected duration serves each row:
        // 22050 Hz gives 44100 samples.
        recipe.samples = sampleRate * 2;
        const MediaAsset asset = openFixture(recipe);
        const double duration = asset.loadDuration().value();
        // The microsecond on both sides only absorbs rounding. A file may count up to maxPadding
        // too much but nothing too little: MP3 passes from 1.999999 to 2.060001 s.
        QVERIFY2(duration >= 2.0 - 1e-6 && duration <= 2.0 + maxPadding + 1e-6, qPrintable(QString::number(duration)));
        const QList<AudioTrack> tracks = asset.loadAudioTracks().value();
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(tracks[0].formatDescriptionSampleRates.value(), (QList<std::optional<double>>{double(sampleRate)}));
        QVERIFY(tracks[0].estimatedDataRate.has_value());
    }

    // MP4 files are read without FFmpeg applying their edit lists: the
    // length, rates and bit rate are what FFmpeg finds applying them, for
    // AAC and ALAC, with and without an edit list, the movie box first or
    // last.
    void mp4StreamsAsFFmpegAppliesTheEditList_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("muxing");
        for (const QString &format : {QStringLiteral("m4a"), QStringLiteral("alac")}) {
            QTest::newRow(qPrintable(format + QStringLiteral(", box last"))) << format << QStringList();
            QTest::newRow(qPrintable(format + QStringLiteral(", box first")))
                << format << QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")};
            QTest::newRow(qPrintable(format + QStringLiteral(", no edit list")))
                << format << QStringList{QStringLiteral("-use_editlist"), QStringLiteral("0")};
            QTest::newRow(qPrintable(format + QStringLiteral(", first, no edit list")))
                << format
                << QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                               QStringLiteral("-use_editlist"), QStringLiteral("0")};
        }
    }
    void mp4StreamsAsFFmpegAppliesTheEditList()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, muxing);
        Fixtures::AudioRecipe recipe = tagged(format);
        recipe.sampleRate = 48000;
        recipe.channels = 1;
        // 144123 samples do not fill whole frames: 140 AAC frames of 1024 hold 143360 and leave
        // 763 for the next. A length counted in frames would thus differ from the length the edit
        // list gives.
        recipe.samples = 48000 * 3 + 123;
        const QString source = Fixtures::cachedAudio(recipe);
        QVERIFY(!source.isEmpty());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.m4a"));
        // The packets are copied, so the rows of a format differ in their boxes and not in their
        // audio. The muxing options must stand before the output path, as ffmpeg applies options
        // to the file named after them.
        QCOMPARE(Fixtures::runFfmpeg(QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                 source, QStringLiteral("-c"), QStringLiteral("copy")} +
                                     muxing + QStringList{path}),
                 0);

        const std::unique_ptr<MediaInput> file = MediaInput::open(path);
        QVERIFY(file);
        const StreamProbe probe = StreamProbe::probe(*file);
        QVERIFY(probe.duration && probe.audioTracks);
        QCOMPARE(probe.audioTracks->size(), 1);

        AVFormatContext *ffmpeg = nullptr;
        // The reference opens the file with FFmpeg's default options, which apply edit lists. It
        // stops after the header, without avformat_find_stream_info, so the values compared are
        // those the container states.
        QCOMPARE(avformat_open_input(&ffmpeg, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
        const AVStream *stream = ffmpeg->streams[0];
        const double seconds = double(stream->duration) * av_q2d(stream->time_base);
        const int rate = stream->codecpar->sample_rate;
        const qint64 bitRate = stream->codecpar->bit_rate;
        // The three values are copied out first: closing frees the streams and sets the context to
        // null, so the stream pointer must not be used after this.
        avformat_close_input(&ffmpeg);
        QCOMPARE(*probe.duration, seconds);
        QCOMPARE(probe.audioTracks->at(0).formatDescriptionSampleRates.value(),
                 (QList<std::optional<double>>{double(rate)}));
        // FFmpeg's integer rate is narrowed to float before it is compared, so that both sides
        // carry the same rounding.
        QCOMPARE(double(probe.audioTracks->at(0).estimatedDataRate.value()), double(float(bitRate)));
    }

    // Why a file cannot be opened is said in the player's words, or the
    // system's; never in FFmpeg's.
    void openErrorsInThePlayersWords_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        // Four different FFmpeg errors share this sentence; only invalid data has one of its own.
        const QString noAudio = QStringLiteral("none of its audio can be read");
        QTest::newRow("invalid data") << AVERROR_INVALIDDATA << QStringLiteral("not an audio file");
        QTest::newRow("not implemented") << AVERROR_PATCHWELCOME << noAudio;
        QTest::newRow("bug") << AVERROR_BUG << noAudio;
        QTest::newRow("no demuxer") << AVERROR_DEMUXER_NOT_FOUND << noAudio;
        QTest::newRow("end of file") << AVERROR_EOF << noAudio;
        // AVERROR turns an errno value into FFmpeg's negative form. The expected text comes from
        // strerror at run time, so the row holds on systems that word it differently.
        QTest::newRow("read error") << AVERROR(EIO) << QString::fromLocal8Bit(std::strerror(EIO));
    }
    void openErrorsInThePlayersWords()
    {
        QFETCH(int, code);
        QFETCH(QString, expected);
        QCOMPARE(FormatInput::errorText(code), expected);
    }

    void unreadableFilesFailToLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("zero bytes") << QByteArray() << QStringLiteral("a.flac");
        QTest::newRow("text") << QByteArray("plain words\n").repeated(100) << QStringLiteral("a.mp3");
        QTest::newRow("no extension") << QByteArray("plain words\n").repeated(100) << QStringLiteral("a");
    }
    void unreadableFilesFailToLoad()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = writtenFile(dir, name, bytes);
        QVERIFY(!path.isEmpty());
        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(!asset.loadDuration());
        QVERIFY(!asset.loadAudioTracks());
        // For a file that opens but holds no audio, a failed load and an empty list are both
        // accepted.
        const auto items = asset.loadMetadata();
        QVERIFY(!items || items->isEmpty());
        // A missing file is held to more than an unreadable one: here the load itself must fail,
        // and an empty list would not do.
        QVERIFY(!MediaAsset::open(dir.filePath(QStringLiteral("missing.mp3"))).loadMetadata());
    }

    // The container is recognised without FFmpeg's rounds that cannot decide
    // (while a leading ID3v2 tag fills the bytes read): the same demuxer with
    // the same score, the same streams, the same values read. Tags end just
    // before, at and just after the end of a round.
    void detectionAsFFmpegDetects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");

        Fixtures::AudioRecipe bigCover = plain(QStringLiteral("mp3"));
        bigCover.title = QStringLiteral("Title");
        bigCover.cover = Fixtures::noiseCover(120);
        Fixtures::AudioRecipe id3v24 = tagged(QStringLiteral("mp3"));
        id3v24.id3Version = 4;
        id3v24.cover = Fixtures::noiseCover(48);
        Fixtures::AudioRecipe flacCover = tagged(QStringLiteral("flac"));
        flacCover.cover = Fixtures::noiseCover(120);
        const QByteArray mp3 = fixtureBytes(plain(QStringLiteral("mp3")));
        const QString mp3Name = QStringLiteral("a.mp3");

        QTest::newRow("mp3, cover in a big tag") << fixtureBytes(bigCover) << mp3Name;
        QTest::newRow("mp3, ID3v2.4 tag with a cover") << fixtureBytes(id3v24) << mp3Name;
        QTest::newRow("mp3 without tags") << mp3 << mp3Name;
        // A tag measured with its header: it ends 16 bytes before the end of
        // the 8 KiB round, at it, or just after it.
        QTest::newRow("tag ends 17 bytes before a round ends") << paddingTag(8192 - 17 - 10) + mp3 << mp3Name;
        // The body is 8166 bytes and the header 10, so the tag is 8176 bytes long, 16 short of
        // 8192. The rows on either side move its end by one byte, to catch a comparison that is
        // off by one at the limit.
        QTest::newRow("tag ends 16 bytes before a round ends") << paddingTag(8192 - 16 - 10) + mp3 << mp3Name;
        QTest::newRow("tag ends 15 bytes before a round ends") << paddingTag(8192 - 15 - 10) + mp3 << mp3Name;
        QTest::newRow("tag with a footer") << paddingTag(20000, true) + mp3 << mp3Name;
        // The body alone is 1048676 bytes, so the tag passes 1 MiB even before its header is
        // counted.
        QTest::newRow("tag of a whole 1 MiB") << paddingTag((1 << 20) + 100) + mp3 << mp3Name;
        // The header announces 100000 bytes of body, but the file has 33000 in all. The MP3 data
        // at its end therefore lies inside the announced tag.
        QTest::newRow("tag longer than the file") << paddingTag(100000).left(30000) + mp3.left(3000) << mp3Name;
        // The name speaks for another container than the content, so the extension's share in the
        // score must come out the same in both ways too.
        QTest::newRow("tag, then a file named otherwise") << paddingTag(20000) + mp3 << QStringLiteral("a.ogg");
        QTest::newRow("flac with a big cover") << fixtureBytes(flacCover) << QStringLiteral("a.flac");
        QTest::newRow("flac behind a tag")
            << paddingTag(40000) + fixtureBytes(plain(QStringLiteral("flac"))) << QStringLiteral("a.flac");
        QTest::newRow("ogg behind a tag")
            << paddingTag(5000) + fixtureBytes(plain(QStringLiteral("ogg"))) << QStringLiteral("a.ogg");
        QTest::newRow("aac behind a tag")
            << paddingTag(30000) + fixtureBytes(plain(QStringLiteral("aac"))) << QStringLiteral("a.aac");
        for (const QString &format : {QStringLiteral("m4a"), QStringLiteral("alac"), QStringLiteral("ogg"),
                                      QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aac")})
            QTest::newRow(qPrintable(format))
                << fixtureBytes(tagged(format)) << QStringLiteral("a.") + Fixtures::defaultExtension(format);
        // 36000 bytes of text follow the tag, so that skipping it leads to plenty of data with no
        // audio in it.
        QTest::newRow("text behind a tag") << paddingTag(20000) + QByteArray("plain words\n").repeated(3000) << mp3Name;
        QTest::newRow("empty") << QByteArray() << mp3Name;
    }
    void detectionAsFFmpegDetects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = writtenFile(dir, name, bytes);
        QVERIFY(!path.isEmpty());

        // Both openings get a reader of their own on the same path. Where neither recognises the
        // file, both keep the defaults of Opened and agree through those.
        const Opened ours = openWith(path, FormatInput::Detection::skippingSettledRounds);
        const Opened theirs = openWith(path, FormatInput::Detection::ffmpeg);
        QCOMPARE(ours.demuxer, theirs.demuxer);
        QCOMPARE(ours.score, theirs.score);
        QCOMPARE(ours.streams, theirs.streams);
        QCOMPARE(ours.duration, theirs.duration);
        QCOMPARE(ours.bitRate, theirs.bitRate);

        // Opens the file anew for each probe, because a reader keeps count of its budget and the
        // first probe would leave less for the second.
        const auto probeWith = [&](FormatInput::Detection detection) {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path);
            return describe(StreamProbe::probe(*input, detection));
        };
        QCOMPARE(probeWith(FormatInput::Detection::skippingSettledRounds), probeWith(FormatInput::Detection::ffmpeg));
    }

    // Every fixture reads the same whether its container is settled by its
    // extension and first bytes (FFmpeg then starts after the ID3v2 tag) or
    // recognised by FFmpeg's own detection over the whole file: the same
    // container, duration, rates and bit rates, so the same tags and format
    // details.
    void settledContainersReadAsDetected_data()
    {
        QTest::addColumn<Fixtures::AudioRecipe>("recipe");
        const QStringList formats{QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("alac"),
                                  QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("wav"),
                                  QStringLiteral("aiff"), QStringLiteral("aac")};
        for (const QString &format : formats) {
            QTest::addRow("%s", qPrintable(format)) << plain(format);
            QTest::addRow("%s, tagged", qPrintable(format)) << tagged(format);
            Fixtures::AudioRecipe covered = tagged(format);
            covered.cover = Fixtures::jpegCover(300, 300);
            QTest::addRow("%s, tagged with a cover", qPrintable(format)) << covered;
            Fixtures::AudioRecipe mono = plain(format);
            mono.channels = 1;
            // MP3 gets a low rate, 22050 Hz, which belongs to MPEG-2, so its frames differ from
            // those of the other MP3 rows. The 77 samples added to three seconds keep the length
            // from being a whole number of seconds.
            mono.sampleRate = format == QLatin1String("mp3") ? 22050 : 48000;
            mono.samples = 3 * mono.sampleRate + 77;
            QTest::addRow("%s, mono %d", qPrintable(format), mono.sampleRate) << mono;
        }
        Fixtures::AudioRecipe id3v24 = tagged(QStringLiteral("mp3"));
        id3v24.id3Version = 4;
        id3v24.cover = Fixtures::noiseCover(120);
        QTest::newRow("mp3, ID3v2.4 with a big cover") << id3v24;
        Fixtures::AudioRecipe noise = plain(QStringLiteral("mp3"));
        noise.signal = QStringLiteral("noise");
        noise.samples = 10 * 44100;
        QTest::newRow("mp3, 10 s of noise") << noise;
        Fixtures::AudioRecipe mp3Named = tagged(QStringLiteral("mp3"));
        // The test demands a settled container, so this row fails if extensions are compared with
        // regard to case.
        mp3Named.extension = QStringLiteral("MP3");
        QTest::newRow("mp3, upper-case extension") << mp3Named;
    }
    void settledContainersReadAsDetected()
    {
        QFETCH(Fixtures::AudioRecipe, recipe);
        QString why;
        const QString path = Fixtures::cachedAudio(recipe, &why);
        QVERIFY2(!path.isEmpty(), qPrintable(why));
        const auto probeWith = [&](FormatInput::Detection detection) {
            const std::unique_ptr<MediaInput> input = MediaInput::open(path);
            return describe(StreamProbe::probe(*input, detection));
        };
        const std::unique_ptr<MediaInput> input = MediaInput::open(path);
        QVERIFY(input);
        // Guards the comparison below: a container that is not settled would be left to FFmpeg's
        // detection, which would then be compared with itself.
        QVERIFY2(Containers::inspect(*input).demuxer, "the container is not settled");
        const QString settled = probeWith(FormatInput::Detection::settledOrDetected);
        // Two probes that both fail would give equal text, so a result without tracks is ruled out
        // before the two are compared.
        QVERIFY2(!settled.contains(QStringLiteral("no tracks")), qPrintable(settled));
        QCOMPARE(settled, probeWith(FormatInput::Detection::ffmpeg));
    }

    // An MP3 whose Xing or Info header counts its frames reads from that
    // header as FFmpeg reads the file, its duration the one played (the LAME
    // header's delay and padding trimmed, whichever way the file is
    // recognised); one without is left to FFmpeg. One that goes on past what its header
    // counts (junk after the audio, files put end to end) has its frames
    // counted, as playing it does, where FFmpeg would guess from its size.
    // Made by the ffmpeg command: LAME's headers in every MPEG version,
    // constant, average and variable rates.
    void mp3HeadersReadAsFFmpegReadsThem_data()
    {
        QTest::addColumn<QString>("source"); // lavfi sine options
        QTest::addColumn<QStringList>("encoding");
        QTest::addColumn<QString>("change"); // "", "twice", "cut", "junk after"
        QTest::addColumn<bool>("fromHeader");
        // The rate replaces %1. The length is not a whole number of frames: 2.3 s at 44100 Hz is
        // 101430 samples, which is 88 frames of 1152 and 54 samples more, so trimming the padding
        // makes a difference.
        const QString stereo = QStringLiteral("sine=frequency=440:duration=2.3:sample_rate=%1");
        const auto lame = [](std::initializer_list<const char *> options) {
            QStringList arguments{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")};
            for (const char *option : options)
                arguments << QString::fromLatin1(option);
            return arguments;
        };
        QTest::newRow("constant 128k") << stereo.arg(44100) << lame({"-b:a", "128k"}) << QString() << true;
        QTest::newRow("variable") << stereo.arg(44100) << lame({"-q:a", "2"}) << QString() << true;
        QTest::newRow("average") << stereo.arg(44100) << lame({"-abr", "1", "-b:a", "160k"}) << QString() << true;
        QTest::newRow("48 kHz 320k") << stereo.arg(48000) << lame({"-b:a", "320k"}) << QString() << true;
        QTest::newRow("MPEG-1 mono 32 kHz")
            << stereo.arg(32000) << lame({"-ac", "1", "-b:a", "64k"}) << QString() << true;
        QTest::newRow("MPEG-2 mono variable")
            << stereo.arg(22050) << lame({"-ac", "1", "-q:a", "5"}) << QString() << true;
        QTest::newRow("MPEG-2.5 8 kHz") << stereo.arg(8000) << lame({"-b:a", "16k"}) << QString() << true;
        QTest::newRow("ID3v1 at the end")
            << stereo.arg(44100) << lame({"-b:a", "96k", "-write_id3v1", "1", "-metadata", "title=T"}) << QString()
            << true;
        // The header still counts the frames of the full 20 seconds while two fifths of the bytes
        // remain. A file shorter than its header says is still read from the header; only one that
        // goes on past it is not.
        QTest::newRow("cut short") << QStringLiteral("sine=duration=20") << lame({"-q:a", "6"}) << QStringLiteral("cut")
                                   << true;
        // Without the Xing or Info header there is nothing to read, so the header reader must
        // decline the file.
        QTest::newRow("no header") << stereo.arg(44100) << lame({"-b:a", "128k", "-write_xing", "0"}) << QString()
                                   << false;
        QTest::newRow("end to end") << stereo.arg(44100) << lame({"-b:a", "128k"}) << QStringLiteral("twice") << false;
        QTest::newRow("junk after") << stereo.arg(44100) << lame({"-q:a", "2"}) << QStringLiteral("junk after")
                                    << false;
    }
    void mp3HeadersReadAsFFmpegReadsThem()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, encoding);
        QFETCH(QString, change);
        QFETCH(bool, fromHeader);
        // The two changes that make the file longer than its header says; for these the duration
        // is expected from counting and not from FFmpeg.
        const bool counted = change == QLatin1String("twice") || change == QLatin1String("junk after");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.mp3"));
        QString output;
        const int made = Fixtures::runFfmpeg(
            QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} + encoding +
                QStringList{path},
            &output);
        QVERIFY2(made == 0, qPrintable(output));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Reading to the end leaves the position there, so the writes below append to the file
        // instead of overwriting it.
        const QByteArray encoded = file.readAll();
        if (change == QLatin1String("twice"))
            file.write(encoded);
        else if (change == QLatin1String("cut"))
            QVERIFY(file.resize(encoded.size() * 2 / 5));
        else if (change == QLatin1String("junk after"))
            file.write(QByteArray(encoded.size() / 4, 'Z'));
        // Closing writes out what is still buffered; the readers opened next would otherwise miss
        // the end of the file.
        file.close();

        const std::unique_ptr<MediaInput> input = MediaInput::open(path);
        QVERIFY(input);
        const std::optional<StreamProbe> read =
            StreamProbe::fromMp3InfoHeader(*input, Containers::inspect(*input).offset);
        // Checked in both directions: the header must be used where it holds and declined where it
        // is absent or counts too little.
        QCOMPARE(read.has_value(), fromHeader);
        const auto probeWith = [&](FormatInput::Detection detection) {
            const std::unique_ptr<MediaInput> again = MediaInput::open(path);
            return describe(StreamProbe::probe(*again, detection));
        };
        QString byFFmpeg = probeWith(FormatInput::Detection::ffmpeg);
        QVERIFY2(!byFFmpeg.contains(QStringLiteral("no ")), qPrintable(byFFmpeg)); // no duration, rate, tracks
        if (read)
            QCOMPARE(describe(*read), byFFmpeg);
        if (counted) {
            const std::unique_ptr<MediaInput> counting = MediaInput::open(path);
            // The rate can be fixed at 44100 because both rows that get here are encoded at that
            // rate.
            const std::optional<qint64> samples = StreamProbe::countedLength(*counting, 0, 44100);
            QVERIFY(samples);
            QStringList parts = byFFmpeg.split(QLatin1Char(' '));
            // The counted length must differ from FFmpeg's guess by more than a millisecond. Were
            // they equal, the comparison below would hold without any counting.
            QVERIFY(std::abs(parts[1].toDouble() - double(*samples) / 44100) > 0.001);
            // The duration is the second word that describe writes. It is put back with the same
            // 17 digits, so the text can match exactly while the other words stay FFmpeg's.
            parts[1] = QString::number(double(*samples) / 44100, 'g', 17);
            byFFmpeg = parts.join(QLatin1Char(' '));
        }
        QCOMPARE(probeWith(FormatInput::Detection::settledOrDetected), byFFmpeg);
    }

    // An MP3 that goes on past what its header counts is counted to its end,
    // however much that is of the reader's budget: it lists as long as it
    // plays.
    void aLengthIsCountedToTheEnd()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("joined.mp3"));
        QString why;
        QVERIFY2(Fixtures::makeJoinedMp3(path, 2, 60, &why), qPrintable(why));
        // The reference count has the whole file at its disposal; the asset below gets 256 KiB and
        // has to arrive at the same number.
        const std::unique_ptr<MediaInput> counting = MediaInput::open(path, ReadBudget::whole());
        QVERIFY(counting);
        const std::optional<qint64> samples = StreamProbe::countedLength(*counting, 0, 44100);
        QVERIFY(samples);
        // The parts last 2 and 60 seconds. A length taken from the first part alone would be near
        // 2, far outside the tolerance.
        QVERIFY(std::abs(double(*samples) / 44100 - 62) < 0.1);
        const MediaAsset asset = MediaAsset::open(path, ReadBudget{256 << 10});
        QVERIFY(asset.loadDuration());
        QCOMPARE(*asset.loadDuration(), double(*samples) / 44100);
    }

    // The stream side never reads a cover: the tag side reads it once. With
    // fewer bytes to read than the cover holds, the duration and rates load.
    void streamsAreReadWithoutTheCover_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("mp3") << QStringLiteral("mp3");
        QTest::newRow("flac") << QStringLiteral("flac");
    }
    void streamsAreReadWithoutTheCover()
    {
        QFETCH(QString, format);
        Fixtures::AudioRecipe recipe = tagged(format);
        recipe.cover = Fixtures::noiseCover(300);
        // Makes sure the test can tell the difference: the cover exceeds 200 KiB and the budget is
        // 128 KiB, so a stream side that read the cover would run out of bytes before the first
        // frames.
        QVERIFY(recipe.cover.size() > 200 * 1024);
        const QString path = Fixtures::cachedAudio(recipe);
        QVERIFY(!path.isEmpty());
        const MediaAsset asset = MediaAsset::open(path, ReadBudget{128 * 1024});
        QVERIFY(asset.loadDuration());
        QVERIFY(std::abs(*asset.loadDuration() - 1.0) < 0.1);
        QCOMPARE(asset.loadAudioTracks().value().size(), 1);
        QCOMPARE(asset.loadAudioTracks()->first().formatDescriptionSampleRates.value(),
                 (QList<std::optional<double>>{44100.0}));
    }

    // Listing a covered MP3 reads its tag, the first frames after it and
    // its last bytes (ID3v1 and APE tags), each byte once: on a network
    // share or a spinning disk, every byte more is time.
    void aCoveredMp3IsReadOnce()
    {
        Fixtures::AudioRecipe recipe = tagged(QStringLiteral("mp3"));
        recipe.cover = Fixtures::noiseCover(200);
        const QString path = Fixtures::cachedAudio(recipe);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Ten bytes are a whole ID3v2 header, from which the length of the tag follows. They are
        // read through QFile, apart from the reads that are recorded.
        const QByteArray header = file.read(10);
        const std::optional<qint64> tag =
            Containers::id3v2Length(reinterpret_cast<const unsigned char *>(header.constData()), header.size());
        QVERIFY(tag && *tag > 100 * 1024);

        // Emptied first, so that only the reads of the open below are counted.
        recordedReads.clear();
        MediaReads::setFunction(recordingRead);
        const MediaAsset asset = MediaAsset::open(path);
        // The hook is taken off before the first check, because a failing QVERIFY returns from the
        // slot and would leave it in place for the tests that follow.
        MediaReads::setFunction(nullptr);
        QVERIFY(asset.loadDuration());
        QVERIFY(asset.loadMetadata());

        QStringList reads;
        qint64 total = 0, twice = 0;
        // A sorted copy finds the overlaps; the original keeps the order in which the reads were
        // made, for the message.
        QList<std::pair<qint64, qint64>> sorted = recordedReads;
        std::sort(sorted.begin(), sorted.end());
        qint64 end = 0;
        for (const auto &[offset, length] : sorted) {
            total += length;
            // Counts the bytes of this read that lie before the furthest end so far. After 0+100,
            // a read of 80+50 adds min(100, 130) - 80 = 20. A read that starts past the end gives
            // a negative number, which counts as 0.
            twice += std::max<qint64>(0, std::min(end, offset + length) - offset);
            // The furthest end is kept, not the latest one: after 0+100 and 10+20 it stays 100, so
            // a later read at 50 still counts as a repeat.
            end = std::max(end, offset + length);
        }
        for (const auto &[offset, length] : recordedReads)
            reads << QStringLiteral("%1+%2").arg(offset).arg(length);
        const QString what =
            QStringLiteral("tag %1, file %2, reads %3").arg(*tag).arg(file.size()).arg(reads.join(' '));
        QVERIFY2(twice == 0, qPrintable(what));
        // The first frames need a few hundred bytes: the least a read fills.
        constexpr qint64 afterTheTag = 4 << 10, last = 1 << 10;
        // The allowance beyond the tag is 4096 + 1024 = 5120 bytes, for the first frames and the
        // tags at the end of the file.
        QVERIFY2(total <= *tag + afterTheTag + last, qPrintable(what));
    }

    // Reads of any size and order give the file's bytes, whether they come
    // from the file or from what a reader of it read before.
    void readsGiveTheFileBytes_data()
    {
        QTest::addColumn<QList<qint64>>("reads"); // offset, length, offset, length, ...
        QTest::newRow("small steps from the start") << QList<qint64>{0, 3, 0, 10, 10, 5000, 5010, 10};
        // The second read spans 65536 (64 KiB) and the third 131072 (128 KiB), so either may need
        // bytes from both sides of such a border.
        QTest::newRow("across the end of what was read") << QList<qint64>{0, 100, 65000, 2000, 131000, 1000};
        QTest::newRow("backwards") << QList<qint64>{199000, 8, 198900, 128, 100, 50, 0, 10};
        QTest::newRow("big reads, then small ones inside them")
            << QList<qint64>{0, 100000, 50, 20, 99990, 20, 150000, 60000};
        // The file has 200000 bytes: the first read gets the last 10 of the 100 it asks for, the
        // other two get none.
        QTest::newRow("past the end") << QList<qint64>{199990, 100, 200000, 10, 250000, 10};
        QTest::newRow("start and end in turn")
            << QList<qint64>{0, 10, 199872, 128, 10, 30000, 199968, 32, 0, 3, 196000, 4000, 64000, 3000, 199999, 1};
    }
    void readsGiveTheFileBytes()
    {
        QFETCH(QList<qint64>, reads);
        QByteArray content(200000, '\0');
        // Neighbouring bytes differ by about 7919 / 8, or 221 to 222 once cut to a byte, so a read
        // shifted by one shows at once.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 7919) >> 3);
        QTemporaryDir dir;
        const QString path = writtenFile(dir, QStringLiteral("bytes.mp3"), content);
        const std::unique_ptr<MediaInput> first = MediaInput::open(path);
        QVERIFY(first);
        const std::unique_ptr<MediaInput> second = first->anotherReader(ReadBudget());
        // Takes the list in pairs of offset and length; a single number left at the end would be
        // ignored.
        for (qsizetype i = 0; i + 1 < reads.size(); i += 2) {
            const qint64 offset = reads.at(i), length = reads.at(i + 1);
            // mid() clips at the end of the content just as a read must: 100 bytes from 199990
            // give 10, and an offset past the end gives none.
            const QByteArray expected = content.mid(offset, length);
            // The reader that was opened goes first, so the second asks for bytes that the first
            // has just read.
            for (MediaInput *input : {first.get(), second.get()}) {
                QByteArray got(length, 'x');
                // The buffer is cut to the count returned, so a wrong count shows as a wrong
                // length, and bytes that were counted but not filled show as "x".
                got.resize(input->read(offset, got.data(), length));
                QCOMPARE(got, expected);
            }
        }
    }

    // Each reader of a file keeps its own budget.
    void readersOfAFileHaveTheirOwnBudgets()
    {
        QTemporaryDir dir;
        const QString path = writtenFile(dir, QStringLiteral("bytes.flac"), QByteArray(10000, 'a'));
        const std::unique_ptr<MediaInput> first = MediaInput::open(path, ReadBudget{1000});
        QVERIFY(first);
        const std::unique_ptr<MediaInput> second = first->anotherReader(ReadBudget{5000});
        char bytes[10000];
        // A read larger than the budget is cut short, not refused: 10000 asked for, 1000 given.
        // After that the reader gives 0 bytes, as at the end of a file.
        QCOMPARE(first->read(0, bytes, 10000), qint64(1000));
        QVERIFY(first->spent());
        QCOMPARE(first->read(1000, bytes, 10), qint64(0));
        // The full 5000 bytes are still there after the first reader is spent. The first 1000 were
        // already read by that one, yet they count against this budget as well.
        QCOMPARE(second->read(0, bytes, 10000), qint64(5000));
        QVERIFY(second->spent());
    }

    // A reader stops where its budget ends: with none, nothing loads.
    void readingStopsAtTheBudget_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("streams");
        QTest::addColumn<bool>("tags");
        QTest::newRow("enough") << qint64(32) << true << true;
        QTest::newRow("no bytes") << qint64(0) << false << false;
    }
    void readingStopsAtTheBudget()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, streams);
        QFETCH(bool, tags);
        Fixtures::AudioRecipe recipe = tagged(QStringLiteral("flac"));
        recipe.cover = Fixtures::pngCover(64, 64);
        const QString path = Fixtures::cachedAudio(recipe);
        // The row's number is in MiB: 32 becomes 33554432 bytes, and 0 stays 0.
        const MediaAsset asset = MediaAsset::open(path, ReadBudget{bytes << 20});
        QCOMPARE(bool(asset.loadAudioTracks()), streams);
        // Metadata that cannot be loaded is taken as an empty list, so the checks below see no
        // tags in place of an exception.
        const QStringList common = describe(asset.loadMetadata().value_or(QList<MetadataItem>()), true);
        QCOMPARE(common.contains(QStringLiteral("title=Title")), tags);
        QCOMPARE(std::any_of(common.begin(), common.end(),
                             [](const QString &line) { return line.startsWith(QStringLiteral("artwork=")); }),
                 tags);
    }

    // Only regular files are read: a pipe or a device named as audio is
    // refused without blocking.
    void onlyRegularFiles()
    {
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe.flac"));
        // Nobody writes to this pipe, so opening it for reading in the usual blocking way would
        // hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(!MediaInput::open(pipe));
        // A device that never ends, so reading it whole would not finish.
        QVERIFY(!MediaInput::open(QStringLiteral("/dev/zero")));
        QVERIFY(!MediaInput::open(dir.path()));
        QVERIFY(!MediaAsset::open(pipe).loadMetadata());
        // Kernel files look regular: none is read, whatever its name.
        QString why;
        QVERIFY(!MediaInput::open(QStringLiteral("/proc/self/mem"), ReadBudget(), &why));
        QCOMPARE(why, QStringLiteral("a file of the system, not an audio file"));
        const QString link = dir.filePath(QStringLiteral("status.mp3"));
        // The link lies in an ordinary folder and has an audio extension; the refusal must come
        // from the file it points to, not from its path.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), link));
        QVERIFY(!MediaInput::open(link));
        QVERIFY(!MediaInput::open(QStringLiteral("/sys/kernel/uevent_seqnum")));
        const QString file = dir.filePath(QStringLiteral("a.flac"));
        // The counterpart to the refusals: a regular file in the same folder opens, so they are
        // not due to the folder or to the way the path is passed.
        QVERIFY(QFile::copy(Fixtures::cachedAudio(tagged(QStringLiteral("flac"))), file));
        QVERIFY(MediaInput::open(file));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a source file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(MediaAssetTest)
#include "tst_mediaasset.moc"
