// MP4 files as encoders and muxers lay them out, made here by ffmpeg and a
// few byte edits: every sample the player decodes is ffmpeg's, cut to the
// length the container declares (its edit list, or iTunSMPB), the listing
// shows the length the player reads, and seeks land on the samples of the
// full read. Ordinary files, and the same files read as long tracks are
// (from their tables, the edit list applied by the player).
#include "Fixtures.h"
#include "Mutagen.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"
#include "platform/sound/AudioFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
// 7.7 s: what each source holds, and what its edit list declares.
constexpr qint64 sourceFrames = 339570;

quint32 be32(const QByteArray &bytes, qsizetype at)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

void put32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

QByteArray be(quint32 value)
{
    QByteArray bytes(4, '\0');
    put32(bytes, 0, value);
    return bytes;
}

// The boxes along path (the first of each type), from the file's top: where
// each starts.
std::optional<std::vector<qsizetype>> boxPath(const QByteArray &file, const QList<QByteArray> &path)
{
    std::vector<qsizetype> found;
    qsizetype from = 0, end = file.size();
    for (const QByteArray &type : path) {
        qsizetype at = from;
        while (at + 8 <= end && file.mid(at + 4, 4) != type) {
            const quint32 size = be32(file, at);
            if (size < 8)
                return std::nullopt;
            at += size;
        }
        if (at + 8 > end)
            return std::nullopt;
        found.push_back(at);
        from = at + 8;
        end = at + be32(file, at);
    }
    return found;
}

const QList<QByteArray> stbl{"moov", "trak", "mdia", "minf", "stbl"};

// The box at the end of path replaced by box, the sizes of those around it
// mended. Only for a file whose media data comes before its movie box (no
// chunk offset moves).
bool replaceBox(QByteArray &file, const QList<QByteArray> &path, const QByteArray &box)
{
    const std::optional<std::vector<qsizetype>> found = boxPath(file, path);
    if (!found || file.indexOf("mdat") > found->front())
        return false;
    const qsizetype at = found->back();
    const qsizetype delta = box.size() - qsizetype(be32(file, at));
    file.replace(at, be32(file, at), box);
    for (size_t i = 0; i + 1 < found->size(); ++i)
        put32(file, (*found)[i], quint32(be32(file, (*found)[i]) + delta));
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// As Apple's encoders lay AAC out: every sample 1,024 in the time table,
// the delay and the padding counted in the media's duration, the edit
// (in a movie time scale of the sample rate) ending before the padding.
bool appleStyle(QByteArray &file)
{
    const auto times = boxPath(file, stbl + QList<QByteArray>{"stts"});
    const auto edit = boxPath(file, {"moov", "trak", "edts", "elst"});
    if (!times || !edit)
        return false;
    qint64 samples = 0;
    for (quint32 i = 0; i < be32(file, times->back() + 12); ++i)
        samples += be32(file, times->back() + 16 + 8 * i);
    const quint32 delay = be32(file, edit->back() + 20);
    put32(file, edit->back() + 16, quint32(sourceFrames));
    const auto mvhd = boxPath(file, {"moov", "mvhd"});
    const auto tkhd = boxPath(file, {"moov", "trak", "tkhd"});
    const auto mdhd = boxPath(file, {"moov", "trak", "mdia", "mdhd"});
    if (!mvhd || !tkhd || !mdhd || delay != 1024)
        return false;
    put32(file, mvhd->back() + 20, rate);
    put32(file, mvhd->back() + 24, quint32(sourceFrames));
    put32(file, tkhd->back() + 28, quint32(sourceFrames));
    put32(file, mdhd->back() + 24, quint32(samples * 1024));
    return replaceBox(file, stbl + QList<QByteArray>{"stts"},
                      be(24) + "stts" + be(0) + be(1) + be(quint32(samples)) + be(1024));
}

struct Reading
{
    QString error;
    qint64 length = 0;
    std::vector<float> samples;
};

Reading readWhole(const QString &path)
{
    Reading reading;
    const std::unique_ptr<AudioFile> file = AudioFile::open(path, &reading.error);
    if (!file)
        return reading;
    reading.length = file->length();
    std::vector<float> block(size_t(8192) * channels);
    while (true) {
        const qint64 got = file->read(block.data(), 8192);
        if (got <= 0)
            break;
        reading.samples.insert(reading.samples.end(), block.begin(), block.begin() + got * channels);
    }
    if (file->hasError())
        reading.error = file->errorString();
    return reading;
}

// How many of the first count frames differ by more than a rounding.
qint64 differences(const float *a, const float *b, qint64 frames)
{
    qint64 different = 0;
    for (qint64 i = 0; i < frames * channels; ++i)
        different += std::abs(a[i] - b[i]) > 1e-6f ? 1 : 0;
    return different;
}

} // namespace

class Mp4FilesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString source(const QString &name) const { return m_dir.filePath(name); }

    bool ffmpeg(const QStringList &arguments)
    {
        return Fixtures::runFfmpeg(QStringList{"-v", "error", "-y"} + arguments) == 0;
    }

    bool setGapless(const QString &path)
    {
        bool ok = false;
        const QString out = Mutagen::run(
            QStringLiteral("import sys\nfrom mutagen.mp4 import MP4, MP4FreeForm\nf = MP4(sys.argv[1])\n"
                           "f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000400 0000018E "
                           "0000000000052E72 00000000 00000000 00000000 00000000')]\nf.save()\n"),
            {path}, &ok);
        if (!ok)
            qWarning().noquote() << out;
        return ok;
    }

    // The layout made from the sources; empty when it cannot be.
    QString make(const QString &layout)
    {
        const QString path = m_dir.filePath(layout + QStringLiteral(".m4a"));
        const QString aac = source(QStringLiteral("source.m4a"));
        const auto edited = [&](const QString &from, const std::function<bool(QByteArray &)> &edit) {
            QByteArray bytes = readAll(from);
            return !bytes.isEmpty() && edit(bytes) && writeAll(path, bytes) ? path : QString();
        };
        const auto remuxed = [&](const QString &from, const QStringList &flags) {
            return ffmpeg(QStringList{"-i", from, "-map", "0", "-c", "copy"} + flags + QStringList{path}) ? path
                                                                                                          : QString();
        };
        const auto cut = [&](const QString &from) {
            const QByteArray bytes = readAll(from);
            return writeAll(path, bytes.left(bytes.size() / 2)) ? path : QString();
        };
        const auto patched = [&](const QList<QByteArray> &box, int offset, const QByteArray &bytes) {
            return edited(aac, [&](QByteArray &file) {
                const auto found = boxPath(file, box);
                if (!found)
                    return false;
                file.replace(found->back() + offset, bytes.size(), bytes);
                return true;
            });
        };
        const QList<QByteArray> hdlr{"moov", "trak", "mdia", "hdlr"};
        if (layout == QLatin1String("aac"))
            return remuxed(aac, {});
        if (layout == QLatin1String("aac, movie box first"))
            return remuxed(aac, {"-movflags", "+faststart"});
        if (layout == QLatin1String("aac, no edit list"))
            return remuxed(aac, {"-use_editlist", "0"});
        if (layout == QLatin1String("aac, 17 tracks")) {
            QStringList maps;
            for (int i = 1; i < 17; ++i)
                maps << "-map"
                     << "0";
            return remuxed(aac, maps);
        }
        if (layout == QLatin1String("aac, fragmented"))
            return remuxed(aac, {"-movflags", "frag_keyframe+empty_moov"});
        if (layout == QLatin1String("aac, Apple"))
            return edited(aac, appleStyle);
        if (layout == QLatin1String("aac, Apple, iTunSMPB only")) {
            const QString made = edited(aac, [](QByteArray &file) {
                const auto edts = boxPath(file, {"moov", "trak", "edts"});
                if (!appleStyle(file) || !edts)
                    return false;
                file.replace(edts->back() + 4, 4, "free");
                return true;
            });
            return !made.isEmpty() && setGapless(made) ? made : QString();
        }
        if (layout == QLatin1String("aac, cut short"))
            return cut(source(QStringLiteral("source, movie box first.m4a")));
        if (layout == QLatin1String("aac, odd handler"))
            return patched(hdlr, 16, "abcd");
        if (layout == QLatin1String("aac, no handler"))
            return patched(hdlr, 4, "free");
        if (layout == QLatin1String("aac, media duration 0"))
            return patched({"moov", "trak", "mdia", "mdhd"}, 24, be(0));
        if (layout == QLatin1String("aac, chapter track"))
            return ffmpeg({"-i", aac, "-i", source(QStringLiteral("chapters.txt")), "-map", "0", "-map_chapters", "1",
                           "-c", "copy", path})
                       ? path
                       : QString();
        if (layout == QLatin1String("aac, a time of 2^32 - 1")) {
            return edited(source(QStringLiteral("source, no edit list.m4a")), [](QByteArray &file) {
                const auto times = boxPath(file, stbl + QList<QByteArray>{"stts"});
                if (!times)
                    return false;
                put32(file, times->back() + 16 + 8 * (be32(file, times->back() + 12) - 1) + 4, 0xFFFFFFFF);
                return true;
            });
        }
        if (layout == QLatin1String("aac, chunk run past the chunks")) {
            // A second run, after the first's, starting where no chunk is.
            return edited(aac, [](QByteArray &file) {
                const auto runs = boxPath(file, stbl + QList<QByteArray>{"stsc"});
                if (!runs || be32(file, runs->back() + 12) != 1)
                    return false;
                const QByteArray first = file.mid(runs->back() + 16, 12);
                return replaceBox(file, stbl + QList<QByteArray>{"stsc"},
                                  be(40) + "stsc" + be(0) + be(2) + first + be(100000) + be(1) + be(1));
            });
        }
        if (layout == QLatin1String("alac"))
            return remuxed(source(QStringLiteral("source alac.m4a")), {});
        if (layout == QLatin1String("pcm, QuickTime"))
            return remuxed(source(QStringLiteral("source pcm.m4a")), {"-f", "mov"});
        if (layout == QLatin1String("pcm, QuickTime, cut short"))
            return cut(source(QStringLiteral("source pcm.m4a")));
        if (layout == QLatin1String("alac, cut short"))
            return cut(source(QStringLiteral("source alac.m4a")));
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString noise = QStringLiteral("anoisesrc=r=%1:a=0.3:seed=7").arg(rate);
        const QStringList input{"-f", "lavfi", "-i", noise, "-t", "7.7", "-ac", QString::number(channels)};
        QVERIFY(ffmpeg(
            input + QStringList{"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", source(QStringLiteral("source.m4a"))}));
        QVERIFY(ffmpeg(
            input + QStringList{"-c:a", "alac", "-movflags", "+faststart", source(QStringLiteral("source alac.m4a"))}));
        QVERIFY(ffmpeg(input + QStringList{"-c:a", "pcm_s16le", "-f", "mov", "-movflags", "+faststart",
                                           source(QStringLiteral("source pcm.m4a"))}));
        QVERIFY(ffmpeg({"-i", source(QStringLiteral("source.m4a")), "-c", "copy", "-movflags", "+faststart",
                        source(QStringLiteral("source, movie box first.m4a"))}));
        QVERIFY(ffmpeg({"-i", source(QStringLiteral("source.m4a")), "-c", "copy", "-use_editlist", "0",
                        source(QStringLiteral("source, no edit list.m4a"))}));
        QVERIFY(writeAll(source(QStringLiteral("chapters.txt")),
                         ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=7700\ntitle=Two\n"));
    }

    void playsAsDeclared_data()
    {
        QTest::addColumn<QString>("layout");
        // Read as a long track is: from its tables, the edit list the player's.
        QTest::addColumn<bool>("many");
        // The frames the container declares; -1: a file cut short, whose
        // frames are what ffmpeg decodes of it; 0: refused, as FFmpeg does.
        QTest::addColumn<qint64>("declared");
        const qint64 media = 340594; // the samples of "aac" with the encoder's delay
        const qint64 cutShort = -1;
        const qint64 refused = 0;
        for (const bool many : {false, true}) {
            const auto row = [many](const char *layout, qint64 declared) {
                QTest::addRow("%s%s", layout, many ? ", long" : "") << QString::fromLatin1(layout) << many << declared;
            };
            row("aac", sourceFrames);
            row("aac, movie box first", sourceFrames);
            row("aac, no edit list", media);
            row("aac, Apple", sourceFrames);
            row("aac, Apple, iTunSMPB only", sourceFrames);
            row("aac, odd handler", sourceFrames);
            row("aac, no handler", sourceFrames);
            row("aac, media duration 0", sourceFrames);
            row("aac, chapter track", sourceFrames);
            // More than an ordinary file holds: FFmpeg is shown the first alone.
            row("aac, 17 tracks", sourceFrames);
            row("aac, cut short", cutShort);
            // FFmpeg reads that time as one tick.
            row("aac, a time of 2^32 - 1", media - 626 + 1);
            row("aac, chunk run past the chunks", refused);
            row("alac", sourceFrames);
            row("alac, cut short", cutShort);
            row("pcm, QuickTime", sourceFrames);
            row("pcm, QuickTime, cut short", cutShort);
            if (!many)
                row("aac, fragmented", media);
        }
    }

    void playsAsDeclared()
    {
        QFETCH(QString, layout);
        QFETCH(bool, many);
        QFETCH(qint64, declared);
        const QString path = make(layout);
        QVERIFY2(!path.isEmpty(), qPrintable(layout));
        const QByteArray pcm = Fixtures::decodeWithFfmpeg(path, channels);
        const qint64 decoded = pcm.size() / qsizetype(sizeof(float) * channels);

        const qint64 usual = FormatInput::manySamples();
        FormatInput::setManySamples(many ? 0 : usual);
        const auto restore = qScopeGuard([usual] { FormatInput::setManySamples(usual); });
        const MediaAsset asset = MediaAsset::open(path);
        const std::optional<double> listed = asset.loadDuration();
        const Reading whole = readWhole(path);
        if (declared == 0) {
            QCOMPARE(decoded, qint64(0));
            QVERIFY2(!whole.error.isEmpty() && whole.samples.empty(), qPrintable(whole.error));
            QVERIFY(!listed || std::isnan(*listed));
            return;
        }
        QVERIFY2(whole.error.isEmpty(), qPrintable(whole.error));
        const qint64 expected = declared < 0 ? decoded : std::min(declared, decoded);
        const qint64 read = qint64(whole.samples.size()) / channels;
        QCOMPARE(read, expected);
        QCOMPARE(differences(whole.samples.data(), reinterpret_cast<const float *>(pcm.constData()), read), qint64(0));
        // What the listing shows is what the player plays (cut short: what it
        // set out to play).
        QVERIFY(listed);
        QCOMPARE(qint64(std::llround(*listed * rate)), declared < 0 ? whole.length : read);
        QCOMPARE(whole.length, declared < 0 ? whole.length : read);

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(path, &error);
        QVERIFY2(file, qPrintable(error));
        std::vector<float> part(size_t(4096) * channels);
        // Three points, and back to the start.
        for (const qint64 at : {read * 2 / 3, qint64(rate + 17), read - 1000, qint64(0)}) {
            QVERIFY(file->seek(at));
            const qint64 got = file->read(part.data(), 4096);
            QCOMPARE(got, std::min<qint64>(4096, read - at));
            QCOMPARE(differences(part.data(), whole.samples.data() + at * channels, got), qint64(0));
        }
        QVERIFY2(!file->hasError(), qPrintable(file->errorString()));
    }

    // Time tables with deltas past what a track lasts: each read as FFmpeg
    // reads it (a negative delta lasting a tick, made up for by the samples
    // after it), so that the length is ffprobe's, whether FFmpeg indexes the
    // track or the player reads it from its tables.
    void timesAsFfmpegReadsThem_data()
    {
        QTest::addColumn<QList<quint32>>("times"); // runs: count, delta, ...
        QTest::addRow("2^32 - 1 last") << QList<quint32>{332, 1024, 1, 0xFFFFFFFF};
        QTest::addRow("-1024 last") << QList<quint32>{332, 1024, 1, 0xFFFFFC00};
        QTest::addRow("-1024 amid") << QList<quint32>{100, 1024, 1, 0xFFFFFC00, 231, 1024, 1, 626};
        QTest::addRow("a million last") << QList<quint32>{332, 1024, 1, 1000000};
        QTest::addRow("2^31 + 1 amid") << QList<quint32>{100, 1024, 1, 0x80000001, 232, 1024};
    }

    void timesAsFfmpegReadsThem()
    {
        QFETCH(QList<quint32>, times);
        const QString path = m_dir.filePath(QStringLiteral("times.m4a"));
        QByteArray bytes = readAll(source(QStringLiteral("source, no edit list.m4a")));
        QByteArray table = be(quint32(16 + 4 * times.size())) + "stts" + be(0) + be(quint32(times.size() / 2));
        for (const quint32 value : times)
            table += be(value);
        QVERIFY(replaceBox(bytes, stbl + QList<QByteArray>{"stts"}, table) && writeAll(path, bytes));
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=duration_ts", "-of", "default=nw=1:nk=1", path});
        QVERIFY(probe.waitForFinished(30000));
        bool ok = false;
        const qint64 expected = probe.readAllStandardOutput().trimmed().toLongLong(&ok);
        QVERIFY(ok);
        const qint64 usual = FormatInput::manySamples();
        const auto restore = qScopeGuard([usual] { FormatInput::setManySamples(usual); });
        for (const qint64 many : {usual, qint64(0)}) {
            FormatInput::setManySamples(many);
            const std::optional<double> listed = MediaAsset::open(path).loadDuration();
            QVERIFY(listed);
            QCOMPARE(qint64(std::llround(*listed * rate)), expected);
        }
    }
};

QTEST_GUILESS_MAIN(Mp4FilesTest)
#include "tst_mp4files.moc"
