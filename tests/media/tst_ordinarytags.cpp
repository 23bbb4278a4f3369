// Files with the tags and covers taggers write: FFmpeg reads them as they
// are (its metadata holds their title, each cover is a picture stream),
// while the tag reader stays the one source of tags, and everything beside
// is unchanged: the samples are ffmpeg's, the listed length, rate and bit
// rate those of the same audio untagged. Just beyond what ordinary tags hold,
// FFmpeg is shown them as nothing, and reads the same all the same.
#include "Fixtures.h"
#include "Mutagen.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/sound/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

#include <cmath>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

// The Python script below spells out both strings itself, so a change here has to be made there
// too. Files tagged by the script are compared against these constants.
const QString title = QStringLiteral("Ordinary Title");
const QString artist = QStringLiteral("Ordinary Artist");

// Tags the file with mutagen: kind names the tag ("id3v2.3", "id3v2.4",
// "mp4"), then how many more items (comments, or freeform items), covers
// (each the cover file's bytes) and bytes of padding after each cover.
const char *const tagScript = R"(
import sys
kind, path, cover_path, items, covers, padding = sys.argv[1:7]
extra = bytes.fromhex(sys.argv[7]) if len(sys.argv) > 7 else b''
items, covers, padding = int(items), int(covers), int(padding)
cover = open(cover_path, 'rb').read() + b'\0' * padding
title, artist = 'Ordinary Title', 'Ordinary Artist'
if kind.startswith('id3'):
    from mutagen.id3 import ID3, TIT2, TPE1, APIC, COMM
    tag = ID3()
    tag.add(TIT2(encoding=3, text=title))
    tag.add(TPE1(encoding=3, text=artist))
    for i in range(covers):
        tag.add(APIC(encoding=3, mime='image/png', type=3 if i == 0 else 0, desc='c%d' % i, data=cover))
    for i in range(items):
        tag.add(COMM(encoding=3, lang='eng', desc='n%d' % i, text='v'))
    tag.save(path, v2_version=3 if kind == 'id3v2.3' else 4, padding=lambda info: 0)
else:
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    f = MP4(path)
    f['\xa9nam'] = [title]
    f['\xa9ART'] = [artist]
    f['\xa9alb'] = ['Album']
    f['\xa9day'] = ['2001']
    f['\xa9gen'] = ['Genre']
    f['trkn'] = [(3, 12)]
    f['disk'] = [(1, 2)]
    f['aART'] = ['Album Artist']
    f['\xa9wrt'] = ['Composer']
    f['\xa9cmt'] = ['Comment']
    f['cpil'] = False
    f['tmpo'] = [120]
    for i in range(items):
        f['----:com.example:n%d' % i] = [MP4FreeForm(b'v')]
    if covers:
        f['covr'] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_PNG)] * covers
    f.save(padding=lambda info: 0)
    if kind == 'mp4, tags first':
        # The movie box's udta moved before its tracks (the media data is
        # before the movie box: no chunk offset moves).
        data = bytearray(open(path, 'rb').read())
        def boxes(start, end):
            at = start
            while at + 8 <= end:
                size = int.from_bytes(data[at:at + 4], 'big')
                yield at, size, bytes(data[at + 4:at + 8])
                at += size
        moov = next((at, size) for at, size, kind in boxes(0, len(data)) if kind == b'moov')
        children = list(boxes(moov[0] + 8, moov[0] + moov[1]))
        assert data.find(b'mdat') < moov[0]
        udta = [data[at:at + size] for at, size, kind in children if kind == b'udta']
        rest = [data[at:at + size] for at, size, kind in children if kind != b'udta']
        data[moov[0] + 8:moov[0] + moov[1]] = b''.join(rest[:1] + udta + rest[1:])
        open(path, 'wb').write(bytes(data))
    if extra:
        # A box added at the end of moov > udta > meta (the media data is
        # before the movie box: no chunk offset moves).
        data = bytearray(open(path, 'rb').read())
        def find(start, end, kind):
            at = start
            while at + 8 <= end:
                size = int.from_bytes(data[at:at + 4], 'big')
                if bytes(data[at + 4:at + 8]) == kind:
                    return at, size
                at += size
        moov = find(0, len(data), b'moov')
        udta = find(moov[0] + 8, sum(moov), b'udta')
        meta = find(udta[0] + 8, sum(udta), b'meta')
        assert data.find(b'mdat') < moov[0]
        data[sum(meta):sum(meta)] = extra
        for at, size in (moov, udta, meta):
            data[at:at + 4] = (size + len(extra)).to_bytes(4, 'big')
        open(path, 'wb').write(bytes(data))
)";

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened gives the same empty array as an empty one. For the cover, the
    // size check in initTestCase turns that into a failure before any test uses it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncating matters when the name already exists, as a longer old file would otherwise keep
    // its tail. A write that fails or falls short returns a count other than bytes.size(), so it
    // gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Packs the low 28 bits into four bytes, seven bits each with the top bit clear, highest group
// first. For example 300 is 2 * 128 + 44 and becomes 00 00 02 2C. Bits above the 28th are dropped,
// so a value must stay below 2^28.
QByteArray synchsafe(quint32 value)
{
    QByteArray bytes;
    for (int shift : {21, 14, 7, 0})
        bytes.append(char((value >> shift) & 0x7f));
    return bytes;
}

// A text frame of v2.3 (plain size) or v2.4 (synchsafe), Latin-1.
QByteArray textFrame(const char *id, const QString &text, int version, const QByteArray &flags = QByteArray(2, '\0'))
{
    // The leading zero byte is the frame's encoding mark for Latin-1 and counts in the frame's
    // size: "Ordinary Title" has 14 letters and gives 15 bytes. Characters outside Latin-1 would
    // not survive toLatin1().
    const QByteArray content = '\0' + text.toLatin1();
    QByteArray size(4, '\0');
    qToBigEndian(quint32(content.size()), size.data());
    // Up to 127 the plain and the synchsafe sizes are the same four bytes; from 128 on they
    // differ, and the version decides how a reader takes them. The size counts the content only,
    // not the ten bytes of id, size and flags before it.
    return id + (version == 4 ? synchsafe(quint32(content.size())) : size) + flags + content;
}

// The title and artist frames in a tag of that version and flags byte.
QByteArray tagOf(int version, char flags, const QByteArray &frames)
{
    // The size leaves out this ten-byte header, as ID3v2 has it. Version and flags are added as
    // single chars so that zero bytes stay in the array; the '\0' between them is the revision.
    // The frames have to be built for the same version, as nothing here converts them.
    return QByteArray("ID3", 3) + char(version) + '\0' + flags + synchsafe(quint32(frames.size())) + frames;
}

// The first value of a common key, as the tag reader reads it.
std::optional<MetadataItem> common(const MediaAsset &asset, const QString &key)
{
    // Metadata that could not be loaded counts as an empty list, so the caller gets the same
    // nullopt as for a missing key. The first match wins, which is enough for files with many
    // covers because the script gives each cover the same bytes.
    for (const MetadataItem &item : asset.loadMetadata().value_or(QList<MetadataItem>())) {
        if (item.commonKey == key)
            return item;
    }
    return std::nullopt;
}

// One file decoded to its end. An empty error means that it opened and was read through without a
// reported failure; after a failure partway, the samples read until then are still here. Samples
// are interleaved, so their count is frames times channels.
struct Reading
{
    QString error;
    qint64 length = 0;
    std::vector<float> samples;
};

// Decodes the file in blocks of up to 8192 frames, which for stereo is 16,384 floats. The channels
// argument must be the file's own count, since both the block's size and the number of floats
// copied after each read are worked out from it. The sources are made with two channels, and the
// callers pass 2.
Reading readWhole(const QString &path, int channels)
{
    Reading reading;
    const std::unique_ptr<AudioFile> file = AudioFile::open(path, &reading.error);
    if (!file)
        return reading;
    reading.length = file->length();
    std::vector<float> block(size_t(8192) * size_t(channels));
    for (qint64 got = 0; (got = file->read(block.data(), 8192)) > 0;)
        reading.samples.insert(reading.samples.end(), block.begin(), block.begin() + got * channels);
    // The loop stops on zero and on a negative count alike, so only this check tells a failed read
    // from the end of the file.
    if (file->hasError())
        reading.error = file->errorString();
    return reading;
}

// What FFmpeg made of the file's tags as the player shows it the file.
struct FfmpegSees
{
    // Must be checked before the other fields: a file that did not open leaves an empty title and
    // no pictures, just what a file with hidden tags shows.
    bool opened = false;
    QString title;
    QList<QByteArray> pictures;
    qint64 hiddenTags = 0;
    int hiddenStreams = 0;
    int64_t skipped = 0;
    // The audio stream, and the stream the player takes its MP4 timing for.
    int audioStream = -1;
    // Both start at -1, so comparing them proves something only for a file in which an audio
    // stream was found.
    int timingStream = -1;
};

// Opens the file through the player's own MediaInput and FormatInput rather than by handing FFmpeg
// the path, so what is recorded is what FFmpeg gets to see after any hiding. The counts of hidden
// tags and streams come from FormatInput, the title and pictures from FFmpeg's context.
FfmpegSees ffmpegSees(const QString &path)
{
    FfmpegSees sees;
    const std::unique_ptr<MediaInput> input = MediaInput::open(path);
    if (!input)
        return sees;
    // The input is declared before the FormatInput made on it, so it is destroyed after it.
    FormatInput format(*input);
    const AVFormatContext *context = format.context();
    if (!context)
        return sees;
    sees.opened = true;
    // Without a title entry the string stays null, which compares equal to the QString() that the
    // tests for hidden tags expect.
    if (const AVDictionaryEntry *entry = av_dict_get(context->metadata, "title", nullptr, 0))
        sees.title = QString::fromUtf8(entry->value);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && sees.audioStream < 0)
            sees.audioStream = int(i);
        // The picture's bytes are copied into an array of their own, as the packet belongs to
        // FFmpeg's context and the result outlives this function's FormatInput.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            sees.pictures.append(
                QByteArray(reinterpret_cast<const char *>(stream->attached_pic.data), stream->attached_pic.size));
    }
    sees.hiddenTags = format.hiddenTags();
    sees.hiddenStreams = format.hiddenStreams();
    sees.skipped = context->skip_initial_bytes;
    sees.timingStream = format.mp4Timing().stream;
    return sees;
}

} // namespace

// Qt Test runs initTestCase first, then each test slot once for every row of its _data slot. The
// helpers stay outside the private slots, or they would be run as tests. The directory is shared
// by all rows and removed with the object, so the names of the files made in it must not clash.
class OrdinaryTagsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once by initTestCase. The script appends the padding to these bytes, so expected covers
    // are this array followed by the same number of zero bytes.
    QByteArray m_cover;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The untagged file a tagged one is made from: by its extension, or an
    // MP3 without an Info header for a name starting "cbr".
    QString sourceOf(const QString &name) const
    {
        // Takes a bare file name, not a path: "first.m4a" gives "source.m4a". The "cbr" prefix is
        // looked at before the extension, so such a name gets the MP3 source whatever it ends in.
        // A new extension needs its source made in initTestCase.
        return path(name.startsWith(QLatin1String("cbr")) ? QStringLiteral("source-cbr.mp3")
                                                          : QStringLiteral("source.") + name.section('.', -1));
    }

    // The source of that extension tagged as told; empty when it cannot be.
    QString tagged(const QString &name, const QString &kind, int items, int covers, int padding,
                   const QByteArray &extraBox = QByteArray())
    {
        const QString made = path(name);
        // QFile::copy does not overwrite, so a name used twice, even by two different tests, fails
        // here. That is why the rows beyond the thresholds have names of their own.
        if (!QFile::copy(sourceOf(name), made))
            return QString();
        bool ok = false;
        const QString out =
            Mutagen::run(QString::fromLatin1(tagScript),
                         {kind, made, path(QStringLiteral("cover.png")), QString::number(items),
                          QString::number(covers), QString::number(padding), QString::fromLatin1(extraBox.toHex())},
                         &ok);
        if (!ok)
            qWarning().noquote() << out;
        return ok ? made : QString();
    }

    // Everything beside the tags is as the untagged source's: the listed
    // length, rate and bit rate, the samples played (ffmpeg's, up to the
    // length the container declares); and the tag reader reads the title,
    // the artist and the cover.
    void compareBeside(const QString &file, int covers, int padding)
    {
        // A failed check in here returns from this function only, not from the test that called
        // it. A caller with more to do afterwards has to ask QTest::currentTestFailed(), or make
        // this its last step.
        const QString source = sourceOf(QFileInfo(file).fileName());
        const MediaAsset sourceAsset = MediaAsset::open(source);
        const MediaAsset asset = MediaAsset::open(file);
        // Both durations are checked to be there before the next line dereferences them.
        QVERIFY(sourceAsset.loadDuration() && asset.loadDuration());
        QCOMPARE(*asset.loadDuration(), *sourceAsset.loadDuration());
        const QList<AudioTrack> sourceTracks = sourceAsset.loadAudioTracks().value_or(QList<AudioTrack>());
        const QList<AudioTrack> tracks = asset.loadAudioTracks().value_or(QList<AudioTrack>());
        QCOMPARE(tracks.size(), 1);
        QCOMPARE(sourceTracks.size(), 1);
        QCOMPARE(tracks[0].formatDescriptionSampleRates, sourceTracks[0].formatDescriptionSampleRates);
        QCOMPARE(tracks[0].estimatedDataRate, sourceTracks[0].estimatedDataRate);
        QCOMPARE(common(asset, MetadataCommonKey::title).value_or(MetadataItem()).stringValue, title);
        QCOMPARE(common(asset, MetadataCommonKey::artist).value_or(MetadataItem()).stringValue, artist);
        if (covers > 0)
            QCOMPARE(common(asset, MetadataCommonKey::artwork).value_or(MetadataItem()).dataValue,
                     m_cover + QByteArray(padding, '\0'));

        const Reading sourceWhole = readWhole(source, 2);
        const Reading whole = readWhole(file, 2);
        QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
        QCOMPARE(whole.length, sourceWhole.length);
        QCOMPARE(qsizetype(whole.samples.size()), qsizetype(sourceWhole.samples.size()));
        // Equal to the last bit, with no tolerance: the audio data is the same in both files, so
        // any difference means that the tag moved the start, the end or the decoder's state.
        QVERIFY(whole.samples == sourceWhole.samples);
        const QByteArray pcm = Fixtures::decodeWithFfmpeg(file, 2);
        // FFmpeg may decode more than the length the container declares, so only the part the
        // player returns is compared. This check also keeps the memcmp below from reading past the
        // end of pcm.
        QVERIFY(qsizetype(whole.samples.size() * sizeof(float)) <= pcm.size());
        QVERIFY(std::memcmp(whole.samples.data(), pcm.constData(), whole.samples.size() * sizeof(float)) == 0);
    }

private Q_SLOTS:
    // Makes the untagged sources and the cover that every test copies or reads. The noise has a
    // fixed seed, so each source is encoded from the same three seconds, and noise does not repeat
    // as a tone does, so samples shifted by a few places would not match by chance.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString why;
        const QStringList noise{"-v", "error", "-f",  "lavfi", "-i", "anoisesrc=r=44100:a=0.3:seed=7",
                                "-t", "3",     "-ac", "2"};
        // Neither an ID3v2 nor an ID3v1 tag is written, so the file starts with audio frames and a
        // tag put in front of it is its only one.
        QCOMPARE(Fixtures::runFfmpeg(noise + QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                                                         "-write_id3v1", "0", path(QStringLiteral("source.mp3"))},
                                     &why),
                 0);
        QCOMPARE(Fixtures::runFfmpeg(noise + QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                                                         "-write_id3v1", "0", "-write_xing", "0",
                                                         path(QStringLiteral("source-cbr.mp3"))},
                                     &why),
                 0);
        // FFmpeg writes the movie box after the media data by default, and the script asserts that
        // order before it moves or adds boxes. Asking for a fast start layout here would make
        // those rows fail.
        QCOMPARE(Fixtures::runFfmpeg(noise + QStringList{"-c:a", "aac", "-b:a", "128k", "-map_metadata", "-1",
                                                         path(QStringLiteral("source.m4a"))},
                                     &why),
                 0);
        QCOMPARE(Fixtures::runFfmpeg(noise + QStringList{"-c:a", "aac", "-b:a", "128k", "-f", "adts",
                                                         path(QStringLiteral("source.aac"))},
                                     &why),
                 0);
        QCOMPARE(Fixtures::runFfmpeg({"-v", "error", "-f", "lavfi", "-i", "testsrc=size=300x300", "-frames:v", "1",
                                      path(QStringLiteral("cover.png"))},
                                     &why),
                 0);
        m_cover = readAll(path(QStringLiteral("cover.png")));
        // Catches a cover that is missing or empty, with which the later picture comparisons would
        // prove little.
        QVERIFY(m_cover.size() > 1000);
    }

    // FFmpeg is shown the file's own bytes: it reads the title and each
    // cover itself, and nothing is hidden or skipped.
    void ordinaryTagsShownAsTheyAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("covers");
        QTest::addColumn<int>("padding"); // bytes added to the cover
        QTest::newRow("mp3, ID3v2.3, cover") << "v23.mp3"
                                             << "id3v2.3" << 0 << 1 << 0;
        QTest::newRow("mp3, ID3v2.4, cover") << "v24.mp3"
                                             << "id3v2.4" << 0 << 1 << 0;
        // The shift gives 5,242,880 zero bytes after the PNG's own. Rows with 7 << 20 add
        // 7,340,032, which leaves 1 MiB below the 8 MiB limit for the PNG and the other frames.
        QTest::newRow("mp3, ID3v2.4, cover of 5 MB, 40 comments") << "big.mp3"
                                                                  << "id3v2.4" << 40 << 1 << (5 << 20);
        QTest::newRow("mp3 without an Info header, ID3v2.3, cover") << "cbr.mp3"
                                                                    << "id3v2.3" << 0 << 1 << 0;
        QTest::newRow("mp3, cover of 7 MiB") << "largest.mp3"
                                             << "id3v2.3" << 0 << 1 << (7 << 20);
        // Title, artist, a cover and 1,021 comments: as many entries as shown.
        QTest::newRow("mp3, 1,024 frames") << "frames.mp3"
                                           << "id3v2.4" << 1021 << 1 << 0;
        QTest::newRow("mp3, 16 covers") << "covers.mp3"
                                        << "id3v2.3" << 0 << 16 << 0;
        QTest::newRow("aac, ID3v2.4") << "v24.aac"
                                      << "id3v2.4" << 40 << 0 << 0;
        QTest::newRow("m4a, cover and a dozen items") << "dozen.m4a"
                                                      << "mp4" << 0 << 1 << 0;
        QTest::newRow("m4a, cover of 5 MB") << "big.m4a"
                                            << "mp4" << 0 << 1 << (5 << 20);
        QTest::newRow("m4a, cover of 7 MiB") << "largest.m4a"
                                             << "mp4" << 0 << 1 << (7 << 20);
        QTest::newRow("m4a, tags before the track") << "first.m4a"
                                                    << "mp4, tags first" << 0 << 1 << 0;
        QTest::newRow("m4a, 16 covers") << "covers.m4a"
                                        << "mp4" << 0 << 16 << 0;
        // The script's twelve plain items and the cover item come on top of the thousand, 1,013 in
        // all, which keeps this row below the 1,024 that the row beyond the threshold passes.
        QTest::newRow("m4a, a thousand items") << "items.m4a"
                                               << "mp4" << 1000 << 1 << 0;
    }

    void ordinaryTagsShownAsTheyAre()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, items);
        QFETCH(int, covers);
        QFETCH(int, padding);
        const QString file = tagged(name, kind, items, covers, padding);
        QVERIFY(!file.isEmpty());
        compareBeside(file, covers, padding);
        // compareBeside reports its failure but returns here as usual; without this check the test
        // would go on and add further failures for the same file.
        if (QTest::currentTestFailed())
            return;
        const FfmpegSees sees = ffmpegSees(file);
        QVERIFY(sees.opened);
        QCOMPARE(sees.title, title);
        QCOMPARE(sees.pictures.size(), covers);
        // The number of pictures is compared first, so this loop cannot pass by running over too
        // few of them.
        for (const QByteArray &picture : sees.pictures)
            QCOMPARE(picture, m_cover + QByteArray(padding, '\0'));
        QCOMPARE(sees.hiddenTags, qint64(0));
        QCOMPARE(sees.hiddenStreams, 0);
        QCOMPARE(sees.skipped, int64_t(0));
        // A cover before the track (its stream first) leaves the track's
        // timing with its stream.
        if (name.endsWith(QLatin1String(".m4a")))
            QCOMPARE(sees.timingStream, sees.audioStream);
    }

    // One past each threshold: FFmpeg is shown no tag, the tag reader reads
    // them all the same, and the rest is as below the threshold.
    void beyondThresholdsHidden_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("covers");
        QTest::addColumn<int>("padding");
        QTest::newRow("mp3, 1,025 frames") << "frames-beyond.mp3"
                                           << "id3v2.4" << 1022 << 1 << 0;
        QTest::newRow("mp3, 17 covers") << "covers-beyond.mp3"
                                        << "id3v2.3" << 0 << 17 << 0;
        // The padding alone is 8,388,608 bytes, exactly 8 MiB; the PNG and the frame headers carry
        // the tag past the limit.
        QTest::newRow("mp3, tag over 8 MiB") << "bytes-beyond.mp3"
                                             << "id3v2.4" << 0 << 1 << (8 << 20);
        QTest::newRow("aac, tag over 8 MiB") << "bytes-beyond.aac"
                                             << "id3v2.4" << 0 << 1 << (8 << 20);
        // FFmpeg's estimate of raw AAC's length reads more with a picture's
        // stream: such a tag is kept from it.
        QTest::newRow("aac, cover") << "cover-beyond.aac"
                                    << "id3v2.4" << 0 << 1 << 0;
        QTest::newRow("m4a, 1,024 items and a dozen") << "items-beyond.m4a"
                                                      << "mp4" << 1024 << 1 << 0;
        QTest::newRow("m4a, 17 covers") << "covers-beyond.m4a"
                                        << "mp4" << 0 << 17 << 0;
        QTest::newRow("m4a, tags over 8 MiB") << "bytes-beyond.m4a"
                                              << "mp4" << 0 << 1 << (8 << 20);
    }

    void beyondThresholdsHidden()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, items);
        QFETCH(int, covers);
        QFETCH(int, padding);
        const QString file = tagged(name, kind, items, covers, padding);
        QVERIFY(!file.isEmpty());
        const FfmpegSees sees = ffmpegSees(file);
        QVERIFY(sees.opened);
        QCOMPARE(sees.title, QString());
        QCOMPARE(sees.pictures.size(), 0);
        // Only the MP4 rows check the count of hidden tags; for MP3 and AAC the missing title and
        // pictures are the evidence.
        if (name.endsWith(QLatin1String(".m4a")))
            QVERIFY(sees.hiddenTags > 0);
        // Comes last, so a failure inside it needs no check here. It shows that hiding the tags
        // from FFmpeg takes nothing from the tag reader and leaves the audio as it was.
        compareBeside(file, covers, padding);
    }

    // MP4 tags holding a box whose parse FFmpeg would expand, however small:
    // hidden, and read as before.
    void expandingMp4BoxesHidden_data()
    {
        QTest::addColumn<QByteArray>("box");
        // MP4 stores box sizes and counts with the highest byte first, whatever the order of the
        // machine running the test.
        const auto be32 = [](quint32 value) {
            QByteArray bytes(4, '\0');
            qToBigEndian(value, bytes.data());
            return bytes;
        };
        // The box is complete at 16 bytes: size, type, four zero bytes and the count. No entry
        // follows, so the 268,435,456 it claims have nothing behind them.
        QTest::newRow("keys claiming 2^28 entries") << be32(16) + "keys" + be32(0) + be32(1u << 28);
        // The title differs from the file's own on purpose of the comparison: if the tag reader
        // took it from this box, compareBeside would find "Other" instead of the ordinary title.
        const QByteArray tag = tagOf(4, 0, textFrame("TIT2", QStringLiteral("Other"), 4));
        // The 14 bytes are the size, the type, four zero bytes and the two before the tag. Here
        // the frame is 16 bytes and the tag 26, so the box states 40.
        QTest::newRow("ID3v2 tag (ID32)")
            << be32(quint32(14 + tag.size())) + "ID32" + be32(0) + QByteArray("\x15\xc7", 2) + tag;
    }

    void expandingMp4BoxesHidden()
    {
        QFETCH(QByteArray, box);
        // The name takes the first letter of the row's tag, giving expanding-k.m4a and
        // expanding-I.m4a. Another row must start with a different letter, or the copy in tagged()
        // finds its file already there.
        const QString file = tagged(QStringLiteral("expanding-%1.m4a").arg(QLatin1Char(QTest::currentDataTag()[0])),
                                    QStringLiteral("mp4"), 0, 1, 0, box);
        QVERIFY(!file.isEmpty());
        const FfmpegSees sees = ffmpegSees(file);
        QVERIFY(sees.opened);
        QCOMPARE(sees.title, QString());
        QCOMPARE(sees.pictures.size(), 0);
        QVERIFY(sees.hiddenTags > 0);
        compareBeside(file, 1, 0);
    }

    // Tags whose parse FFmpeg would expand, however small: hidden.
    void expandingTagsHidden_data()
    {
        QTest::addColumn<QByteArray>("tag");
        const QByteArray frames =
            textFrame("TIT2", title, 4) + textFrame("TPE1", artist, 4) + textFrame("TALB", QStringLiteral("A"), 4);
        QTest::newRow("plain v2.4 (shown)") << tagOf(4, 0, frames);
        // The header's flag alone marks the tag as unsynchronised. The frame holds no FF byte, so
        // unsynchronising would change nothing and its bytes can be written as they are.
        QTest::newRow("unsynchronised v2.3") << tagOf(3, char(0x80), textFrame("TIT2", title, 3));
        QTest::newRow("unsynchronised v2.4 frame") << tagOf(4, 0, textFrame("TIT2", title, 4, QByteArray("\0\x02", 2)));
        // A compressed album frame, with its data length.
        const QByteArray album = QByteArray(1, '\0') + QByteArray(100, 'a');
        // compressBound gives the largest size the result can have. compress then sets
        // deflatedSize to the bytes really written, and the array is cut to that, so no spare
        // zeros end up in the frame.
        QByteArray deflated(int(compressBound(uLong(album.size()))), '\0');
        uLongf deflatedSize = uLongf(deflated.size());
        QCOMPARE(compress(reinterpret_cast<Bytef *>(deflated.data()), &deflatedSize,
                          reinterpret_cast<const Bytef *>(album.constData()), uLong(album.size())),
                 Z_OK);
        deflated.truncate(int(deflatedSize));
        // Built by hand because textFrame has no place for the data length. The frame's size
        // counts those four bytes and the deflated ones, while the data length is that of the
        // unpacked content: the encoding byte and 100 letters, 101. The flags say that the frame
        // is compressed and that a data length is present.
        const QByteArray compressed = QByteArray("TALB") + synchsafe(quint32(4 + deflated.size())) +
                                      QByteArray("\0\x09", 2) + synchsafe(quint32(album.size())) + deflated;
        QTest::newRow("compressed v2.4 frame") << tagOf(4, 0, textFrame("TIT2", title, 4) + compressed);
    }

    void expandingTagsHidden()
    {
        QFETCH(QByteArray, tag);
        // The row's tag is the file name, so it must be unique and hold only characters a file
        // name may have.
        const QString file = path(QStringLiteral("%1.mp3").arg(QTest::currentDataTag()));
        QVERIFY(writeAll(file, tag + readAll(path(QStringLiteral("source.mp3")))));
        const FfmpegSees sees = ffmpegSees(file);
        QVERIFY(sees.opened);
        // The row's name decides what is expected: only one ending in "(shown)" has its title
        // reach FFmpeg. This plain row shows that a tag built by these helpers is readable, so the
        // empty titles of the others come from hiding and not from a malformed tag.
        const bool shown = QByteArray(QTest::currentDataTag()).endsWith("(shown)");
        QCOMPARE(sees.title, shown ? title : QString());
        const MediaAsset asset = MediaAsset::open(file);
        QCOMPARE(common(asset, MetadataCommonKey::title).value_or(MetadataItem()).stringValue, title);
        const QByteArray pcm = Fixtures::decodeWithFfmpeg(file, 2);
        const Reading whole = readWhole(file, 2);
        QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
        // Stricter than compareBeside, which allows FFmpeg more samples: here the counts must be
        // equal. That also makes it right for the memcmp to run over the whole of pcm.
        QCOMPARE(qsizetype(whole.samples.size()), pcm.size() / qsizetype(sizeof(float)));
        QVERIFY(std::memcmp(whole.samples.data(), pcm.constData(), size_t(pcm.size())) == 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(OrdinaryTagsTest)
#include "tst_ordinarytags.moc"
