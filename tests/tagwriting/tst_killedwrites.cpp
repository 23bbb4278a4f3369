// Tag writes killed at random points: afterwards every file is the old one or
// the new one, never a mix.

#include "TagTestSupport.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/TagWriting.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagTest;

class KilledWritesTest : public QObject
{
    Q_OBJECT

    // What the tool writes for a title and an artist, as the tool builds its track.
    static TagFile::Rewrite expectedAfter(const QByteArray &old, const QString &path, const QString &title)
    {
        const Track track(Track::Fields{
            .url = QUrl::fromLocalFile(path), .title = title, .artist = title + QStringLiteral(" artist")});
        const ID3TagFields fields = TagWriting::tagFields(track);
        return path.endsWith(QLatin1String(".flac")) ? FLACTagWriter::rewrite(old, fields)
                                                     : ID3Writer::rewrite(old, fields);
    }

    // The file is old with its metadata replaced as the rewrite says.
    static bool isRewritten(const QByteArray &now, const QByteArray &old, const TagFile::Rewrite &rewrite)
    {
        return now == TagFile::assemble(old, rewrite);
    }

    static QProcess *startTool(QProcess *tool, const QString &path, const QString &title, bool withoutUnnamedFiles)
    {
        if (withoutUnnamedFiles)
            tool->setProcessEnvironment(TagTest::withoutUnnamedFiles(QStringLiteral(NOTMPFILE_SHIM)));
        tool->start(QStringLiteral(TAGWRITE_TOOL), {path, title, title + QStringLiteral(" artist")});
        return tool;
    }

private Q_SLOTS:
    void killedWrites_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("withoutUnnamedFiles");
        QTest::newRow("mp3") << "mp3" << false;
        QTest::newRow("flac") << "flac" << false;
        // New files are named from the start there: a killed write leaves one.
        QTest::newRow("mp3, no unnamed files") << "mp3" << true;
    }

    void killedWrites()
    {
        QFETCH(QString, format);
        QFETCH(bool, withoutUnnamedFiles);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("large.") + format);
        QVERIFY(makeLargeFile(format, 24'000'000, path));

        // How long an uninterrupted write takes here: the kill points spread over it.
        QElapsedTimer timer;
        timer.start();
        QProcess first;
        startTool(&first, path, QStringLiteral("First"), withoutUnnamedFiles);
        QVERIFY(first.waitForFinished(120000));
        QCOMPARE(first.exitCode(), 0);
        const int span = std::max<int>(20, int(timer.elapsed() * 5 / 4));

        QRandomGenerator random(20240607);
        int keptOld = 0, gotNew = 0, leftovers = 0;
        QSet<QString> seen;
        QByteArray old = readFile(path);
        for (int i = 0; i < 50; ++i) {
            const QString title = QStringLiteral("Title %1").arg(i);
            const TagFile::Rewrite expected = expectedAfter(old, path, title);

            QProcess tool;
            startTool(&tool, path, title, withoutUnnamedFiles);
            QVERIFY(tool.waitForStarted(30000));
            if (!tool.waitForFinished(random.bounded(span))) {
                tool.kill();
                QVERIFY(tool.waitForFinished(30000));
            }

            QByteArray now = readFile(path);
            const bool unchanged = now == old;
            QVERIFY2(unchanged || isRewritten(now, old, expected),
                     qPrintable(QStringLiteral("write %1 left a mix").arg(i)));
            (unchanged ? keptOld : gotNew) += 1;
            old = std::move(now);
            // A write killed between naming its new file and the rename leaves
            // that file; the next write that gets that far removes it.
            const QStringList left = leftoverTemporaries(dir.path());
            for (const QString &name : left)
                leftovers += seen.contains(name) ? 0 : 1;
            seen = QSet<QString>(left.begin(), left.end());
            if (tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
                QCOMPARE(left, QStringList());
        }
        QProcess last;
        startTool(&last, path, QStringLiteral("Last"), withoutUnnamedFiles);
        QVERIFY(last.waitForFinished(120000));
        QCOMPARE(last.exitCode(), 0);
        QCOMPARE(leftoverTemporaries(dir.path()), QStringList());
        qInfo("%s: 50 writes, %d killed before the rename, %d completed, %d temporary files left behind",
              qPrintable(format), keptOld, gotNew, leftovers);
    }
};

QTEST_GUILESS_MAIN(KilledWritesTest)
#include "tst_killedwrites.moc"
