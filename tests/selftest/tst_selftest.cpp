// The self-test as users run it: the real orvantis executable started with
// "--test" on the offscreen platform, its whole report and its exit status.

#include "Fixtures.h"
#include "platform/foundation/FileNames.h"
#include "services/playlists/PlaylistManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The report's separator line, 68 characters wide; ExpectedReport puts it around the banner and
// the summary.
const QString rule(68, QLatin1Char('='));

// The defaults stand for a run without a usable result: runSelfTest returns them unchanged after a
// timeout, and -1 as the exit code after a crash too.
struct Outcome
{
    QString report;
    int exitCode = -1;
    double currentTime = -1; // from the current-time check line, when there is one
};

// The report as printed, with the one value that depends on timing (the
// position half a second into playback) taken out.
Outcome normalised(const QString &output, int exitCode)
{
    // Three groups, so that the number can be swapped while the text around it stays: "(0.4s)"
    // gives 0.4 as currentTime and "(<time>s)" in the report, the same text that
    // ExpectedReport::engine writes.
    static const QRegularExpression time(
        QStringLiteral("(Audio engine current time progressing \\()(\\d+\\.\\d)(s\\))"));
    Outcome outcome{output, exitCode};
    const QRegularExpressionMatch match = time.match(output);
    // Without a match the report stays as printed and currentTime stays -1, which is how
    // generatedMusic can tell that the line was there.
    if (match.hasMatch()) {
        outcome.currentTime = match.captured(2).toDouble();
        outcome.report.replace(time, QStringLiteral("\\1<time>\\3"));
    }
    return outcome;
}

// A private home for one or more runs: its own settings and stored playlists.
class Home
{
public:
    QString path() const { return m_dir.path(); }
    // Has to agree with XDG_DATA_HOME in environment(), as the settings path below has to agree
    // with XDG_CONFIG_HOME; otherwise the tests and the child process would look at different
    // files.
    QString playlistsFile() const { return path() + QStringLiteral("/.local/share/Orvantis/playlists.json"); }
    QString defaultMusicFolder() const { return path() + QStringLiteral("/Music/Orvantis Test Music"); }
    // The runs' temporary folder, where the export goes.
    QString temporaryFolder() const { return path() + QStringLiteral("/tmp"); }
    QString exportPath() const { return temporaryFolder() + QStringLiteral("/Orvantis_Test_Playlist.m3u"); }

    void setTestMusicSetting(const QString &folder) const
    {
        // The local QSettings writes its file when it goes out of scope, so the value is on disk
        // before a run is started.
        QSettings settings(path() + QStringLiteral("/.config/Orvantis/Orvantis.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("TestMusicFolder"), folder);
    }

    // Builds the child's environment from the caller's own, with everything that points to a
    // user's files turned towards this home. An empty testMusic means that the variable is not set
    // at all.
    QProcessEnvironment environment(const QString &testMusic = QString()) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A temporary folder named in TMPDIR has to exist before the child uses it, so asking for
        // the environment also creates it on disk.
        QDir().mkpath(temporaryFolder());
        env.insert(QStringLiteral("TMPDIR"), temporaryFolder());
        // A value inherited from the shell that started the tests would otherwise override the
        // setting or the default folder under test.
        env.remove(QStringLiteral("ORVANTIS_TEST_MUSIC"));
        if (!testMusic.isEmpty())
            env.insert(QStringLiteral("ORVANTIS_TEST_MUSIC"), testMusic);
        return env;
    }

    // Runs the program to its end and blocks for up to three minutes. The report is standard
    // output only; error output is not part of it.
    Outcome runSelfTest(const QString &testMusic = QString()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(testMusic));
        process.setProgram(QStringLiteral(ORVANTIS_EXECUTABLE));
        process.setArguments({QStringLiteral("--test")});
        process.start();
        // Also false when the program could not be started. After kill() the second wait lets the
        // process end before QProcess is destroyed; the empty Outcome then fails the comparison in
        // the calling test.
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        // After a crash exitCode() means nothing, so -1 takes its place and the report is handed
        // on as far as it got, with the time left in.
        if (process.exitStatus() != QProcess::NormalExit)
            return {QString::fromUtf8(process.readAllStandardOutput()), -1};
        return normalised(QString::fromUtf8(process.readAllStandardOutput()), process.exitCode());
    }

private:
    // Deletes the whole home when the Home object goes, so anything read from it has to be read
    // before that.
    QTemporaryDir m_dir;
};

// The MP3 files of a folder in the order the file system lists them.
QStringList mp3NamesInListingOrder(const QString &folder)
{
    QStringList names;
    // QDirIterator does not sort and, without the Subdirectories flag, stays in this one folder.
    // The self-test is expected to list the files in this same order, so a folder must not change
    // between this call and the run.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        // Lower-casing lets "SONG.MP3" count as an MP3 file while its name is kept as written.
        if (it.fileInfo().suffix().toLower() == QLatin1String("mp3"))
            names.append(it.fileName());
    }
    return names;
}

// The expected report, written out line by line.
class ExpectedReport
{
public:
    // Starts with the banner; the calls chained after it append in the order they are made, and
    // summary() ends the chain by returning the text.
    explicit ExpectedReport(const QString &folder)
    {
        line(rule);
        line(QStringLiteral("  ORVANTIS NATIVE AUTOMATED TEST RUNNER"));
        line(rule);
        line(QStringLiteral("Testing directory: ") + folder);
        line(QString());
    }
    // The banner already ends in a blank line, so only suites after the first put one in front of
    // their header.
    ExpectedReport &suite(int number, const QString &title)
    {
        if (number > 1)
            line(QString());
        return line(QStringLiteral("--- TEST SUITE %1: %2 ---").arg(number).arg(title));
    }
    ExpectedReport &pass(const QString &name) { return line(QStringLiteral("  [PASS] ") + name); }
    // An empty detail still leaves " - " at the end of the line, as tst_report.cpp pins for
    // TestReport.
    ExpectedReport &fail(const QString &name, const QString &detail = QString())
    {
        return line(QStringLiteral("  [FAIL] ") + name + QStringLiteral(" - ") + detail);
    }
    ExpectedReport &file(const QString &name) { return line(QStringLiteral("    \u2022 File: ") + name); }
    ExpectedReport &line(const QString &text)
    {
        m_text += text + QLatin1Char('\n');
        return *this;
    }

    // The count check wants exactly four files. Three files give "Found 3 files" as the detail,
    // and their names are listed all the same.
    ExpectedReport &traversal(bool folderExists, const QStringList &files)
    {
        suite(1, QStringLiteral("Directory Traversal"));
        const QString exists = QStringLiteral("Music folder exists at path");
        folderExists ? pass(exists) : fail(exists);
        const QString count = QStringLiteral("Found 4 MP3 files in music directory");
        files.size() == 4 ? pass(count) : fail(count, QStringLiteral("Found %1 files").arg(files.size()));
        for (const QString &name : files)
            file(name);
        return *this;
    }
    // Three passes for each title, then one closing check that passes only with four titles: 13
    // passes for four, nine passes and a failure for three, just the failure for none.
    ExpectedReport &metadata(const QStringList &titles)
    {
        suite(2, QStringLiteral("TagService Metadata Extraction"));
        for (const QString &title : titles) {
            pass(QStringLiteral("Read duration for '%1'").arg(title));
            pass(QStringLiteral("Read file size for '%1'").arg(title));
            pass(QStringLiteral("Read format for '%1'").arg(title));
        }
        const QString all = QStringLiteral("Successfully parsed metadata for all 4 tracks");
        return titles.size() == 4 ? pass(all) : fail(all);
    }
    // One line for each title and no closing check, so an empty list leaves only the suite header.
    ExpectedReport &peaks(const QStringList &titles)
    {
        suite(3, QStringLiteral("WaveformExtractor PCM Processing"));
        for (const QString &title : titles)
            pass(QStringLiteral("Extracted 120 PCM peaks for '%1'").arg(title));
        return *this;
    }
    // The export itself succeeds in both cases; containsPaths says whether the written M3U holds
    // the paths of this run's files.
    ExpectedReport &playlist(bool containsPaths)
    {
        playlistCreated();
        pass(QStringLiteral("Exported playlist to M3U file successfully"));
        const QString paths = QStringLiteral("M3U file contains track filepaths");
        return containsPaths ? pass(paths) : fail(paths);
    }
    // Kept apart from playlist() so that plantedAtExportPath can follow it with a failed export,
    // after which no line about the paths is expected.
    ExpectedReport &playlistCreated()
    {
        suite(4, QStringLiteral("PlaylistManager & M3U Export"));
        return pass(QStringLiteral("Created custom playlist 'Test Batch'"));
    }
    // Suite 5 with nothing to play, or playing the first file.
    ExpectedReport &engine(const QString &firstTitle = QString(), int wholeSeconds = 0)
    {
        suite(5, QStringLiteral("AudioEngineManager & AVPlayer Output"));
        pass(QStringLiteral("Default audio engine volume is 1.0"));
        // With no track the suite ends after the volume check, one pass in place of seven.
        if (firstTitle.isEmpty())
            return *this;
        pass(QStringLiteral("Audio engine is playing track '%1'").arg(firstTitle));
        pass(QStringLiteral("Audio engine loaded correct track"));
        pass(QStringLiteral("Audio engine track duration loaded (%1s)").arg(wholeSeconds));
        pass(QStringLiteral("Audio engine current time progressing (<time>s)"));
        pass(QStringLiteral("Audio engine pause toggle verified"));
        return pass(QStringLiteral("Audio engine stop reset current time to 0"));
    }
    // Suites 1 to 5 over a folder of playable MP3 files.
    ExpectedReport &allSuites(const QStringList &files, const QStringList &titles, bool m3uHasTheseFiles)
    {
        // The titles must not be empty, as the first one is taken as the track being played. With
        // four files the passes add up to 2 + 13 + 4 + 3 + 7 = 29; a file of 3.5 s shows as 3
        // whole seconds.
        return traversal(true, files)
            .metadata(titles)
            .peaks(titles)
            .playlist(m3uHasTheseFiles)
            .engine(titles.first(), 3);
    }
    // The totals are given by the test and not counted from the lines added, so they check the
    // program's own counting separately.
    QString summary(int passed, int failed)
    {
        line(QString());
        line(rule);
        line(QStringLiteral("  TEST RESULTS SUMMARY"));
        line(rule);
        line(QStringLiteral("  TOTAL PASSED: %1").arg(passed));
        line(QStringLiteral("  TOTAL FAILED: %1").arg(failed));
        line(failed == 0 ? QStringLiteral("  STATUS: ALL TESTS PASSED SUCCESSFULLY! \u2705")
                         : QStringLiteral("  STATUS: SOME TESTS FAILED! \u274C"));
        line(rule);
        return m_text;
    }

private:
    QString m_text;
};

// Empty when the reports agree, else the first line where they part.
QString firstDifference(const QString &actual, const QString &expected)
{
    if (actual == expected)
        return QString();
    const QStringList a = actual.split(QLatin1Char('\n'));
    const QStringList e = expected.split(QLatin1Char('\n'));
    // Walks to the end of the longer report, with "<end>" in place of lines the shorter one lacks,
    // so a report that is cut off is reported at the line where it stops.
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        const QString got = i < a.size() ? a[i] : QStringLiteral("<end>");
        const QString want = i < e.size() ? e[i] : QStringLiteral("<end>");
        // The three texts go into one arg() call on purpose: chained calls would also replace any
        // "%1" or the like that occurs inside the report.
        if (got != want)
            return QStringLiteral("line %1:\n   got: \"%2\"\n  want: \"%3\"\nwhole report:\n%4")
                .arg(i + 1)
                .arg(got, want, actual);
    }
    // Reached only when a line that really reads "<end>" meets the end of the other report, which
    // the loop takes for equal.
    return QStringLiteral("reports differ");
}
// A macro and not a function, because QVERIFY2 returns from the function it stands in: this way a
// difference ends the test itself. The do/while makes it one statement that takes a semicolon.
#define COMPARE_REPORT(actual, expected)                                                                               \
    do {                                                                                                               \
        const QString difference = firstDifference(actual, expected);                                                  \
        QVERIFY2(difference.isEmpty(), qPrintable(difference));                                                        \
    } while (false)

// The titles make-test-music.sh gives its files.
QString generatedTitle(const QString &fileName)
{
    // Only the last suffix is cut off, then three characters: two digits and the space.
    return QFileInfo(fileName).completeBaseName().mid(3); // "01 Test Tone A.mp3" -> "Test Tone A"
}

// Runs the script with this home's environment, so without arguments its files land in the home's
// default music folder; an argument names another folder.
bool makeTestMusic(const Home &home, const QStringList &arguments = {})
{
    QProcess script;
    script.setProcessEnvironment(home.environment());
    // The script's complaints appear in the test's own error output, where a failed QVERIFY alone
    // would not explain much.
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("bash"), QStringList{QStringLiteral(MAKE_TEST_MUSIC_SCRIPT)} + arguments);
    // All three must hold: ended in time, not by a crash, and with status 0. After a timeout the
    // QProcess destructor kills the script.
    return script.waitForFinished(120000) && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// A file that cannot be opened and an empty one both give empty text.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One entry for each stored playlist named "Test Batch", in stored order, with its track paths
// joined by line breaks. A batch without tracks is an empty string and still counts; no playlists
// file gives an empty list.
QStringList testBatchPaths(const QString &playlistsFile)
{
    QStringList result;
    const QJsonArray playlists = QJsonDocument::fromJson(readText(playlistsFile).toUtf8()).array();
    for (const QJsonValue &value : playlists) {
        const QJsonObject playlist = value.toObject();
        if (playlist.value(QStringLiteral("name")).toString() != QLatin1String("Test Batch"))
            continue;
        QStringList paths;
        for (const QJsonValue &url : playlist.value(QStringLiteral("trackURLs")).toArray())
            paths.append(QUrl(url.toString()).toLocalFile());
        result.append(paths.join(QLatin1Char('\n')));
    }
    return result;
}

// The whole expected export: the header line, then one full path a line in the order of the names,
// each line ended by a line break.
QString m3uText(const QString &folder, const QStringList &names)
{
    QString text = QStringLiteral("#EXTM3U\n");
    for (const QString &name : names)
        text += folder + QLatin1Char('/') + name + QLatin1Char('\n');
    return text;
}

} // namespace

// Each test works in a Home of its own, so stored playlists and settings never pass from one to
// another. Where a folder holds music, the expected report is built from its listing taken before
// the run, because the file system decides the order and with it the track that is played.
class SelfTestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The four generated files in the default folder: everything passes.
    void generatedMusic()
    {
        Home home;
        QVERIFY(makeTestMusic(home));
        const QString folder = home.defaultMusicFolder();
        const QStringList files = mp3NamesInListingOrder(folder);
        QCOMPARE(files.size(), 4);
        QStringList titles;
        for (const QString &name : files)
            titles.append(generatedTitle(name));
        // Four different titles are needed for the report to show which file each line speaks of.
        QCOMPARE(QSet<QString>(titles.cbegin(), titles.cend()).size(), 4);

        const Outcome outcome = home.runSelfTest();
        const QString expected = ExpectedReport(folder).allSuites(files, titles, true).summary(29, 0);
        COMPARE_REPORT(outcome.report, expected);
        // Still -1 when the line about the current time was not in the report.
        QVERIFY(outcome.currentTime >= 0);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(readText(home.exportPath()), m3uText(folder, files));
    }

    // Three MP3 files (one named in capitals) and a text file, chosen through
    // the setting: two checks fail and so does the process.
    void threeFilesAndAText()
    {
        Home home;
        QTemporaryDir music;
        const QStringList names{QStringLiteral("one.mp3"), QStringLiteral("two.mp3"), QStringLiteral("SONG.MP3")};
        const QStringList tagged{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
        for (int i = 0; i < names.size(); ++i) {
            Fixtures::AudioRecipe recipe;
            recipe.format = QStringLiteral("mp3");
            recipe.samples = 44100 * 7 / 2; // 3.5 s: whole seconds read 3 whatever the rounding
            recipe.frequency = 330 + 110 * i;
            recipe.title = tagged[i];
            QString error;
            QVERIFY2(Fixtures::copyAudio(recipe, music.filePath(names[i]), &error), qPrintable(error));
        }
        QFile text(music.filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not music\n");
        text.close();
        home.setTestMusicSetting(music.path());

        const QStringList files = mp3NamesInListingOrder(music.path());
        QCOMPARE(files.size(), 3);
        QStringList titles;
        // The listing order can differ from the order the files were made in, so each title is
        // looked up by file name: "two.mp3" is index 1 and gets "Second".
        for (const QString &name : files)
            titles.append(tagged[names.indexOf(name)]);

        const Outcome outcome = home.runSelfTest();
        // Of the 29 checks over four files, the count and the "all 4 tracks" check fail here, and
        // the fourth file's three metadata lines and one peaks line are gone: 29 - 2 - 4 = 23
        // passes.
        const QString expected = ExpectedReport(music.path()).allSuites(files, titles, true).summary(23, 2);
        COMPARE_REPORT(outcome.report, expected);
        QCOMPARE(outcome.exitCode, 1);
    }

    // A folder from an old archive: names that are not UTF-8 are walked,
    // read, played and exported with their own bytes, and shown with a
    // replacement character for each stray byte.
    void namesThatAreNotUTF8()
    {
        Home home;
        QTemporaryDir music;
        // The byte e9 is an accented e in Latin-1 but not valid UTF-8 here, and c0 af is an
        // overlong form that UTF-8 forbids. A hex escape takes in every hex digit after it, so
        // none of these may be followed directly by a digit or a letter from a to f.
        const QList<QByteArray> names{"Caf\xe9.mp3", "plain.mp3", "\xc0\xaf.mp3", "\xe9t\xe9 2.MP3"};
        const QStringList tagged{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third"),
                                 QStringLiteral("Fourth")};
        const QByteArray folder = QFile::encodeName(music.path());
        for (int i = 0; i < names.size(); ++i) {
            Fixtures::AudioRecipe recipe;
            recipe.format = QStringLiteral("mp3");
            recipe.samples = 44100 * 7 / 2;
            recipe.frequency = 330 + 110 * i;
            recipe.title = tagged[i];
            QString error;
            // Each file is made under a plain name and then renamed with std::rename, which takes
            // the name as raw bytes and so does not pass it through a QString.
            const QString made = music.filePath(QStringLiteral("made.mp3"));
            QVERIFY2(Fixtures::copyAudio(recipe, made, &error), qPrintable(error));
            QCOMPARE(std::rename(QFile::encodeName(made).constData(), (folder + '/' + names[i]).constData()), 0);
        }
        // The kernel's order, which the walk keeps.
        QList<QByteArray> listed;
        // Read with readdir so that the names arrive as bytes, undecoded. Each name is copied at
        // once, as the entry may be overwritten by the next call.
        DIR *dir = ::opendir(folder.constData());
        QVERIFY(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.toLower().endsWith(".mp3"))
                listed.append(name);
        }
        ::closedir(dir);
        QCOMPARE(listed.size(), 4);
        QStringList shown, titles;
        QByteArray m3u("#EXTM3U\n");
        for (const QByteArray &name : listed) {
            // Shown names are for the report only; title lookup and export go by the bytes, since
            // different stray bytes can look the same once replaced.
            shown.append(FileNames::display(FileNames::decode(name)));
            titles.append(tagged[names.indexOf(name)]);
            // A name that is not UTF-8 goes as its file URL.
            const QByteArray path = folder + '/' + name;
            m3u += path.isValidUtf8() ? path : "file://" + path.toPercentEncoding("/!$&'()*+,;=:@");
            m3u += '\n';
        }
        // Makes sure that the strange names were really among those tested: two stray bytes give
        // two replacement characters.
        QVERIFY(shown.contains(QStringLiteral("\uFFFDt\uFFFD 2.MP3")));

        const Outcome outcome = home.runSelfTest(music.path());
        const QString expected = ExpectedReport(music.path()).allSuites(shown, titles, true).summary(29, 0);
        COMPARE_REPORT(outcome.report, expected);
        QCOMPARE(outcome.exitCode, 0);
        QFile exported(home.exportPath());
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // Compared as bytes, because readText would decode them and hide a difference.
        QCOMPARE(exported.readAll(), m3u);
        // Removes the folder by its byte name, entries included, before QTemporaryDir comes to do
        // so.
        std::filesystem::remove_all(folder.toStdString());
    }

    // A missing folder, named by the environment over the setting: the
    // reduced report still reaches the summary.
    void missingFolder()
    {
        Home home;
        QTemporaryDir elsewhere;
        // The setting names a folder that exists. If it won over the environment, the report would
        // show that path and the first check would pass.
        home.setTestMusicSetting(elsewhere.path());
        const QString missing = elsewhere.path() + QStringLiteral("/no such folder");

        const Outcome outcome = home.runSelfTest(missing);
        // The three passes are the created playlist, the export and the volume; the four failures
        // are the folder, the file count, the metadata and the paths in the M3U.
        const QString expected =
            ExpectedReport(missing).traversal(false, {}).metadata({}).peaks({}).playlist(false).engine().summary(3, 4);
        COMPARE_REPORT(outcome.report, expected);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(readText(home.exportPath()), QStringLiteral("#EXTM3U\n"));
        // One batch without tracks, which testBatchPaths gives as a single empty string; an empty
        // list would mean that no batch was stored.
        QCOMPARE(testBatchPaths(home.playlistsFile()), QStringList{QString()});
    }

    // The self-test beside a running player: the player's next save of its
    // playlists keeps the "Test Batch" the self-test added meanwhile (and
    // takes it in after its own).
    void besideARunningPlayer()
    {
        Home home;
        // The player lives in this test process and works on the same playlists file as the child.
        PlaylistManager player(QUrl::fromLocalFile(home.playlistsFile()));
        player.createPlaylist(QStringLiteral("Mine"), {});
        // Finishing the save here fixes the order of writes to the shared file: player, self-test,
        // player again.
        player.finishSaves();
        QTemporaryDir elsewhere;
        // A missing folder is enough, since the batch is stored without any music; the failed
        // checks make the exit code 1.
        QCOMPARE(home.runSelfTest(elsewhere.filePath(QStringLiteral("missing"))).exitCode, 1);
        QCOMPARE(testBatchPaths(home.playlistsFile()).size(), 1);

        // Called for its effect: it adds the "Favorites" playlist, which gives the player
        // something new to save.
        player.favoritesPlaylist();
        player.finishSaves();
        QStringList names;
        for (const Playlist &playlist : player.playlists())
            names.append(playlist.name);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(names,
                 (QStringList{QStringLiteral("Mine"), QStringLiteral("Favorites"), QStringLiteral("Test Batch")}));
        // Still exactly one in the file: the player's save neither dropped the batch nor stored it
        // twice.
        QCOMPARE(testBatchPaths(home.playlistsFile()).size(), 1);
    }

    // The stored playlists keep every run's "Test Batch"; the export takes the
    // first, so a second run on other files finds the first run's paths.
    void secondRunExportsFirstBatch()
    {
        Home home;
        QTemporaryDir first, second;
        QVERIFY(makeTestMusic(home, {first.path()}));
        QVERIFY(makeTestMusic(home, {second.path()}));
        const QStringList firstFiles = mp3NamesInListingOrder(first.path());
        const QStringList secondFiles = mp3NamesInListingOrder(second.path());

        // The same home for both runs is the point here, as the first batch has to be in the
        // stored playlists when the second run starts.
        QCOMPARE(home.runSelfTest(first.path()).exitCode, 0);
        const Outcome outcome = home.runSelfTest(second.path());

        QStringList titles;
        for (const QString &name : secondFiles)
            titles.append(generatedTitle(name));
        // One check turns from pass to fail, 29 to 28: the M3U holds the first folder's paths and
        // not those of this run.
        const QString expected = ExpectedReport(second.path()).allSuites(secondFiles, titles, false).summary(28, 1);
        COMPARE_REPORT(outcome.report, expected);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(readText(home.exportPath()), m3uText(first.path(), firstFiles));
        const QStringList batches = testBatchPaths(home.playlistsFile());
        QCOMPARE(batches.size(), 2);
        // The M3U text without its header, the eight characters of "#EXTM3U" and its line break,
        // and without the last line break is just the joined form that testBatchPaths returns.
        QCOMPARE(batches.last(), m3uText(second.path(), secondFiles).mid(8).chopped(1));
    }

    // Whatever another user may plant at the export's known name in a shared
    // temporary folder: nothing is written through it or over it, the export
    // fails with the reason, and the rest of the run goes on.
    void plantedAtExportPath_data()
    {
        // The first column picks what the test plants, the second is the end of the failure
        // detail, which follows the quoted export path.
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link") << "link"
                              << "is a symbolic link; it is not followed";
        QTest::newRow("dangling link") << "dangling link"
                                       << "is a symbolic link; it is not followed";
        QTest::newRow("another user's file") << "file"
                                             << "belongs to another user";
        QTest::newRow("folder") << "folder"
                                << "is not a regular file";
    }

    void plantedAtExportPath()
    {
        QFETCH(QString, planted);
        QFETCH(QString, reason);
        Home home;
        QTemporaryDir scratch;
        // Needed this early because the planting comes before runSelfTest, which would otherwise
        // create the folder.
        QVERIFY(QDir().mkpath(home.temporaryFolder()));
        const QString target = home.exportPath();
        const QString victim = scratch.filePath(QStringLiteral("victim.txt"));
        const QByteArray targetName = QFile::encodeName(target);
        const uid_t stranger = ::geteuid() == 0 ? 65534 : ::geteuid(); // nobody, where files can be given away
        if (planted == QLatin1String("file")) {
            // Only this row depends on root; QSKIP leaves the function, so nothing is planted or
            // run.
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me\n");
            file.close();
            QCOMPARE(::chown(targetName.constData(), stranger, stranger), 0);
        } else if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(target));
        } else {
            // Both link rows come here, but only "link" gets a file to point to; for "dangling
            // link" the victim does not exist.
            if (planted == QLatin1String("link")) {
                QFile file(victim);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("keep me\n");
                file.close();
            }
            QVERIFY(QFile::link(victim, target));
            // lchown changes the link itself. Plain chown would follow it to the victim and find
            // nothing there in the dangling case.
            QCOMPARE(::lchown(targetName.constData(), stranger, stranger), 0);
        }
        struct stat before;
        // lstat describes the link and not its target, so it works for a dangling link and would
        // notice the link being replaced.
        QCOMPARE(::lstat(targetName.constData(), &before), 0);

        // Without music there is nothing to play, so the run is short but still reaches the
        // export.
        const QString missing = scratch.filePath(QStringLiteral("missing"));
        const Outcome outcome = home.runSelfTest(missing);
        // Two passes, the created playlist and the volume, against four failures: folder, count,
        // metadata and export. Suite 5 after the failed export shows that the run went on.
        const QString expected = ExpectedReport(missing)
                                     .traversal(false, {})
                                     .metadata({})
                                     .peaks({})
                                     .playlistCreated()
                                     .fail(QStringLiteral("Exported playlist to M3U file"),
                                           QLatin1Char('"') + target + QStringLiteral("\" ") + reason)
                                     .engine()
                                     .summary(2, 4);
        COMPARE_REPORT(outcome.report, expected);
        QCOMPARE(outcome.exitCode, 1);

        // What was planted is there as it was; the link's target was never made or changed.
        struct stat after;
        QCOMPARE(::lstat(targetName.constData(), &after), 0);
        // The same inode shows that the entry was not deleted and made anew or replaced by a
        // rename; the mode covers its type and permissions.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (planted == QLatin1String("file"))
            QCOMPARE(readText(target), QStringLiteral("keep me\n"));
        if (planted == QLatin1String("link"))
            QCOMPARE(readText(victim), QStringLiteral("keep me\n"));
        // Writing through a dangling link would have created its target.
        if (planted == QLatin1String("dangling link"))
            QVERIFY(!QFileInfo::exists(victim));
        // The planted entry must be alone, with no half-written file beside it. QDir::System is
        // needed because a dangling link is listed only with that flag.
        QCOMPARE(QDir(home.temporaryFolder())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Orvantis_Test_Playlist.m3u")});
    }
};

// This process needs no windows itself; the graphical application runs as a child on the offscreen
// platform.
QTEST_GUILESS_MAIN(SelfTestTest)
#include "tst_selftest.moc"
