// The settings file: its owner's only from the start, and one that cannot be
// parsed is kept aside, never silently replaced, while the player starts.

#include "AppStateTestSupport.h"

#include "app/Settings.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/FileNames.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failed stat() returns all mode bits, a value that no test expects, so a missing file cannot
// pass for an owner-only one. The mask drops the file type bits. stat() follows links, so for a
// link this is the mode of its target.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
}

// An unreadable file gives a marker text, so it is not confused with an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The mode is set with chmod() after the write, because the mode at creation depends on the umask
// and an existing file would keep its old one. The default is a file that others can read.
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Returns bare file names, so callers put the folder in front again before opening one.
QStringList keptAside(const QString &path)
{
    return QDir(QFileInfo(path).absolutePath())
        .entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
}

} // namespace

// The tests share one temporary folder and look at the disk directly as well as through Settings.
// Inner scopes end the life of a Settings object before the file it wrote is judged by a new one.
class SettingsFileTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("config/Orvantis/Orvantis.conf")); }

private Q_SLOTS:
    void init()
    {
        // Runs before each test and each data row, so copies kept aside by an earlier row are not
        // counted again. The umask of 022 would give a new file mode 0644, so a mode of 0600 has
        // to come from the settings code.
        QDir(dir.filePath(QStringLiteral("config"))).removeRecursively();
        ::umask(022);
    }

    void ownerOnlyFromTheStart()
    {
        Settings settings(path());
        QCOMPARE(modeOf(path()), mode_t(0600)); // before anything is written
        settings.setValue(QStringLiteral("PlayerVolume"), 0.5);
        settings.sync();
        QCOMPARE(modeOf(path()), mode_t(0600));
        // The second write meets a file that already has content, so the mode must survive a
        // rewrite as well as the first write.
        settings.setValue(QStringLiteral("PlayerVolume"), 0.25);
        settings.sync();
        QCOMPARE(modeOf(path()), mode_t(0600));
        QCOMPARE(Settings(path()).doubleValue(QStringLiteral("PlayerVolume")), 0.25);
    }

    void anOlderReadableFileBecomesOwnerOnly()
    {
        QVERIFY(writeFile(path(), "[General]\nPlayerVolume=0.75\n", 0644));
        Settings settings(path());
        // The mode is tightened by opening alone, before any value is set.
        QCOMPARE(modeOf(path()), mode_t(0600));
        QCOMPARE(settings.doubleValue(QStringLiteral("PlayerVolume")), 0.75);
        QVERIFY(keptAside(path()).isEmpty());
    }

    // A link in place of the file becomes a file of its own, owner only,
    // with the content it led to, through the one atomic writer: what the
    // link pointed at and the other files of the folder, whatever their
    // names, stay as they were, and nothing is left behind.
    void aLinkBecomesAFileOfItsOwn()
    {
        const QByteArray kept = "[General]\nPlayerVolume=0.75\n";
        const QString elsewhere = dir.filePath(QStringLiteral("dotfiles/Orvantis.conf"));
        QVERIFY(writeFile(elsewhere, kept, 0644));
        const QString folder = QFileInfo(path()).absolutePath();
        // A link needs its folder to exist, and init() has removed it.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(elsewhere, path()));
        // Names close to what a temporary file beside the settings could be called, one of them
        // with this process's id. Both must survive with their content.
        const QStringList neighbours{QStringLiteral("Orvantis.conf.new-%1").arg(::getpid()),
                                     QStringLiteral("Orvantis.conf.tmp")};
        for (const QString &name : neighbours)
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, "mine\n"));
        {
            Settings settings(path());
            // The link is replaced on opening, not at the first write, and the bytes are still
            // exactly those of the target.
            QVERIFY(!QFileInfo(path()).isSymLink());
            QCOMPARE(modeOf(path()), mode_t(0600));
            QCOMPARE(contentOf(path()), kept);
            QCOMPARE(settings.doubleValue(QStringLiteral("PlayerVolume")), 0.75);
            settings.setValue(QStringLiteral("PlayerVolume"), 0.25);
            settings.sync();
        }
        QCOMPARE(Settings(path()).doubleValue(QStringLiteral("PlayerVolume")), 0.25);
        // The new volume of 0.25 went to the new file; the former target still says 0.75.
        QCOMPARE(contentOf(elsewhere), kept);
        for (const QString &name : neighbours)
            QCOMPARE(contentOf(folder + QLatin1Char('/') + name), QByteArray("mine\n"));
        // Two neighbours and the settings file make three entries. Hidden and system entries are
        // listed too, so a leftover dot file or dangling link would raise the count.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 neighbours.size() + 1);
    }

    void unparsableFilesAreKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("unclosed section") << QByteArray("[General\nPlayerVolume=0.5\n");
        QTest::newRow("not UTF-8") << QByteArray("[General]\nTestMusicFolder=/M/Caf\xe9\n");
        // The length is passed because a byte array made from a plain literal would stop at the
        // NUL: 10 + 17 bytes of text, then the NUL and a line end, make 29.
        QTest::newRow("a NUL byte") << QByteArray("[General]\nPlayerVolume=0.5\n\0\n", 29);
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    }

    void unparsableFilesAreKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(path(), content));
        {
            Settings settings(path());
            // Some rows hold a well-formed volume line, yet nothing is taken over from a file that
            // failed to parse.
            QVERIFY(!settings.contains(QStringLiteral("PlayerVolume")));
            settings.setValue(QStringLiteral("PlayerIsMuted"), true);
            settings.sync();
        }
        const QStringList aside = keptAside(path());
        QCOMPARE(aside.size(), 1);
        // The suffix is eight digits, "T", six digits and "Z", with the settings file's own name
        // in front.
        QVERIFY(QRegularExpression(QStringLiteral("^Orvantis\\.conf\\.unreadable-\\d{8}T\\d{6}Z$"))
                    .match(aside.first())
                    .hasMatch());
        // The copy is compared byte for byte, so it cannot have been re-encoded or cut off at a
        // NUL.
        QCOMPARE(contentOf(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.first()), content);
        QCOMPARE(modeOf(path()), mode_t(0600));
        QVERIFY(Settings(path()).boolValue(QStringLiteral("PlayerIsMuted")));
        QCOMPARE(keptAside(path()).size(), 1); // the new file is not kept aside again
    }

    // What the settings store reads without complaint is read as it is: a
    // byte-order mark, "#" comments, lines without "=" (skipped).
    void handWrittenFilesAreRead()
    {
        // Line ends are mixed on purpose, the volume has spaces around "=", and the folder list
        // runs on to the next line after a backslash. None of this may count as unparsable.
        QVERIFY(writeFile(path(), "\xEF\xBB\xBF; my settings\r\n\r\n# mine\n[General]\r\nPlayerVolume = 0.5\r\n"
                                  "what is this\nSelectedTheme=System Dark\r\nLibraryFolderPaths=/a, \\\n  /b\n"));
        Settings settings(path());
        QCOMPARE(settings.doubleValue(QStringLiteral("PlayerVolume")), 0.5);
        QCOMPARE(settings.stringValue(QStringLiteral("SelectedTheme")), std::optional<QString>("System Dark"));
        QVERIFY(keptAside(path()).isEmpty());
    }

    // Whatever the settings store itself writes, it reads back whole and
    // never takes for unparsable.
    void everythingWrittenIsReadable()
    {
        // All 256 byte values, with NUL, line ends, quotes and backslash among them, so anything
        // the format must escape is covered.
        QByteArray everyByte;
        for (int b = 0; b < 256; ++b)
            everyByte.append(char(b));
        // The bytes e9 and ff do not form valid UTF-8 here. A file name like this must survive the
        // way into the file and back as a string.
        const QString byteName = FileNames::decode(QByteArray("/Music/Caf\xe9/01 \xff.mp3"));
        // The values imitate the format's own syntax: separators in keys, and text lines that look
        // like comments or sections.
        const QVariantMap values{
            {QStringLiteral("PlayerLastTrackPath"), byteName},
            {QStringLiteral("LibraryFolderPaths"), QStringList{byteName, QStringLiteral("/a;b#c=d[e]")}},
            {QStringLiteral("LibraryFolderBookmarkMap"),
             QVariantMap{{byteName, everyByte}, {QStringLiteral("/x"), QByteArray("\n\r\\=")}}},
            {QStringLiteral("LastOpenedFolderBookmark"), everyByte},
            {QStringLiteral("Text"), QStringLiteral("line 1\nline 2\r\n; not a comment\n[not a section]\n#x \\ \"q\"")},
            {QStringLiteral("Key with spaces/and slash#hash;semi=eq"), 1},
            {QStringLiteral("PlayerVolume"), 0.1},
            {QStringLiteral("PlayerIsMuted"), true},
            {QStringLiteral("\u00dcml\u00e4ut \U0001F3B5"), QStringLiteral("\u00e9\U0001F3B5")},
        };
        {
            Settings settings(path());
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
        }
        Settings reread(path());
        QVERIFY(keptAside(path()).isEmpty());
        // The loop goes over what was written, so a key that was lost or changed on the way shows
        // up as an unequal value.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(reread.value(it.key()), it.value());
    }

    // A start stores its volume, theme and last track again: values the file
    // holds already leave it as it is (a hand-written comment stays, nothing
    // is synced to disk); a value that changed is written as before.
    void valuesTheFileHoldsAreNotWrittenAgain()
    {
        {
            AppStateFixture first;
            first.state();
            // Runs the event loop for a moment, so work the start has put off can happen before
            // the state is destroyed.
            QTest::qWait(50);
            first.destroyState();
            // The comment serves as a detector: the store does not keep comments when it rewrites
            // a file, so while the line is there, no rewrite took place.
            const QByteArray written = "; kept\n" + contentOf(first.settingsPath());
            QVERIFY(written.contains("PlayerVolume"));
            QVERIFY(writeFile(first.settingsPath(), written, 0600));
            // A second start on the same file. Comparing the whole content afterwards also catches
            // a value that was merely written in another form.
            first.build();
            QTest::qWait(50);
            first.destroyState();
            QCOMPARE(contentOf(first.settingsPath()), written);
        }
        QVERIFY(writeFile(path(),
                          "; kept\n[General]\nPlayerVolume=0.5\nPlayerIsMuted=false\n"
                          "SelectedTheme=System Dark\nLibraryFolderPaths=/a, /b\n",
                          0600));
        Settings settings(path());
        // One value of each kind: number, bool, string and list. The file holds them as text, so
        // sameness must be recognised across that conversion.
        settings.setValue(QStringLiteral("PlayerVolume"), 0.5);
        settings.setValue(QStringLiteral("PlayerIsMuted"), false);
        settings.setValue(QStringLiteral("SelectedTheme"), QStringLiteral("System Dark"));
        settings.setValue(QStringLiteral("LibraryFolderPaths"),
                          QStringList{QStringLiteral("/a"), QStringLiteral("/b")});
        settings.sync();
        QVERIFY(contentOf(path()).startsWith("; kept"));
        settings.setValue(QStringLiteral("PlayerIsMuted"), true);
        settings.setValue(QStringLiteral("LibraryFolderPaths"), QStringList{QStringLiteral("/a")});
        settings.sync();
        // The lost comment proves that the changed values caused a real write, so the check above
        // did not pass merely because nothing is ever written.
        QVERIFY(!contentOf(path()).contains("; kept"));
        Settings reread(path());
        QVERIFY(reread.boolValue(QStringLiteral("PlayerIsMuted")));
        QCOMPARE(reread.stringListValue(QStringLiteral("LibraryFolderPaths")), QStringList{QStringLiteral("/a")});
        // A value that was not set anew is carried over into the rewritten file.
        QCOMPARE(reread.doubleValue(QStringLiteral("PlayerVolume")), 0.5);
    }

    // The player on an unparsable settings file: it starts from its defaults
    // and writes a new file; the old one stays aside as it was.
    void playerStartsAndKeepsTheOldFile()
    {
        AppStateFixture f;
        // The lines before the broken section are well formed, so a reader that stopped at the
        // error would still deliver a volume of 0.3.
        const QByteArray broken("[General]\nPlayerVolume=0.3\nSelectedTheme=System Dark\n[hand edit\ngarbage\n");
        QVERIFY(writeFile(f.settingsPath(), broken));
        AppState &state = f.state();
        // Full volume is the default; 0.3 would mean that part of the broken file was used.
        QCOMPARE(state.audioEngine()->volume(), 1.0f);
        // Told once, with the copy's name.
        QCOMPARE(state.storageNotices().size(), 1);
        QVERIFY(state.storageNotices().first().contains(QFileInfo(keptAside(f.settingsPath()).value(0)).fileName()));
        // The state is taken down first, so that what it writes on the way out is in the file
        // before the disk is inspected.
        f.destroyState();
        QCOMPARE(keptAside(f.settingsPath()).size(), 1);
        QCOMPARE(contentOf(QFileInfo(f.settingsPath()).absolutePath() + QLatin1Char('/') +
                           keptAside(f.settingsPath()).first()),
                 broken);
        QCOMPARE(modeOf(f.settingsPath()), mode_t(0600));
        // Plain QSettings reads the new file here, so the check does not rest on the class under
        // test.
        QSettings written(f.settingsPath(), QSettings::IniFormat);
        QVERIFY(written.contains(QStringLiteral("PlayerVolume")));
    }
};

QTEST_MAIN(SettingsFileTest)
#include "tst_settingsfile.moc"
