// Saves into ID3 layouts other taggers write (mutagen's v2.3 and v2.4,
// iTunes-style plain frame sizes, v2.2, unsynchronised tags, extended headers
// of every size, footers, padding of every kind, ID3v1 and APE trailers,
// every kind of frame) and into seeded corruptions of them. Each save of the
// title and then the artist goes through the writer the editors use, and
// either keeps every other frame as mutagen reads it, or is refused with the
// file byte for byte; mutagen, ffprobe and the player's reader all show what
// was saved.

#include "Fixtures.h"
#include "Mutagen.h"
#include "TagTestSupport.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagWriting.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagTest;

namespace {

// Seeded, so a failure is made again the same way.
constexpr int corruptions = 300;
constexpr int seed = 74;

const QString newTitle = QStringLiteral("New Title \u00fc\u4e2d");
const QString newArtist = QStringLiteral("New Artist \u00e9");

// Runs the corpus script (its command and arguments) under the python that
// has mutagen.
QString corpusScript(const QStringList &arguments, bool *ok)
{
    const QString script = QStringLiteral("import runpy, sys\nrunpy.run_path(%1, run_name='__main__')\n")
                               .arg(QStringLiteral("'") + QStringLiteral(ID3CORPUS_SCRIPT) + QStringLiteral("'"));
    return Mutagen::run(script, arguments, ok);
}

// mutagen's reading of each file, by path.
QHash<QString, QJsonObject> mutagenReadings(const QStringList &paths, QString *error)
{
    QHash<QString, QJsonObject> out;
    bool ok = false;
    const QString output = corpusScript(QStringList{QStringLiteral("read")} + paths, &ok);
    if (!ok) {
        *error = output;
        return out;
    }
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject reading = QJsonDocument::fromJson(line.toUtf8()).object();
        out.insert(reading.value(QStringLiteral("path")).toString(), reading);
    }
    return out;
}

QStringList framesOf(const QJsonObject &reading)
{
    QStringList frames;
    for (const QJsonValue &frame : reading.value(QStringLiteral("frames")).toArray())
        frames.append(frame.toString());
    return frames;
}

// The frames of before that after lacks (as many times as before holds each).
QStringList lost(const QStringList &before, QStringList after)
{
    QStringList missing;
    for (const QString &frame : before) {
        if (!after.removeOne(frame))
            missing.append(frame.left(160));
    }
    return missing;
}

bool isCorruption(const QString &name)
{
    return name.contains(QLatin1String("-corrupt-"));
}

} // namespace

class ID3CorpusTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QStringList m_names;
    QHash<QString, QJsonObject> m_originals; // by name

    QString original(const QString &name) const { return m_dir.filePath(QStringLiteral("corpus/") + name); }
    QString saved(const QString &name) const { return m_dir.filePath(QStringLiteral("saved/") + name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("corpus")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("saved")));
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("mp3");
        QString error;
        const QString audio = Fixtures::cachedAudio(recipe, &error);
        QVERIFY2(!audio.isEmpty(), qPrintable(error));
        bool ok = false;
        const QString made = corpusScript({QStringLiteral("make"), audio, m_dir.filePath(QStringLiteral("corpus")),
                                           QString::number(seed), QString::number(corruptions)},
                                          &ok);
        QVERIFY2(ok, qPrintable(made));
        m_names = made.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(m_names.size() > corruptions);
        QStringList paths;
        for (const QString &name : std::as_const(m_names))
            paths.append(original(name));
        const QHash<QString, QJsonObject> readings = mutagenReadings(paths, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &name : std::as_const(m_names))
            m_originals.insert(name, readings.value(original(name)));
    }

    // The player's reader shows what mutagen shows of every layout it reads
    // whole (its title and album).
    void layoutsReadAsMutagenReadsThem()
    {
        QStringList wrong;
        for (const QString &name : std::as_const(m_names)) {
            const QJsonObject &reading = m_originals[name];
            if (isCorruption(name) || !reading.value(QStringLiteral("whole")).toBool())
                continue;
            const Track track = TagReading::readMetadata(QUrl::fromLocalFile(original(name)));
            const QString album =
                framesOf(reading).filter(QRegularExpression(QStringLiteral("^TALB "))).join(QString());
            if (track.title != reading.value(QStringLiteral("title")).toString() ||
                !album.contains(QLatin1String("\"") + track.album + QLatin1String("\"")))
                wrong.append(name + QStringLiteral(": ") + track.title + QStringLiteral(" / ") + track.album);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // After 40 MiB of other frames (more than a reader takes of a file's
    // start), the saved title and artist are still found by the player.
    void savedTextsAfterLargeFramesAreRead()
    {
        QByteArray frames;
        for (int i = 0; i < 40; ++i)
            frames += frame23("PRIV", "owner" + QByteArray(1, '\0') + QByteArray((1 << 20) - 6, char('a' + i % 26)));
        frames += frame23("TIT2", latin1Text("Old Title")) + frame23("TPE1", latin1Text("Old Artist"));
        const QString path = saved(QStringLiteral("large.mp3"));
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("mp3");
        const QByteArray audio = mp3AudioPart(readFile(Fixtures::cachedAudio(recipe)));
        QVERIFY(writeFile(path, id3Tag(3, frames) + audio));
        ID3TagFields fields;
        fields.title = newTitle;
        fields.artist = newArtist;
        TagWriting::writeTags(QUrl::fromLocalFile(path), fields);
        const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
        QCOMPARE(track.title, newTitle);
        QCOMPARE(track.artist, newArtist);
        QCOMPARE(mp3AudioPart(readFile(path)), audio);
    }

    void saves_data()
    {
        QTest::addColumn<bool>("corrupted");
        QTest::newRow("layouts") << false;
        QTest::newRow("corruptions") << true;
    }

    void saves()
    {
        QFETCH(bool, corrupted);
        QStringList faults, savedNames;
        int refused = 0;
        for (const QString &name : std::as_const(m_names)) {
            if (isCorruption(name) != corrupted)
                continue;
            const QString path = saved(name);
            QFile::remove(path);
            QVERIFY(QFile::copy(original(name), path));
            const QJsonObject &before = m_originals[name];
            bool titleSaved = false;
            for (const bool title : {true, false}) {
                const QByteArray bytes = readFile(path);
                ID3TagFields fields;
                (title ? fields.title : fields.artist) = title ? newTitle : newArtist;
                try {
                    TagWriting::writeTags(QUrl::fromLocalFile(path), fields);
                    titleSaved = titleSaved || title;
                } catch (const ID3WriterError &e) {
                    if (readFile(path) != bytes)
                        faults.append(name + QStringLiteral(": refused, but the file changed"));
                    else if (!title)
                        faults.append(name + QStringLiteral(": the artist refused after the title was saved: ") +
                                      e.description());
                    else if (!corrupted && before.value(QStringLiteral("ok")).toBool() &&
                             !name.contains(QLatin1String("junk")))
                        faults.append(name + QStringLiteral(": a layout every reader takes is refused: ") +
                                      e.description());
                    ++refused;
                    break;
                }
            }
            if (titleSaved)
                savedNames.append(name);
        }

        QStringList paths;
        for (const QString &name : std::as_const(savedNames))
            paths.append(saved(name));
        QString error;
        const QHash<QString, QJsonObject> after = mutagenReadings(paths, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &name : std::as_const(savedNames)) {
            const QJsonObject reading = after.value(saved(name));
            const QJsonObject &before = m_originals[name];
            if (!reading.value(QStringLiteral("ok")).toBool()) {
                faults.append(name + QStringLiteral(": mutagen cannot read the saved file: ") +
                              reading.value(QStringLiteral("error")).toString());
                continue;
            }
            if (reading.value(QStringLiteral("title")).toString() != newTitle ||
                reading.value(QStringLiteral("artist")).toString() != newArtist)
                faults.append(name + QStringLiteral(": mutagen shows ") +
                              reading.value(QStringLiteral("title")).toString() + QStringLiteral(" / ") +
                              reading.value(QStringLiteral("artist")).toString());
            // Where mutagen's own walk of the old tag met bytes that are no
            // frame (and so skipped or cut frames), its reading is no measure
            // of each frame; the saved tag holds at least as many.
            const QStringList old = framesOf(before), now = framesOf(reading);
            if (before.value(QStringLiteral("whole")).toBool()) {
                const QStringList missing = lost(old, now);
                if (!missing.isEmpty())
                    faults.append(name + QStringLiteral(": frames lost: ") + missing.join(QStringLiteral(" | ")));
            } else if (before.value(QStringLiteral("ok")).toBool() && now.size() < old.size()) {
                faults.append(name + QStringLiteral(": fewer frames: %1 of %2").arg(now.size()).arg(old.size()));
            }
            const QStringList unprobed = missingProbedTags(
                saved(name), {QStringLiteral("ARTIST=") + newArtist, QStringLiteral("TITLE=") + newTitle});
            if (!unprobed.isEmpty())
                faults.append(name + QStringLiteral(": ffprobe lacks ") + unprobed.join(QLatin1Char(' ')));
            const Track track = TagReading::readMetadata(QUrl::fromLocalFile(saved(name)));
            if (track.title != newTitle || track.artist != newArtist)
                faults.append(name + QStringLiteral(": the player shows ") + track.title + QStringLiteral(" / ") +
                              track.artist);
        }
        qInfo("%lld saved, %d refused", qlonglong(savedNames.size()), refused);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 40).join(QLatin1Char('\n'))));
        // The layouts are files readers take: most of them are saved.
        if (!corrupted)
            QVERIFY(savedNames.size() > refused);
    }
};

QTEST_GUILESS_MAIN(ID3CorpusTest)
#include "tst_id3corpus.moc"
