// Reading real files made by the fixtures: every container the player plays,
// and files that are empty, cut short, mislabelled or deliberately corrupt.
#include "Fixtures.h"
#include "Mutagen.h"
#include "services/tags/TagService.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>

using OptInt = std::optional<qint64>;
using OptText = std::optional<QString>;
// QTest data columns carry their values as meta-types, so these three types are declared here. The
// macro has to stand outside the anonymous namespace that follows.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(Fixtures::AudioRecipe)

namespace {

// result() blocks until the service's future is done, so the tests can use the returned track at
// once.
Track readTrack(const QString &path)
{
    return TagService::shared().readMetadata(QUrl::fromLocalFile(path)).result();
}

// A file that cannot be opened gives an empty array, just like an empty file. damagedFiles()
// therefore checks the size before it cuts anything.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held, and a short write counts as failure. The QFile closes on return,
// which flushes its buffer before the reader under test opens the path.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The common set of tags. Several tests compare against "Blue Train" and track 7, and formats()
// dereferences title, artist, album, genre and year without checking them, so those must stay set.
// The artist's name has letters outside ASCII, so a wrong text encoding shows up in the
// comparison.
Fixtures::AudioRecipe tagged(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.samples = 66150; // 1.5 s at 44.1 kHz
    recipe.title = QStringLiteral("Blue Train");
    recipe.artist = QStringLiteral("Ñandú Quartet");
    recipe.album = QStringLiteral("Live at Dawn");
    recipe.albumArtist = QStringLiteral("Various Artists");
    recipe.genre = QStringLiteral("Jazz");
    recipe.year = 1998;
    recipe.trackNumber = 7;
    return recipe;
}

// ID3v2 tags start with "ID3"; the tag's size is synchsafe at bytes 6 to 9.
qsizetype id3v2Length(const QByteArray &file)
{
    // Without a complete ten-byte header the length is 0, so original.mid(id3v2Length(original))
    // keeps the whole file.
    if (!file.startsWith("ID3") || file.size() < 10)
        return 0;
    // Each size byte holds seven bits, the highest first. Bytes 00 00 02 01 give (2 << 7) | 1 =
    // 257, and the function returns 267, because the stored size leaves out the ten-byte header.
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (quint8(file[i]) & 0x7f);
    return 10 + size;
}

// An ID3v2.2 frame has a three-letter id and a plain 24-bit big-endian size, with no flags. A body
// of 300 bytes gets the size 00 01 2C. The size is not synchsafe, unlike the one in the tag
// header.
QByteArray id3v22Frame(const char *id, const QByteArray &body)
{
    QByteArray frame(id, 3);
    frame.append(char((body.size() >> 16) & 0xff))
        .append(char((body.size() >> 8) & 0xff))
        .append(char(body.size() & 0xff));
    return frame + body;
}

// The leading zero byte declares ISO-8859-1, so the text has to be written as Latin-1 to match it.
QByteArray id3v22Text(const char *id, const QString &text)
{
    return id3v22Frame(id, QByteArray(1, '\0') + text.toLatin1());
}

QByteArray id3v22Tag(const QByteArray &frames)
{
    // The length is given because the literal holds zero bytes and would otherwise end at the
    // first one. The bytes are the marker, version 2, revision 0 and no flags.
    QByteArray tag("ID3\x02\x00\x00", 6);
    const qsizetype size = frames.size();
    // Writes the size seven bits at a time, the reverse of what id3v2Length() reads: 257 bytes of
    // frames become 00 00 02 01.
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(char((size >> shift) & 0x7f));
    return tag + frames;
}

// The casts keep the low eight bits of each shifted value, so 0x1234abcd becomes 12 34 AB CD
// whatever the byte order of the machine.
QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// Four bytes of seven bits hold sizes below 2^28; higher bits are dropped. The clear top bit keeps
// a size from looking like the start of an MPEG frame.
QByteArray synchsafe(quint32 value)
{
    const char bytes[4] = {char((value >> 21) & 0x7f), char((value >> 14) & 0x7f), char((value >> 7) & 0x7f),
                           char(value & 0x7f)};
    return QByteArray(bytes, 4);
}

// An ID3v2.3 text frame in ISO-8859-1.
QByteArray id3v23Text(const char *id, const QString &text)
{
    // The size counts the encoding byte but not the ten-byte frame header. "Extended é" is ten
    // Latin-1 bytes, so its frame says 11. Version 2.3 stores frame sizes as plain 32-bit numbers,
    // so synchsafe() would be wrong here.
    const QByteArray body = QByteArray(1, '\0') + text.toLatin1();
    return QByteArray(id, 4) + bigEndian32(quint32(body.size())) + QByteArray(2, '\0') + body;
}

// Every 0xFF followed by a byte of 0xE0 or more, or by 0x00, gets a 0x00 after it.
QByteArray unsynchronised(const QByteArray &bytes)
{
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // A 0xFF at the very end gets a zero too, so that it cannot form a false sync with the
        // audio that follows the tag. The size test comes first and keeps bytes[i + 1] inside the
        // array.
        if (quint8(bytes[i]) == 0xff && (i + 1 == bytes.size() || quint8(bytes[i + 1]) >= 0xe0 || bytes[i + 1] == 0))
            out.append('\0');
    }
    return out;
}

// Runs a mutagen script; the output, trimmed, or a note of the failure.
QString mutagen(const QString &script, const QStringList &arguments)
{
    // A failure comes back as text instead of stopping the test here. The caller's QCOMPARE then
    // fails and prints the script's output as the actual value.
    bool ok = false;
    const QString output = Mutagen::run(script, arguments, &ok);
    return ok ? output.trimmed() : QStringLiteral("mutagen failed: ") + output;
}

} // namespace

// QTest runs each private slot as a test, once for each row that the slot of the same name ending
// in _data adds. The tests build a file from a fixture or from raw bytes, read it through
// readTrack() and compare the fields. Files made here live in one temporary folder that lasts for
// the whole run, so rows that reuse a name must overwrite or remove the earlier file.
class TagFilesTest : public QObject
{
    Q_OBJECT
private:
    // The folder and what is in it are deleted when the test object is destroyed.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // QTest calls this before the other slots and skips them if it fails, so none of them runs
    // without a usable folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void formats_data()
    {
        QTest::addColumn<Fixtures::AudioRecipe>("recipe");
        QTest::addColumn<QString>("format");
        QTest::addColumn<OptText>("albumArtist"); // absent: follows the artist
        QTest::addColumn<OptInt>("trackNumber");
        QTest::addColumn<bool>("withCover");

        const OptText various = QStringLiteral("Various Artists");
        // Both tag versions must give the same track, so the two rows share their expected values.
        for (int version : {3, 4}) {
            Fixtures::AudioRecipe recipe = tagged(QStringLiteral("mp3"));
            recipe.id3Version = version;
            recipe.cover = Fixtures::pngCover();
            QTest::addRow("mp3 id3v2.%d", version) << recipe << QStringLiteral("MP3") << various << OptInt(7) << true;
        }
        Fixtures::AudioRecipe m4a = tagged(QStringLiteral("m4a"));
        m4a.cover = Fixtures::jpegCover();
        QTest::newRow("m4a aART trkn") << m4a << QStringLiteral("M4A") << various << OptInt(7) << true;
        // The expected format follows the file name's extension and not the codec, so ALAC audio
        // is expected as M4A.
        Fixtures::AudioRecipe alac = tagged(QStringLiteral("alac"));
        QTest::newRow("alac") << alac << QStringLiteral("M4A") << various << OptInt(7) << false;
        Fixtures::AudioRecipe flac = tagged(QStringLiteral("flac"));
        flac.cover = Fixtures::pngCover();
        QTest::newRow("flac ALBUMARTIST TRACKNUMBER") << flac << QStringLiteral("FLAC") << various << OptInt(7) << true;
        QTest::newRow("ogg vorbis") << tagged(QStringLiteral("ogg")) << QStringLiteral("OGG") << various << OptInt(7)
                                    << false;
        // RIFF INFO has no album artist, and its track field has no place
        // where the track-number rule looks.
        QTest::newRow("wav info") << tagged(QStringLiteral("wav")) << QStringLiteral("WAV") << OptText() << OptInt()
                                  << false;
        // The extension is set to the short form, and the expected format changes with it to AIF.
        Fixtures::AudioRecipe aiff = tagged(QStringLiteral("aiff"));
        aiff.extension = QStringLiteral("aif");
        QTest::newRow("aiff id3") << aiff << QStringLiteral("AIF") << various << OptInt(7) << false;
    }
    void formats()
    {
        QFETCH(Fixtures::AudioRecipe, recipe);
        QFETCH(QString, format);
        QFETCH(OptText, albumArtist);
        QFETCH(OptInt, trackNumber);
        QFETCH(bool, withCover);
        QString error;
        // An empty path means that the fixture could not be made. The check after it reports the
        // reason, so that the failure is not taken for a reading error.
        const QString file = Fixtures::cachedAudio(recipe, &error);
        QVERIFY2(!file.isEmpty(), qPrintable(error));

        const Track track = readTrack(file);
        QCOMPARE(track.id(), file);
        QCOMPARE(track.title, *recipe.title);
        QCOMPARE(track.artist, *recipe.artist);
        QCOMPARE(track.album, *recipe.album);
        // Where the row gives no album artist, as for WAV, the track's artist is expected in its
        // place.
        QCOMPARE(track.albumArtist, albumArtist.value_or(*recipe.artist));
        QCOMPARE(track.genre, OptText(*recipe.genre));
        QCOMPARE(track.year, OptInt(*recipe.year));
        QCOMPARE(track.trackNumber, trackNumber);
        QCOMPARE(track.format, format);
        QCOMPARE(track.fileSize, QFileInfo(file).size());
        QCOMPARE(track.sampleRate, OptInt(44100));
        // Container durations may count encoder padding (MP3 frames, AAC).
        QVERIFY2(track.duration >= 1.5 && track.duration < 1.6, qPrintable(QString::number(track.duration)));
        // The rate is in kbit/s. These formats compress differently, so only a low floor is
        // checked here; bitRates() checks exact values. The first half of the test keeps an absent
        // rate from being dereferenced.
        QVERIFY(track.bitrate && *track.bitrate > 32);
        // The picture must come back byte for byte, so decoding it and encoding it again would
        // fail. Without a cover the artwork must be absent, not merely something else.
        if (withCover)
            QCOMPARE(track.artworkData, std::optional<QByteArray>(recipe.cover));
        else
            QVERIFY(!track.artworkData);
    }

    void bitRates_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("bitrate");
        QTest::newRow("mp3 128k") << QStringLiteral("mp3") << qint64(128);
        // Uncompressed audio has a rate that can be worked out: 44100 samples x 16 bits x 2
        // channels = 1411200 bit/s, which is 1411 kbit/s. The AIFF row expects the same.
        QTest::newRow("wav 16-bit stereo") << QStringLiteral("wav") << qint64(1411);
        QTest::newRow("aiff 16-bit stereo") << QStringLiteral("aiff") << qint64(1411);
    }
    void bitRates()
    {
        QFETCH(QString, format);
        QFETCH(qint64, bitrate);
        Fixtures::AudioRecipe recipe;
        recipe.format = format;
        const Track track = readTrack(Fixtures::cachedAudio(recipe));
        QCOMPARE(track.bitrate, OptInt(bitrate));
    }

    // With no tags to read, the title falls back to the file name without its last extension.
    void rawAacWithoutTags()
    {
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("aac");
        // At 44.1 kHz this is 2.0 s. A bare AAC stream has no header that gives its total length,
        // so the duration check below allows half a second either way.
        recipe.samples = 88200;
        const QString file = Fixtures::cachedAudio(recipe);
        const Track track = readTrack(file);
        QCOMPARE(track.format, QStringLiteral("AAC"));
        QCOMPARE(track.sampleRate, OptInt(44100));
        QCOMPARE(track.title, QFileInfo(file).completeBaseName());
        QVERIFY2(track.duration > 1.5 && track.duration < 2.5, qPrintable(QString::number(track.duration)));
    }

    void id3v22()
    {
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        const QByteArray original = readAll(Fixtures::cachedAudio(plain));
        // Drops the tag that the fixture's encoder may have written. Otherwise the file would hold
        // two ID3v2 tags and the test would not show which one was read.
        const QByteArray audio = original.mid(id3v2Length(original));
        QVERIFY(!audio.startsWith("ID3"));
        const QByteArray cover = Fixtures::pngCover(8, 8);
        // The parts of a v2.2 picture frame in order: the encoding, a three-letter image format
        // instead of a MIME type, picture type 3 for the front cover, an empty description ended
        // by a zero byte, then the image.
        const QByteArray picture =
            QByteArray(1, '\0') + QByteArray("PNG") + QByteArray(1, '\x03') + QByteArray(1, '\0') + cover;
        // Three of these values need interpreting: TP2 is read as the album artist, "5/10" as
        // track 5 without the total, and "(8)" as the ID3v1 genre number 8, Jazz.
        const QByteArray tag =
            id3v22Tag(id3v22Text("TT2", QStringLiteral("Old Song")) + id3v22Text("TP1", QStringLiteral("Old Artist")) +
                      id3v22Text("TAL", QStringLiteral("Old Album")) + id3v22Text("TP2", QStringLiteral("Old Band")) +
                      id3v22Text("TYE", QStringLiteral("1979")) + id3v22Text("TRK", QStringLiteral("5/10")) +
                      id3v22Text("TCO", QStringLiteral("(8)")) + id3v22Frame("PIC", picture));
        const QString file = path(QStringLiteral("v22.mp3"));
        QVERIFY(writeAll(file, tag + audio));

        const Track track = readTrack(file);
        QCOMPARE(track.title, QStringLiteral("Old Song"));
        QCOMPARE(track.artist, QStringLiteral("Old Artist"));
        QCOMPARE(track.album, QStringLiteral("Old Album"));
        QCOMPARE(track.albumArtist, QStringLiteral("Old Band"));
        QCOMPARE(track.year, OptInt(1979));
        QCOMPARE(track.trackNumber, OptInt(5));
        QCOMPARE(track.genre, OptText(QStringLiteral("Jazz")));
        QCOMPARE(track.artworkData, std::optional<QByteArray>(cover));
    }

    // ID3v2.3 tags with an extended header (as other taggers write them) read
    // as other readers read them; reading leaves the file as it was.
    void id3v23ExtendedHeader_data()
    {
        QTest::addColumn<QByteArray>("extendedHeader"); // size, flags, padding size[, CRC]
        QTest::addColumn<bool>("unsynchronisedTag");
        // The extended header's size leaves out its own four bytes: 2 of flags and 4 of padding
        // size make 6. A CRC adds 4 more, hence 10 in the other rows. The padding size of 16 has
        // to match the zero bytes that the test puts after the last frame.
        const QByteArray plain = bigEndian32(6) + QByteArray(2, '\0') + bigEndian32(16);
        // The flag 0x80 announces the CRC. The CRC itself is a fixed number that is not computed
        // from the frames, so the row also needs a reader that does not turn down a tag whose CRC
        // differs.
        const QByteArray withCrc =
            bigEndian32(10) + QByteArray("\x80\0", 2) + bigEndian32(16) + bigEndian32(0x1234abcd);
        QTest::newRow("plain") << plain << false;
        QTest::newRow("with a CRC") << withCrc << false;
        // The whole tag unsynchronised, the extended header included (its CRC
        // of 0xFF bytes grows). Other readers disagree on such tags: TagLib's
        // reading, the whole tag at once, is the one taken.
        const QByteArray crcOfFF =
            bigEndian32(10) + QByteArray("\x80\0", 2) + bigEndian32(16) + bigEndian32(0xffffffff);
        // Three of the four 0xFF bytes are followed by another 0xFF and get a zero after them,
        // while the last one is followed by the T of TIT2. The CRC grows from 4 to 7 bytes, and
        // the tag's body from 103 to 106.
        QTest::newRow("unsynchronised") << crcOfFF << true;
    }
    void id3v23ExtendedHeader()
    {
        QFETCH(QByteArray, extendedHeader);
        QFETCH(bool, unsynchronisedTag);
        const QString title = QStringLiteral("Extended \u00e9");
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        const QByteArray original = readAll(Fixtures::cachedAudio(plain));
        QByteArray body = extendedHeader + id3v23Text("TIT2", title) + id3v23Text("TPE1", QStringLiteral("Someone")) +
                          id3v23Text("TALB", QStringLiteral("Somewhere")) + id3v23Text("TRCK", QStringLiteral("4/9")) +
                          QByteArray(16, '\0');
        if (unsynchronisedTag)
            body = unsynchronised(body);
        // Bit 0x40 announces the extended header and 0x80 the unsynchronisation, so the flags are
        // 0x40 or 0xC0.
        const char flags = char(0x40 | (unsynchronisedTag ? 0x80 : 0));
        // The size is taken after unsynchronisation, because the header has to count the bytes as
        // they stand in the file. Taken earlier, it would leave the last 3 of the 106 bytes
        // outside the tag.
        const QByteArray tag =
            QByteArray("ID3\x03\x00", 5) + QByteArray(1, flags) + synchsafe(quint32(body.size())) + body;
        const QString file = path(QStringLiteral("extended.mp3"));
        QVERIFY(writeAll(file, tag + original.mid(id3v2Length(original))));
        // Taken before any reader opens the file, so the last check also covers the runs of
        // mutagen and ffprobe.
        const QByteArray before = readAll(file);

        // Two independent readers confirm that the tag built by hand is well formed, so a mismatch
        // further down points to the service. The unsynchronised row skips this because such
        // readers do not agree on it.
        if (!unsynchronisedTag) {
            const QString script = QStringLiteral("import sys\nfrom mutagen.id3 import ID3\n"
                                                  "print(ID3(sys.argv[1])['TIT2'].text[0])");
            QCOMPARE(mutagen(script, {file}), title);
            QVERIFY(Fixtures::ffprobeTags(file).contains(QStringLiteral("TITLE=") + title));
        }
        const Track track = readTrack(file);
        QCOMPARE(track.title, title);
        QCOMPARE(track.artist, QStringLiteral("Someone"));
        QCOMPARE(track.album, QStringLiteral("Somewhere"));
        QCOMPARE(track.trackNumber, OptInt(4));
        QCOMPARE(track.sampleRate, OptInt(44100));
        QVERIFY(readAll(file) == before);
    }

    // Several pictures, written by mutagen: the front cover is the artwork;
    // without one, the last picture.
    void coverAmongSeveralPictures_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("pictures"); // type:data, in file order
        QTest::addColumn<QByteArray>("artwork");
        // The numbers are ID3 picture types, which FLAC uses as well: 3 is the front cover, 4 the
        // back cover and 8 the artist. The front cover stands in the middle, so taking simply the
        // first or the last picture would fail.
        const QStringList mixed{QStringLiteral("4:back"), QStringLiteral("3:front"), QStringLiteral("8:artist")};
        QTest::newRow("mp3, front cover between others") << QStringLiteral("mp3") << mixed << QByteArray("front");
        QTest::newRow("mp3, no front cover")
            << QStringLiteral("mp3") << QStringList{QStringLiteral("4:back"), QStringLiteral("8:artist")}
            << QByteArray("artist");
        // Among several front covers the first one wins, the opposite of the rule for files that
        // have none, where the last picture is taken.
        QTest::newRow("mp3, two front covers")
            << QStringLiteral("mp3") << QStringList{QStringLiteral("3:first"), QStringLiteral("3:second")}
            << QByteArray("first");
        QTest::newRow("flac, front cover between others") << QStringLiteral("flac") << mixed << QByteArray("front");
        QTest::newRow("flac, no front cover")
            << QStringLiteral("flac") << QStringList{QStringLiteral("8:artist"), QStringLiteral("4:back")}
            << QByteArray("back");
    }
    void coverAmongSeveralPictures()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, pictures);
        QFETCH(QByteArray, artwork);
        Fixtures::AudioRecipe plain;
        plain.format = format;
        const QString file = path(QStringLiteral("pictures.") + format);
        // Rows of the same format share this name. Removing the file first keeps the pictures of
        // the previous row out of the next one.
        QFile::remove(file);
        QVERIFY(Fixtures::copyAudio(plain, file));
        // Each argument after the path is split at its colon into exactly two parts, so the data
        // may not contain a colon. mutagen files APIC frames under their description, so the
        // running number keeps two pictures of the same type from replacing each other. The script
        // prints "ok" only after saving, which is what the test waits for.
        const QString script = QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, APIC
from mutagen.flac import FLAC, Picture
path, pictures = sys.argv[1], [p.split(':') for p in sys.argv[2:]]
if path.endswith('.mp3'):
    tags = ID3()
    for n, (kind, data) in enumerate(pictures):
        tags.add(APIC(encoding=0, mime='image/jpeg', type=int(kind), desc=str(n), data=data.encode()))
    tags.save(path)
else:
    audio = FLAC(path)
    audio.clear_pictures()
    for kind, data in pictures:
        picture = Picture()
        picture.type, picture.mime, picture.data = int(kind), 'image/jpeg', data.encode()
        audio.add_picture(picture)
    audio.save()
print('ok')
)");
        QCOMPARE(mutagen(script, QStringList{file} + pictures), QStringLiteral("ok"));
        QCOMPARE(readTrack(file).artworkData, std::optional<QByteArray>(artwork));
    }

    // An ID3v1 tag is the last 128 bytes of a file, so it is appended after the audio. The ID3v2
    // tag in front is removed so that the values can only come from the old one.
    void id3v1Only()
    {
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        const QByteArray original = readAll(Fixtures::cachedAudio(plain));
        // The fields have fixed widths: 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128. The zero
        // after the shortened comment marks the next byte as the track number, here 4. The final 8
        // is the genre number for Jazz.
        QByteArray v1 = QByteArray("TAG") + QByteArray("Short").leftJustified(30, '\0') +
                        QByteArray("Old Timer").leftJustified(30, '\0') + QByteArray(30, '\0') + QByteArray("1968") +
                        QByteArray(28, '\0') + QByteArray(1, '\0') + QByteArray(1, '\x04') + QByteArray(1, '\x08');
        QCOMPARE(v1.size(), 128);
        const QString file = path(QStringLiteral("v1.mp3"));
        QVERIFY(writeAll(file, original.mid(id3v2Length(original)) + v1));
        const Track track = readTrack(file);
        QCOMPARE(track.title, QStringLiteral("Short"));
        QCOMPARE(track.artist, QStringLiteral("Old Timer"));
        QCOMPARE(track.year, OptInt(1968));
        QCOMPARE(track.trackNumber, OptInt(4));
        QCOMPARE(track.genre, OptText(QStringLiteral("Jazz")));
    }

    // What our FLAC writer writes (ALBUMARTIST, and TRACKNUMBER from other
    // taggers) reads back, in any letter case of the field names.
    void xiphAlbumArtistAndTrackNumber()
    {
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("flac");
        const QString file = path(QStringLiteral("xiph.flac"));
        // Copying the stream changes the tags without encoding the audio again. The value "09/12"
        // must read as 9, so both the leading zero and the total have to go.
        QCOMPARE(Fixtures::runFfmpeg({QStringLiteral("-i"), Fixtures::cachedAudio(plain), QStringLiteral("-c"),
                                      QStringLiteral("copy"), QStringLiteral("-metadata"),
                                      QStringLiteral("albumartist=The Writers"), QStringLiteral("-metadata"),
                                      QStringLiteral("TrackNumber=09/12"), file}),
                 0);
        const Track track = readTrack(file);
        QCOMPARE(track.albumArtist, QStringLiteral("The Writers"));
        QCOMPARE(track.trackNumber, OptInt(9));
    }

    // The content decides how the file is read, as the title and sample rate show, but the format
    // shown still comes from the name: FLAC data in a .mp3 file is reported as MP3.
    void mislabelledFileIsReadByContent()
    {
        const QString file = path(QStringLiteral("really-flac.mp3"));
        QVERIFY(Fixtures::copyAudio(tagged(QStringLiteral("flac")), file));
        const Track track = readTrack(file);
        QCOMPARE(track.title, QStringLiteral("Blue Train"));
        QCOMPARE(track.format, QStringLiteral("MP3"));
        QCOMPARE(track.sampleRate, OptInt(44100));
    }

    void pathWithColonIsAFile()
    {
        // "concat:" is a protocol prefix in FFmpeg. The name must still be taken as that of a
        // plain local file.
        const QString file = path(QStringLiteral("concat:a.flac"));
        QVERIFY(Fixtures::copyAudio(tagged(QStringLiteral("flac")), file));
        QCOMPARE(readTrack(file).title, QStringLiteral("Blue Train"));
        QCOMPARE(readTrack(file).sampleRate, OptInt(44100));
    }

    // Files that cannot be read give the defaults and never crash or hang.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");

        QTest::newRow("zero bytes") << QByteArray() << QStringLiteral("empty.mp3");
        QTest::newRow("text as mp3") << QByteArray("Just some notes, not music.\n").repeated(40)
                                     << QStringLiteral("notes.mp3");
        QTest::newRow("text as m4a") << QByteArray("ftyp? no.\n").repeated(40) << QStringLiteral("notes.m4a");
        // This row and the next three start with the right marker, so a check of the first bytes
        // alone lets them through and the parser itself has to give up.
        QTest::newRow("text as flac") << QByteArray("fLaC but not really").repeated(3) << QStringLiteral("notes.flac");
        QTest::newRow("text as ogg") << QByteArray("OggS").repeated(30) << QStringLiteral("notes.ogg");
        // RIFF sizes are little-endian, so FF FF FF 7F claims 2147483647 bytes in a file of 80.
        QTest::newRow("text as wav") << QByteArray("RIFF\xff\xff\xff\x7fWAVEfmt ").repeated(5)
                                     << QStringLiteral("notes.wav");
        // The literal is in two parts because A and F are hexadecimal digits: written together,
        // they would be read as part of the \x7f escape.
        QTest::newRow("text as aiff") << QByteArray("FORM\xff\xff\xff\x7f"
                                                    "AIFFCOMM")
                                             .repeated(5)
                                      << QStringLiteral("notes.aiff");
        // The four 7F bytes are the largest synchsafe size, 2^28 - 1 = 268435455 bytes, and
        // nothing follows them. The explicit length keeps the zero bytes in the literal.
        QTest::newRow("id3 header only") << QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10)
                                         << QStringLiteral("header.mp3");
    }
    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        const QString file = path(name);
        QVERIFY(writeAll(file, bytes));
        const Track track = readTrack(file);
        // What can be known without parsing is still filled in: title and format from the name,
        // and the real size from the file system. The rest stays at its default.
        QCOMPARE(track.title, QFileInfo(file).completeBaseName());
        QCOMPARE(track.artist, QStringLiteral("Unknown Artist"));
        QCOMPARE(track.fileSize, qint64(bytes.size()));
        QCOMPARE(track.format, QFileInfo(file).suffix().toUpper());
        QCOMPARE(track.duration, 0.0);
        QVERIFY(!track.sampleRate && !track.bitrate && !track.artworkData);
    }

    // Real files cut short or with bogus sizes in their headers.
    void damagedFiles_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("damage");
        // Seven formats with three kinds of damage make 21 rows, each written to a file of its
        // own.
        for (const char *format : {"mp3", "m4a", "alac", "flac", "ogg", "wav", "aiff"}) {
            for (const char *damage : {"first 100 bytes", "first half", "bogus sizes"})
                QTest::addRow("%s %s", format, damage) << QString::fromLatin1(format) << QString::fromLatin1(damage);
        }
    }
    // Damages a copy of the fixture's bytes in memory, so the cached file stays whole for other
    // tests. In a FLAC file, offset 43 skips the 4-byte marker, the 4-byte header and 34-byte body
    // of the first block, and the type byte of the second, and so lands on the second block's
    // length.
    void damagedFiles()
    {
        QFETCH(QString, format);
        QFETCH(QString, damage);
        Fixtures::AudioRecipe recipe = tagged(format);
        // With a cover, the damage can also reach the structures that hold a picture.
        if (format == QLatin1String("mp3") || format == QLatin1String("flac") || format == QLatin1String("m4a"))
            recipe.cover = Fixtures::pngCover();
        QByteArray bytes = readAll(Fixtures::cachedAudio(recipe));
        // Makes sure that cutting to 100 bytes really shortens the file, and catches a fixture
        // that could not be read.
        QVERIFY(bytes.size() > 1000);
        if (damage == QLatin1String("first 100 bytes")) {
            bytes.truncate(100);
        } else if (damage == QLatin1String("first half")) {
            bytes.truncate(bytes.size() / 2);
        } else {
            // Every 32-bit size field that could be one (tag, block, chunk and
            // atom lengths) claims far more than the file holds.
            for (const QByteArray &marker :
                 {QByteArray("ID3"), QByteArray("moov"), QByteArray("udta"), QByteArray("meta"), QByteArray("ilst"),
                  QByteArray("covr"), QByteArray("data"), QByteArray("LIST"), QByteArray("COMM"), QByteArray("APIC"),
                  QByteArray("TIT2"), QByteArray("vorbis")}) {
                // The search goes on one byte after each hit, and the replacement keeps the
                // array's length, so the loop ends.
                for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
                    // An ID3 tag has its size 6 bytes after the start of the marker. An MP4 atom
                    // has its length in the four bytes before its name: for "moov" at offset 36,
                    // bytes 32 to 35 are overwritten. A marker at the very start would give -4,
                    // which the range check below skips.
                    const qsizetype field = marker == "ID3" ? at + 6 : at - 4;
                    if (field >= 0 && field + 4 <= bytes.size())
                        bytes.replace(field, 4, QByteArray("\x7f\x7f\x7f\x7f", 4));
                }
            }
            // FLAC metadata block headers: type byte then a 24-bit length.
            if (bytes.startsWith("fLaC"))
                bytes.replace(4 + 34 + 4 + 1, 3, QByteArray("\xff\xff\xff", 3));
        }
        // Format and damage are both in the name, as in damaged-mp3-first-half.mp3, so rows do not
        // overwrite each other. replace() changes the string it is called on, hence the copy of
        // damage.
        const QString file = path(QStringLiteral("damaged-%1-%2.%3")
                                      .arg(format, QString(damage).replace(QLatin1Char(' '), QLatin1Char('-')),
                                           Fixtures::defaultExtension(format)));
        QVERIFY(writeAll(file, bytes));
        const Track track = readTrack(file);
        QCOMPARE(track.id(), file);
        QCOMPARE(track.fileSize, qint64(bytes.size()));
        // Half a file may still hold its complete tags, so no exact title is expected, only that
        // there is one, whether from a tag or from the name.
        QVERIFY(!track.title.isEmpty());
        QVERIFY(!std::isinf(track.duration));
    }

    // A tag far larger than usual (an 8 MB picture) is read whole.
    void hugeTag()
    {
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        const QByteArray original = readAll(Fixtures::cachedAudio(plain));
        QByteArray picture(8 * 1024 * 1024, '\0');
        // A varying pattern shows bytes that are lost, moved or repeated, which a picture of zeros
        // would hide.
        for (qsizetype i = 0; i < picture.size(); ++i)
            picture[i] = char((i * 7919) >> 3);
        // The 14 bytes are the encoding (1), "image/jpeg" with its closing zero (11), the picture
        // type (1) and an empty description (1).
        const QByteArray body = QByteArray("\0image/jpeg\0\x03\0", 14) + picture;
        QByteArray frame("APIC");
        // The frame's size is a plain 32-bit number in version 2.3: 8388608 + 14 = 8388622 is
        // written as 00 80 00 0E.
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(char((body.size() >> shift) & 0xff));
        frame += QByteArray(2, '\0') + body;
        QByteArray tag("ID3\x03\x00\x00", 6);
        // The tag's size is synchsafe and also counts the ten-byte frame header: 8388632 becomes
        // 04 00 00 18.
        for (int shift = 21; shift >= 0; shift -= 7)
            tag.append(char((frame.size() >> shift) & 0x7f));
        const QString file = path(QStringLiteral("huge-tag.mp3"));
        QVERIFY(writeAll(file, tag + frame + original.mid(id3v2Length(original))));

        const Track track = readTrack(file);
        // The sizes are compared first because that failure prints two short numbers. The content
        // goes through QVERIFY, which does not try to print the data.
        QCOMPARE(track.artworkData.readBytes().size(), picture.size());
        QVERIFY(track.artworkData.readBytes() == picture);
        QCOMPARE(track.sampleRate, OptInt(44100));
        // The 8 MB of tag must not count as audio, or the rate would come out far above 128.
        QCOMPARE(track.bitrate, OptInt(128));
    }

    void missingFileAndFolder()
    {
        // The folder "gone" is never created, so neither the file nor its parent exists. Title and
        // format still come from the path.
        const Track missing = readTrack(path(QStringLiteral("gone/Nothing Here.flac")));
        QCOMPARE(missing.title, QStringLiteral("Nothing Here"));
        QCOMPARE(missing.fileSize, qint64(0));
        QCOMPARE(missing.duration, 0.0);
        QCOMPARE(missing.format, QStringLiteral("FLAC"));
        QVERIFY(!missing.bitrate && !missing.sampleRate);

        // A directory with an audio file's name reads like a missing file, with size 0 whatever
        // the file system reports for the directory.
        QVERIFY(QDir().mkpath(path(QStringLiteral("folder.mp3"))));
        const Track folder = readTrack(path(QStringLiteral("folder.mp3")));
        QCOMPARE(folder.title, QStringLiteral("folder"));
        QCOMPARE(folder.fileSize, qint64(0));
    }

    // Names of audio files that are no regular files (reached through a
    // playlist, an import or the last track played): each reads at once as
    // the defaults, and the service goes on reading other files.
    void onlyRegularFilesAreRead_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("linkTo"); // "" for a pipe
        QTest::newRow("pipe") << QStringLiteral("pipe.mp3") << QString();
        QTest::newRow("link to an endless device") << QStringLiteral("zero.flac") << QStringLiteral("/dev/zero");
        QTest::newRow("link to a terminal") << QStringLiteral("tty.m4a") << QStringLiteral("/dev/tty");
    }
    void onlyRegularFilesAreRead()
    {
        QFETCH(QString, name);
        QFETCH(QString, linkTo);
        const QString file = path(name);
        QFile::remove(file);
        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nobody does here. A service that opened it would hang the test, so the kind of file has
        // to be checked first.
        if (linkTo.isEmpty())
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(linkTo, file));

        const Track track = readTrack(file);
        QCOMPARE(track.title, QFileInfo(name).completeBaseName());
        QCOMPARE(track.artist, QStringLiteral("Unknown Artist"));
        QCOMPARE(track.duration, 0.0);
        QCOMPARE(track.fileSize, qint64(0));
        QVERIFY(!track.bitrate && !track.sampleRate && !track.artworkData);
        // Reading an ordinary file afterwards shows that the service is not still stuck on the
        // special one.
        QCOMPARE(readTrack(Fixtures::cachedAudio(tagged(QStringLiteral("mp3")))).title, QStringLiteral("Blue Train"));
    }

    // A file of a terabyte of nothing (sparse): reading it stops at the
    // reading budget, and the service goes on.
    void readingOneFileIsBounded()
    {
        const QString file = path(QStringLiteral("terabyte.mp3"));
        // The conversion comes before the shift because a 32-bit int cannot hold 2^40, which is
        // 1099511627776.
        const qint64 size = qint64(1) << 40;
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Growing the file writes no data. On a file system with sparse files it takes up almost
        // no disk space.
        QVERIFY(sparse.resize(size));
        sparse.close();

        const Track track = readTrack(file);
        QCOMPARE(track.title, QStringLiteral("terabyte"));
        // The full size is reported although only part of the file is read, so it cannot be a
        // count of the bytes read.
        QCOMPARE(track.fileSize, size);
        QVERIFY(!track.artworkData);
        QCOMPARE(readTrack(Fixtures::cachedAudio(tagged(QStringLiteral("flac")))).title, QStringLiteral("Blue Train"));
        QFile::remove(file);
    }

    // What the tag writers write reads back (for FLAC: ALBUMARTIST).
    void writtenTagsReadBack_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("flac") << QStringLiteral("flac") << QStringLiteral("written.flac");
        // The extension is in capitals, so choosing a tag writer must not depend on its letter
        // case.
        QTest::newRow("mp3") << QStringLiteral("mp3") << QStringLiteral("written.MP3");
    }
    void writtenTagsReadBack()
    {
        QFETCH(QString, format);
        QFETCH(QString, name);
        const QString file = path(name);
        QVERIFY(Fixtures::copyAudio(tagged(format), file));
        // Starts from the track as read, so the fields that are not edited go back with their old
        // values. The checks on artist and track number 7 show that writing the others does not
        // lose them.
        Track edited = readTrack(file);
        QVERIFY(TagService::shared().supportsTagWriting(edited.url()));
        edited.title = QStringLiteral("New Title");
        edited.albumArtist = QStringLiteral("New Album Artist");
        edited.year = 2011;
        edited.artworkData = Fixtures::jpegCover(12, 12);
        // The write has to be finished before the file is read again. An error stored in the
        // future is thrown here and fails the test.
        TagService::shared().writeMetadata(edited).waitForFinished();

        const Track read = readTrack(file);
        QCOMPARE(read.title, edited.title);
        QCOMPARE(read.artist, edited.artist);
        QCOMPARE(read.albumArtist, edited.albumArtist);
        QCOMPARE(read.year, edited.year);
        QCOMPARE(read.artworkData, edited.artworkData);
        QCOMPARE(read.trackNumber, OptInt(7));
    }

    void writingAnUntaggableFileFails()
    {
        const QString file = path(QStringLiteral("untouched.m4a"));
        QVERIFY(Fixtures::copyAudio(tagged(QStringLiteral("m4a")), file));
        const QByteArray before = readAll(file);
        Track edited = readTrack(file);
        QVERIFY(!TagService::shared().supportsTagWriting(edited.url()));
        edited.title = QStringLiteral("Changed");
        // waitForFinished() throws the error stored in the future again, in this thread. If
        // nothing is thrown, QFAIL ends the test before the comparison of the bytes.
        try {
            TagService::shared().writeMetadata(edited).waitForFinished();
            QFAIL("no error");
        } catch (const ID3WriterError &error) {
            QVERIFY(error.isNotAnMP3());
        }
        // A refused write must leave the file as it was, byte for byte.
        QCOMPARE(readAll(file), before);
    }

    // Callers on several threads at once each get their own file's track.
    void concurrentCallers()
    {
        QList<QString> files;
        for (const char *format : {"mp3", "flac", "m4a", "ogg"})
            files << Fixtures::cachedAudio(tagged(QString::fromLatin1(format)));
        QList<QFuture<Track>> futures;
        // Five rounds over four files with two reads each give 40 futures. Half come from pool
        // threads that call readTrack() and wait there, half from calls made directly on this
        // thread.
        for (int round = 0; round < 5; ++round) {
            for (const QString &file : files) {
                futures << QtConcurrent::run([file] { return readTrack(file); });
                futures << TagService::shared().readMetadata(QUrl::fromLocalFile(file));
            }
        }
        for (qsizetype i = 0; i < futures.size(); ++i) {
            const Track track = futures[i].result();
            // Each file adds two neighbouring futures, so i / 2 counts files and the remainder
            // starts again with each round: i = 11 gives 5 % 4 = 1, the FLAC file. The order of
            // the two appends above may change, but not their number.
            QCOMPARE(track.id(), files[(i / 2) % files.size()]);
            QCOMPARE(track.title, QStringLiteral("Blue Train"));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TagFilesTest)
#include "tst_tagfiles.moc"
