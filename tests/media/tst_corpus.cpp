// Legitimate layouts of every container, as ffmpeg, flac and encoders lay
// them out (made by corpus_files.py): each plays ffmpeg's decode cut to the
// length its container declares, sample for sample; the listing gives the
// length that is read; and a seek lands where the full read has the same
// samples.
//
// Where a chain's streams differ in rate or channels the player converts the
// later ones to the first's; the expected samples are ffmpeg's conversion
// (swresample's defaults, mono copied to both sides, stereo mixed down as
// ffmpeg mixes it), met within 5 % RMS per block of 2,048 frames, the converter's delay
// free to differ by 24 frames and the length by 64 frames per join.
//
// With ORVANTIS_CORPUS_TABLE set, each row's figures are appended to that
// file (see bench/run_corpus_compare.sh, which runs this at two commits).
#include "Fixtures.h"
#include "platform/media/MediaAsset.h"
#include "platform/sound/AudioFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

struct Row
{
    QString name;
    QString file;
    QString expected;
    int rate = 0;
    int channels = 0;
    qint64 frames = 0; // expected
    bool exact = true;
    qint64 listTolerance = 1; // frames
    qint64 joins = 0;
    QList<qint64> seeks;
    QString note;
};

// Far enough to tell a cut from a join, near enough that a converter's delay
// does not stand for a lost stream.
constexpr int maxShift = 24;
constexpr qint64 blockFrames = 2048;
constexpr qint64 lengthSlackPerJoin = 64;
constexpr qint64 seekFrames = 4096;

// The corpus, made once per version of its script into the fixture cache.
QString corpusFolder(QString *error)
{
    QFile script(QStringLiteral(CORPUS_SCRIPT));
    if (!script.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + script.fileName();
        return QString();
    }
    const QString version =
        QString::fromLatin1(QCryptographicHash::hash(script.readAll(), QCryptographicHash::Sha1).toHex().left(12));
    const QString folder = Fixtures::cacheDir() + QStringLiteral("/corpus-") + version;
    if (QFileInfo::exists(folder + QStringLiteral("/manifest.json")))
        return folder;
    QTemporaryDir scratch(Fixtures::cacheDir() + QStringLiteral("/.corpus-partial-XXXXXX"));
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start(QStringLiteral("python3"), {script.fileName(), scratch.path()});
    if (!maker.waitForFinished(600000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
        *error = QStringLiteral("corpus_files.py failed: ") + QString::fromLocal8Bit(maker.readAllStandardOutput());
        return QString();
    }
    // Another run may have made it meanwhile: either copy will do.
    if (QDir().rename(scratch.path(), folder))
        scratch.setAutoRemove(false);
    return QFileInfo::exists(folder + QStringLiteral("/manifest.json")) ? folder : QString();
}

std::vector<float> readFloats(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Reads to the end, though no further than bound frames (a file that never
// ends is a fault of its own, not a hang here).
std::vector<float> readAll(AudioFile &file, qint64 bound)
{
    const int channels = file.channelCount();
    std::vector<float> all;
    std::vector<float> buffer(size_t(4096) * size_t(channels));
    qint64 total = 0;
    while (total < bound) {
        const qint64 got = file.read(buffer.data(), 4096);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * channels);
        total += got;
        if (got < 4096)
            break;
    }
    return all;
}

// Whether ours holds the expected frames: equal samples, or, for a converted
// stream, close per block and in length within slack (see the top).
// Returns "" or where they part.
QString difference(const float *ours, qint64 ourFrames, const float *expected, qint64 expectedFrames, int channels,
                   bool exact, qint64 slack = 0)
{
    if (exact) {
        const qint64 frames = std::min(ourFrames, expectedFrames);
        for (qint64 i = 0; i < frames * channels; ++i) {
            if (ours[i] != expected[i])
                return QStringLiteral("differs from frame %1 (%2, expected %3)")
                    .arg(i / channels)
                    .arg(double(ours[i]))
                    .arg(double(expected[i]));
        }
        return ourFrames == expectedFrames
                   ? QString()
                   : QStringLiteral("%1 frames where %2 are expected").arg(ourFrames).arg(expectedFrames);
    }
    if (std::abs(ourFrames - expectedFrames) > slack)
        return QStringLiteral("%1 frames where %2 are expected").arg(ourFrames).arg(expectedFrames);
    for (qint64 at = 0; at + blockFrames <= expectedFrames; at += blockFrames) {
        double energy = 0;
        for (qint64 i = at * channels; i < (at + blockFrames) * channels; ++i)
            energy += double(expected[i]) * expected[i];
        double best = std::numeric_limits<double>::infinity();
        for (int shift = -maxShift; shift <= maxShift; ++shift) {
            if (at + shift < 0 || at + shift + blockFrames > ourFrames)
                continue;
            double error = 0;
            const float *mine = ours + (at + shift) * channels;
            for (qint64 i = 0; i < blockFrames * channels; ++i) {
                const double d = double(mine[i]) - expected[at * channels + i];
                error += d * d;
            }
            best = std::min(best, error);
        }
        const double count = double(blockFrames * channels);
        if (std::sqrt(best / count) > 0.05 * std::sqrt(energy / count) + 1e-3)
            return QStringLiteral("unlike the expected samples in frames %1 to %2").arg(at).arg(at + blockFrames);
    }
    return QString();
}

} // namespace

class CorpusTest : public QObject
{
    Q_OBJECT

private:
    QString m_folder;
    QList<Row> m_rows;

    void record(const Row &row, const QStringList &fields)
    {
        const QString table = qEnvironmentVariable("ORVANTIS_CORPUS_TABLE");
        if (table.isEmpty())
            return;
        QFile out(table);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write((QStringList{row.name} + fields).join(QLatin1Char('\t')).toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        QString error;
        m_folder = corpusFolder(&error);
        QVERIFY2(!m_folder.isEmpty(), qPrintable(error));
        QFile manifest(m_folder + QStringLiteral("/manifest.json"));
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        for (const QJsonValue &value : QJsonDocument::fromJson(manifest.readAll()).array()) {
            const QJsonObject o = value.toObject();
            Row row;
            row.name = o.value(QStringLiteral("name")).toString();
            row.file = m_folder + QLatin1Char('/') + o.value(QStringLiteral("file")).toString();
            row.expected = m_folder + QLatin1Char('/') + o.value(QStringLiteral("expected")).toString();
            row.rate = o.value(QStringLiteral("rate")).toInt();
            row.channels = o.value(QStringLiteral("channels")).toInt();
            row.frames = qint64(o.value(QStringLiteral("frames")).toDouble());
            row.exact = o.value(QStringLiteral("exact")).toBool();
            row.listTolerance = qint64(o.value(QStringLiteral("listTolerance")).toDouble());
            row.joins = qint64(o.value(QStringLiteral("joins")).toDouble());
            for (const QJsonValue &seek : o.value(QStringLiteral("seeks")).toArray())
                row.seeks.append(qint64(seek.toDouble()));
            row.note = o.value(QStringLiteral("note")).toString();
            m_rows.append(row);
        }
        QVERIFY(!m_rows.isEmpty());
    }

    void playsAsDeclared_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < m_rows.size(); ++i)
            QTest::newRow(qPrintable(m_rows[i].name)) << i;
    }

    void playsAsDeclared()
    {
        QFETCH(int, index);
        const Row &row = m_rows[index];
        const std::vector<float> expected = readFloats(row.expected);
        QCOMPARE(qint64(expected.size()), row.frames * row.channels);

        QString error;
        const std::unique_ptr<AudioFile> file = AudioFile::open(row.file, &error);
        const Loaded<double> listed = MediaAsset::open(row.file).loadDuration();
        const double listedFrames = listed && std::isfinite(*listed) ? *listed * row.rate : -1;
        if (!file) {
            record(row, {QStringLiteral("refused: ") + error, QString(), QString(),
                         QString::number(listedFrames, 'f', 0), QString::number(row.frames), QString(), QString()});
            QFAIL(qPrintable(QStringLiteral("refused: ") + error));
        }

        QStringList faults;
        if (file->sampleRate() != row.rate || file->channelCount() != row.channels)
            faults << QStringLiteral("opens as %1 Hz, %2 channels").arg(file->sampleRate()).arg(file->channelCount());
        const int channels = file->channelCount();
        const std::vector<float> all = readAll(*file, 2 * row.frames + 10 * qint64(row.rate));
        const qint64 read = qint64(all.size()) / channels;
        if (file->hasError())
            faults << QStringLiteral("read failed: ") + file->errorString();
        QString samples;
        if (channels == row.channels) {
            samples = difference(all.data(), read, expected.data(), row.frames, channels, row.exact,
                                 lengthSlackPerJoin * row.joins);
        } else {
            samples = QStringLiteral("other channels");
        }
        if (!samples.isEmpty())
            faults << QStringLiteral("samples: ") + samples;
        QStringList lengthFaults;
        if (file->length() != read)
            lengthFaults << QStringLiteral("length() %1, %2 read").arg(file->length()).arg(read);
        if (std::abs(listedFrames - double(read)) > double(row.listTolerance))
            lengthFaults << QStringLiteral("listed as %1 frames, %2 read").arg(listedFrames, 0, 'f', 1).arg(read);

        // Far, then back near the start, then forward: each lands where the
        // full read has the same samples.
        QStringList seekFaults;
        const QList<qint64> order{row.seeks.value(2), row.seeks.value(0), row.seeks.value(1)};
        for (const qint64 target : order) {
            if (target >= read)
                continue;
            std::vector<float> buffer(size_t(seekFrames) * size_t(channels));
            if (!file->seek(target)) {
                seekFaults << QStringLiteral("seek to %1 failed: %2").arg(target).arg(file->errorString());
                continue;
            }
            const qint64 want = std::min(seekFrames, read - target);
            const qint64 got = file->read(buffer.data(), want);
            const QString apart = difference(buffer.data(), got, all.data() + target * channels, want, channels,
                                             row.exact || got < blockFrames);
            if (!apart.isEmpty())
                seekFaults << QStringLiteral("after a seek to %1: %2").arg(target).arg(apart);
        }
        faults += seekFaults;

        record(row, {QStringLiteral("%1 Hz %2 ch").arg(file->sampleRate()).arg(channels),
                     QString::number(file->length()), QString::number(read), QString::number(listedFrames, 'f', 0),
                     QString::number(row.frames), samples.isEmpty() ? QStringLiteral("yes") : samples,
                     seekFaults.isEmpty() ? QStringLiteral("yes") : seekFaults.join(QStringLiteral("; "))});
        QVERIFY2(faults.isEmpty(), qPrintable(row.note + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
        QVERIFY2(lengthFaults.isEmpty(),
                 qPrintable(row.note + QStringLiteral(": ") + lengthFaults.join(QStringLiteral("; "))));
    }
};

QTEST_GUILESS_MAIN(CorpusTest)
#include "tst_corpus.moc"
