// Files whose tags hold thousands of entries: the tag reader reads those the
// reading rules look at and a few hundred others, whatever the count, and
// FFmpeg, which only decodes, is shown none of them (it keeps them in a
// dictionary whose insertions search every entry: time in their square).
// The counts of what each holds are the measure; the time is the
// benchmark's (bench/run_many_tags.sh).
#include "Fixtures.h"
#include "Mutagen.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/sound/AudioFile.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/TagWriting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

constexpr int entries = 4000;
constexpr int rate = 44100;
constexpr qint64 frames = 2 * rate;
// The others read beside the four entries the rules look at (the first 256).
constexpr int itemsRead = 256 + 4;
const QByteArray cover = QByteArrayLiteral("\x89PNG\r\n\x1a\n cover");

// Adds the tags with mutagen: "distinct" fields, one field "repeated", MP4
// "freeform" items; after them a title, an artist, a track number and a
// cover (in the comments, for Xiph), and for MP4 the gapless item.
const char tagScript[] = R"(
import sys
kind, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
COVER = b'\x89PNG\r\n\x1a\n cover'
if path.endswith('.m4a'):
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    f = MP4(path)
    for i in range(count):
        f['----:org.example:FIELD%06d' % i] = [MP4FreeForm(b'value %d' % i)]
    f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(
        b' 00000000 00000400 00000000 0000000000015888 00000000 00000000 00000000 00000000')]
    f['\xa9nam'] = 'Many'
    f['\xa9ART'] = 'Someone'
    f['trkn'] = [(7, 0)]
    f['covr'] = [MP4Cover(COVER, imageformat=MP4Cover.FORMAT_PNG)]
else:
    import mutagen
    f = mutagen.File(path)
    if f.tags is None:
        f.add_tags()
    if kind == 'distinct':
        f.tags.extend(('FIELD%06d' % i, 'value %d' % i) for i in range(count))
    else:
        f['NOTE'] = ['value %d' % i for i in range(count)]
    f['TITLE'] = 'Many'
    f['ARTIST'] = 'Someone'
    f['TRACKNUMBER'] = '7'
    import base64
    from mutagen.flac import Picture
    picture = Picture()
    picture.type, picture.mime, picture.data = 3, 'image/png', COVER
    f['METADATA_BLOCK_PICTURE'] = base64.b64encode(picture.write()).decode('ascii')
f.save()
)";

// Characters of every key and value in FFmpeg's dictionaries of the file.
qint64 heldByFFmpeg(const AVFormatContext *context)
{
    qint64 held = 0;
    auto add = [&held](const AVDictionary *dictionary) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
            held += qint64(std::strlen(entry->key) + std::strlen(entry->value));
    };
    add(context->metadata);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        add(context->streams[i]->metadata);
    return held;
}

// Reads the file's packets to its end, as playing it does: the most FFmpeg
// held of its tags on the way, or -1 when it cannot be read.
qint64 mostHeldToTheEnd(AVFormatContext *context)
{
    if (!context || avformat_find_stream_info(context, nullptr) < 0)
        return -1;
    qint64 held = heldByFFmpeg(context);
    AVPacket *packet = av_packet_alloc();
    while (packet && av_read_frame(context, packet) >= 0) {
        av_packet_unref(packet);
        held = std::max(held, heldByFFmpeg(context));
    }
    av_packet_free(&packet);
    return held;
}

bool heldAs(const AVFormatContext *context, const char *key)
{
    if (av_dict_get(context->metadata, key, nullptr, 0))
        return true;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (av_dict_get(context->streams[i]->metadata, key, nullptr, 0))
            return true;
    }
    return false;
}

} // namespace

class ManyTagsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Two seconds of a tone in the format, with the tags of kind.
    QString make(const QString &format, const QString &kind, int count)
    {
        const QString extension = format == QLatin1String("opus") || format == QLatin1String("oggflac")
                                      ? QStringLiteral("ogg")
                                      : Fixtures::defaultExtension(format);
        const QString path = m_dir.filePath(QStringLiteral("%1-%2-%3.%4").arg(format, kind).arg(count).arg(extension));
        if (format == QLatin1String("opus") || format == QLatin1String("oggflac")) {
            const QString codec = format == QLatin1String("opus") ? QStringLiteral("libopus") : QStringLiteral("flac");
            const int made =
                Fixtures::runFfmpeg({"-v", "error", "-y", "-f", "lavfi", "-i",
                                     QStringLiteral("sine=r=%1:d=2").arg(rate), "-c:a", codec, "-f", "ogg", path});
            if (made != 0)
                return QString();
        } else {
            Fixtures::AudioRecipe recipe;
            recipe.format = format;
            recipe.channels = 1;
            recipe.sampleRate = rate;
            recipe.samples = frames;
            QString why;
            if (!Fixtures::makeAudio(path, recipe, &why)) {
                qWarning() << why;
                return QString();
            }
        }
        if (count > 0) {
            bool ok = false;
            const QString output =
                Mutagen::run(QString::fromUtf8(tagScript), {kind, path, QString::number(count)}, &ok);
            if (!ok) {
                qWarning() << output;
                return QString();
            }
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(FFmpegLibrary::available());
    }

    void tagsReadFFmpegShownNone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("gapless");
        QTest::newRow("Ogg Vorbis, distinct comments")
            << make(QStringLiteral("ogg"), QStringLiteral("distinct"), entries) << itemsRead << false;
        QTest::newRow("Ogg Vorbis, 200,000 distinct comments")
            << make(QStringLiteral("ogg"), QStringLiteral("distinct"), 200000) << itemsRead << false;
        QTest::newRow("Ogg Vorbis, one name repeated")
            << make(QStringLiteral("ogg"), QStringLiteral("repeated"), entries) << itemsRead << false;
        QTest::newRow("Ogg Opus, distinct comments")
            << make(QStringLiteral("opus"), QStringLiteral("distinct"), entries) << itemsRead << false;
        QTest::newRow("Ogg FLAC, one name repeated")
            << make(QStringLiteral("oggflac"), QStringLiteral("repeated"), entries) << itemsRead << false;
        QTest::newRow("M4A, freeform items")
            << make(QStringLiteral("m4a"), QStringLiteral("freeform"), entries) << itemsRead << true;
        QTest::newRow("FLAC, one name repeated")
            << make(QStringLiteral("flac"), QStringLiteral("repeated"), entries) << itemsRead << false;
    }

    // The tag reader reads the entries the rules look at, found after all
    // the others, and the first few hundred others; FFmpeg, opening and
    // reading the file to its end, holds next to nothing of them (the
    // gapless item of an MP4 excepted: FFmpeg decodes with it); the file
    // plays whole.
    void tagsReadFFmpegShownNone()
    {
        QFETCH(QString, path);
        QFETCH(int, items);
        QFETCH(bool, gapless);
        QVERIFY(!path.isEmpty());

        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadMetadata());
        QCOMPARE(asset.loadMetadata()->size(), items);
        QVERIFY(asset.loadDuration());
        QVERIFY(qAbs(*asset.loadDuration() - 2.0) < 0.05);
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
        QCOMPARE(track.title, QStringLiteral("Many"));
        QCOMPARE(track.artist, QStringLiteral("Someone"));
        QCOMPARE(track.trackNumber.value_or(0), qint64(7));
        QCOMPARE(TagReading::readArtwork(path), std::optional(cover));

        const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget::whole());
        QVERIFY(input);
        FormatInput format(*input);
        AVFormatContext *context = format.context();
        QVERIFY2(context, qPrintable(format.error()));
        const qint64 held = mostHeldToTheEnd(context);
        QVERIFY2(held >= 0 && held < 1024, qPrintable(QString::number(held)));
        QCOMPARE(heldAs(context, "iTunSMPB"), gapless);

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        const qint64 expected = 2 * qint64(file->sampleRate());
        QVERIFY2(qAbs(file->length() - expected) <= file->sampleRate() / 100,
                 qPrintable(QString::number(file->length())));
        std::vector<float> buffer(size_t(file->length() + 4096) * size_t(file->channelCount()));
        QVERIFY(qAbs(file->read(buffer.data(), file->length() + 4096) - expected) <= file->sampleRate() / 100);
        QVERIFY(!file->hasError());
    }

    // Whatever a file's name says, what FFmpeg is shown of its metadata is
    // decided by what its bytes are: a FLAC stream named .mp3 or .m4a, a WAV
    // whose INFO list holds thousands of ids (named .mp3 too), an AIFF of
    // thousands of text chunks. The tag reader reads their titles, TagLib
    // is handed the INFO ids the rules use and the first 256 others, and
    // the file plays whole.
    void metadataShownByTheBytes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("items");
        const QString flac = make(QStringLiteral("flac"), QStringLiteral("distinct"), entries);
        QVERIFY(!flac.isEmpty());
        for (const char *extension : {"mp3", "m4a"}) {
            const QString named = m_dir.filePath(QStringLiteral("flac-named.%1").arg(QLatin1String(extension)));
            QVERIFY(QFile::copy(flac, named));
            QTest::addRow("FLAC named .%s", extension) << named << QStringLiteral("Many") << itemsRead;
        }
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("wav");
        recipe.samples = frames;
        const QString wav = m_dir.filePath(QStringLiteral("source.wav"));
        QVERIFY(Fixtures::makeAudio(wav, recipe));
        QFile source(wav);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray info("INFOINAM\x04\0\0\0ManyIART\x07\0\0\0Someone\0", 32);
        for (int i = 0; i < entries; ++i) {
            const char id[4] = {'I', char('a' + i / 676 % 26), char('A' + i / 26 % 26), char('a' + i % 26)};
            info += QByteArray(id, 4) + QByteArray("\x02\0\0\0v\0", 6);
        }
        QByteArray size(4, '\0');
        qToLittleEndian(quint32(info.size()), size.data());
        QByteArray bytes = source.readAll() + "LIST" + size + info;
        qToLittleEndian(quint32(bytes.size() - 8), bytes.data() + 4);
        for (const char *name : {"info.wav", "info-wav.mp3"}) {
            QFile file(m_dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            QTest::addRow("WAV named %s, INFO ids", name) << file.fileName() << QStringLiteral("Many") << 2 + 256;
        }
        recipe.format = QStringLiteral("aiff");
        const QString aiff = m_dir.filePath(QStringLiteral("texts.aiff"));
        QVERIFY(Fixtures::makeAudio(aiff, recipe));
        QFile texts(aiff);
        QVERIFY(texts.open(QIODevice::ReadWrite));
        bytes = texts.readAll();
        static const char *const ids[] = {"NAME", "AUTH", "ANNO", "(c) "};
        for (int i = 0; i < entries; ++i)
            bytes += QByteArray(ids[i % 4], 4) + QByteArray("\0\0\0\x04text", 8);
        qToBigEndian(quint32(bytes.size() - 8), bytes.data() + 4);
        QVERIFY(texts.seek(0) && texts.write(bytes) == bytes.size());
        texts.close();
        QTest::newRow("AIFF, text chunks") << aiff << QStringLiteral("texts") << 0;
    }

    void metadataShownByTheBytes()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(int, items);

        const MediaAsset asset = MediaAsset::open(path);
        QVERIFY(asset.loadMetadata());
        QCOMPARE(asset.loadMetadata()->size(), items);
        QVERIFY(asset.loadDuration());
        QVERIFY2(qAbs(*asset.loadDuration() - 2.0) < 0.05, qPrintable(QString::number(*asset.loadDuration())));
        QCOMPARE(TagReading::readMetadata(QUrl::fromLocalFile(path)).title, title);

        const std::unique_ptr<MediaInput> input = MediaInput::open(path, ReadBudget::whole());
        QVERIFY(input);
        FormatInput format(*input);
        AVFormatContext *context = format.context();
        QVERIFY2(context, qPrintable(format.error()));
        const qint64 held = mostHeldToTheEnd(context);
        QVERIFY2(held >= 0 && held < 1024, qPrintable(QString::number(held)));
        QCOMPARE(context->nb_chapters, 0U);

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->length(), frames);
        std::vector<float> buffer(size_t(frames + 4096) * size_t(file->channelCount()));
        QCOMPARE(file->read(buffer.data(), frames + 4096), frames);
        QVERIFY(!file->hasError());
    }

    // The tag editor saves by the file on disk, never by what was read of
    // it: every comment stays, and the saved title reads back.
    void savingKeepsEveryComment()
    {
        const QString path = make(QStringLiteral("flac"), QStringLiteral("distinct"), entries);
        QVERIFY(!path.isEmpty());
        ID3TagFields fields;
        fields.title = QStringLiteral("Saved");
        TagWriting::writeTags(QUrl::fromLocalFile(path), fields);
        QCOMPARE(TagReading::readMetadata(QUrl::fromLocalFile(path)).title, QStringLiteral("Saved"));
        bool ok = false;
        const QString comments = Mutagen::run(QStringLiteral("import sys, mutagen\n"
                                                             "f = mutagen.File(sys.argv[1])\n"
                                                             "print(len(f.tags), f['TITLE'][0])\n"),
                                              {path}, &ok);
        QVERIFY2(ok, qPrintable(comments));
        QCOMPARE(comments.trimmed(), QStringLiteral("%1 Saved").arg(entries + 4));
    }

    // A chained Ogg file: the second stream's headers come in the middle of
    // the file, when reading reaches them, and are shown empty too (the
    // first stream's few comments are shown as they are).
    void chainedStreamHeaders()
    {
        const QString first = make(QStringLiteral("ogg"), QStringLiteral("plain"), 0);
        const QString second = make(QStringLiteral("ogg"), QStringLiteral("distinct"), entries);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QFile a(first), b(second), chained(m_dir.filePath(QStringLiteral("chained.ogg")));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && chained.open(QIODevice::WriteOnly));
        chained.write(a.readAll());
        chained.write(b.readAll());
        chained.close();

        const std::unique_ptr<MediaInput> input = MediaInput::open(chained.fileName(), ReadBudget::whole());
        QVERIFY(input);
        FormatInput format(*input);
        QVERIFY2(format.context(), qPrintable(format.error()));
        const qint64 held = mostHeldToTheEnd(format.context());
        QVERIFY2(held >= 0 && held < 1024, qPrintable(QString::number(held)));
        QCOMPARE(format.hiddenTags(), 1);
    }
};

QTEST_GUILESS_MAIN(ManyTagsTest)
#include "tst_manytags.moc"
