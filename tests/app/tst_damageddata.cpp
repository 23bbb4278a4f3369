// The player on a damaged data folder: each store and the settings file in
// turn is something else than a good file (a FIFO, a link to a device or to a
// user's own file, huge, hand-edited, garbage) or cannot be written (a
// read-only file or folder, a full disk). The player starts at once without
// reading without end, writes nothing through a link, keeps aside what it
// cannot read, says what went wrong, and saves its changes once writing works
// again.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// How long a wait for something the player does may last before the test
// gives up: far beyond what it takes on a loaded machine, and beyond the
// longest pause between a failed save's tries (a minute). A wait ends as soon
// as what it waits for has happened.
constexpr int patience = 90000;

enum class Store {
    playlists,
    relocation,
    settings
};

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A field of /proc/self/status or /proc/self/io, in its own unit.
qint64 procValue(const char *file, const QByteArray &key)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

QStringList keptAside(const QString &path)
{
    return QDir(QFileInfo(path).absolutePath())
        .entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::AllEntries | QDir::System);
}

// What makes writes fail, undone when it goes.
class WriteFault
{
public:
    // A small tmpfs on folder filled up, or folder bound onto itself read-only;
    // where mounting is not allowed, every write of the process fails instead
    // (a file size limit of 0: "File too large").
    WriteFault(const QString &kind, const QString &folder) : m_folder(folder)
    {
        const QByteArray native = QFile::encodeName(folder);
        if (kind == QLatin1String("full disk")) {
            if (::mount("tmpfs", native.constData(), "tmpfs", 0, "size=64k") == 0) {
                m_mounted = true;
                // Leave what the test put there, then fill the rest.
                QFile filler(folder + QStringLiteral("/filler"));
                if (filler.open(QIODevice::WriteOnly)) {
                    const QByteArray block(4096, 'x');
                    while (filler.write(block) == block.size() && filler.flush()) {
                    }
                }
                return;
            }
        } else if (kind == QLatin1String("read-only folder")) {
            if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) == 0) {
                m_mounted = true;
                if (::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                    return;
                undo();
            }
        } else if (kind == QLatin1String("read-only file")) {
            // The owner's own write bit (root passes it by; the stores replace
            // the file rather than write into it).
            m_readOnlyFile = true;
            return;
        }
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        const rlimit none{0, m_limit.rlim_max};
        m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~WriteFault() { undo(); }
    bool mounted() const { return m_mounted; }

    void undo()
    {
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
            m_limited = false;
        }
        if (m_mounted) {
            QFile::remove(m_folder + QStringLiteral("/filler"));
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
            m_mounted = false;
        }
    }

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_limited = false;
    bool m_readOnlyFile = false;
    rlimit m_limit{};
};

} // namespace

class DamagedDataTest : public QObject
{
    Q_OBJECT

    static QString pathOf(AppStateFixture &f, Store store)
    {
        switch (store) {
        case Store::playlists:
            return f.environment.playlistsURL.toLocalFile();
        case Store::relocation:
            return f.environment.relocationURL.toLocalFile();
        case Store::settings:
            break;
        }
        return f.settingsPath();
    }

    static QString nameOf(Store store)
    {
        switch (store) {
        case Store::playlists:
            return QStringLiteral("Playlists");
        case Store::relocation:
            return QStringLiteral("The records of moved folders");
        case Store::settings:
            break;
        }
        return QStringLiteral("Settings");
    }

    static QString linkReplacedNotice(Store store, const QString &target)
    {
        return QStringLiteral("%1 were kept through a link to \"%2\"; they are now kept in a file of their own, "
                              "and \"%2\" is left as it was.")
            .arg(nameOf(store), target);
    }

    // Good content of each file, with one value to recognise it by.
    static QByteArray goodContent(Store store)
    {
        switch (store) {
        case Store::playlists:
            return R"([{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","name":"Mine","trackURLs":[]}])";
        case Store::relocation:
            return R"([{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","path":"/Music/Mine","isDirectory":true}])";
        case Store::settings:
            break;
        }
        return "[General]\nPlayerVolume=0.5\n";
    }

    // The stores are read on workers after the state is built.
    static bool storesRead(AppState &state)
    {
        return state.playlistManager()->isLoaded() && AppStateProbe(state).relocationStore().isLoaded();
    }

    static bool holdsGoodContent(AppState &state, Store store)
    {
        switch (store) {
        case Store::playlists: {
            const QList<Playlist> &playlists = state.playlistManager()->playlists();
            return !playlists.isEmpty() && playlists.first().name == QLatin1String("Mine");
        }
        case Store::relocation: {
            const QList<RelocationStore::Record> &records = AppStateProbe(state).relocationStore().records();
            return !records.isEmpty() && records.first().path == QLatin1String("/Music/Mine");
        }
        case Store::settings:
            break;
        }
        return state.audioEngine()->volume() == 0.5f;
    }

    // A change to the file's content, and whether the file on disk has it.
    static void change(AppState &state, Store store)
    {
        switch (store) {
        case Store::playlists:
            state.playlistManager()->createPlaylist(QStringLiteral("Changed"), {});
            return;
        case Store::relocation: {
            RelocationStore &records = AppStateProbe(state).relocationStore();
            QList<RelocationStore::Record> list = records.records();
            list.append(RelocationStore::Record(QUuid::createUuid(), QStringLiteral("/Music/Changed"), true));
            records.install(list);
            return;
        }
        case Store::settings:
            state.setShowWaveform(false);
            return;
        }
    }
    // Brings back what the file holds: every change undone.
    static void undoChanges(AppState &state, Store store)
    {
        switch (store) {
        case Store::playlists:
            for (const Playlist &playlist : state.playlistManager()->playlists()) {
                if (playlist.name == QLatin1String("Changed"))
                    state.playlistManager()->deletePlaylist(playlist);
            }
            return;
        case Store::relocation: {
            RelocationStore &records = AppStateProbe(state).relocationStore();
            QList<RelocationStore::Record> list = records.records();
            list.removeIf([](const RelocationStore::Record &r) { return r.path == QLatin1String("/Music/Changed"); });
            records.install(list);
            return;
        }
        case Store::settings:
            state.setShowWaveform(true);
            return;
        }
    }
    static bool changeHeld(AppState &state, Store store)
    {
        switch (store) {
        case Store::playlists:
            return state.playlistManager()->playlists().last().name == QLatin1String("Changed");
        case Store::relocation:
            return AppStateProbe(state).relocationStore().records().last().path == QLatin1String("/Music/Changed");
        case Store::settings:
            break;
        }
        return !state.showWaveform();
    }
    static bool changeSaved(const QString &path, Store store)
    {
        // The bytes themselves: a settings store of this process would answer
        // from the values it has not written yet.
        return contentOf(path).contains(store == Store::settings ? "PlayerShowWaveform=false" : "Changed");
    }

private Q_SLOTS:
    void damagedFile_data()
    {
        QTest::addColumn<int>("store");
        QTest::addColumn<QString>("damage");
        // Read as it is: the harmless lines of a hand-edited settings file.
        QTest::addColumn<bool>("read");
        for (const Store store : {Store::playlists, Store::relocation, Store::settings}) {
            const bool settings = store == Store::settings;
            const char *name = settings ? "settings" : store == Store::playlists ? "playlists" : "relocation";
            for (const char *damage : {"FIFO", "link to /dev/zero", "link to a user's file", "200 MB", "BOM",
                                       "# comment", "line without =", "garbage", "NUL bytes"}) {
                const QString d = QString::fromLatin1(damage);
                // JSON readers may skip a byte-order mark, and Qt's does.
                const bool harmless = d == "BOM" || (settings && (d == "# comment" || d == "line without ="));
                QTest::addRow("%s, %s", name, damage) << int(store) << d << harmless;
            }
            // Text the JSON parser takes although JSON forbids it.
            if (!settings)
                QTest::addRow("%s, NUL in a text", name) << int(store) << QStringLiteral("NUL in a text") << false;
        }
    }

    void damagedFile()
    {
        QFETCH(int, store);
        QFETCH(QString, damage);
        QFETCH(bool, read);
        const Store which = Store(store);
        AppStateFixture f;
        const QString path = pathOf(f, which);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray good = goodContent(which);
        const QString userFile = QFileInfo(path).absolutePath() + QStringLiteral("/../notes.txt");
        const QByteArray notes = "my notes\n# not for the player\nkey = value\n";
        QByteArray damaged;
        if (damage == "FIFO") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (damage == "link to /dev/zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else if (damage == "link to a user's file") {
            QVERIFY(writeFile(userFile, notes));
            QVERIFY(QFile::link(userFile, path));
        } else if (damage == "200 MB") {
            QVERIFY(writeFile(path, good));
            QVERIFY(QFile::resize(path, qint64(200) << 20)); // sparse
        } else {
            if (damage == "BOM")
                damaged = "\xEF\xBB\xBF" + good;
            else if (damage == "# comment")
                damaged = "# mine\n" + good;
            else if (damage == "line without =")
                damaged = good + "what is this\n";
            else if (damage == "garbage")
                damaged = QByteArray("\x89PNG\r\n\x1a\n\x7f\x45LF[[{ ] \xff\xfe", 20).repeated(50);
            else if (damage == "NUL bytes")
                damaged = good + QByteArray(16, '\0');
            else if (damage == "NUL in a text")
                damaged = QByteArray(good).replace("Mine", QByteArray("Mi\0ne", 5));
            QVERIFY(writeFile(path, damaged));
        }
        const bool link = damage.startsWith(QLatin1String("link"));

        // Starting: the stores' reads end, reading neither without end nor
        // the huge file (how soon is for the start-up benchmark).
        const qint64 readBefore = procValue("/proc/self/io", "rchar");
        const qint64 rssBefore = procValue("/proc/self/status", "VmRSS");
        AppState &state = f.state();
        QTRY_VERIFY_WITH_TIMEOUT(storesRead(state), patience);
        QVERIFY(procValue("/proc/self/io", "rchar") - readBefore < qint64(32) << 20);
        QVERIFY(procValue("/proc/self/status", "VmRSS") - rssBefore < 100 * 1024); // kB

        const auto noticed = [&] {
            for (const QString &notice : state.storageNotices()) {
                if (notice.startsWith(nameOf(which)) && notice.contains(QLatin1String("could not be read")))
                    return true;
            }
            return false;
        };
        if (read) {
            QVERIFY(holdsGoodContent(state, which));
            QVERIFY2(state.storageNotices().isEmpty(), qPrintable(state.storageNotices().join('\n')));
        } else if (damage == "link to a user's file" && which == Store::settings) {
            // A text the settings store reads: taken as settings, kept as
            // they were, the link replaced by a file of its own and told.
            QCOMPARE(state.storageNotices(), QStringList{linkReplacedNotice(which, QDir::cleanPath(userFile))});
            QVERIFY(!QFileInfo(path).isSymLink());
        } else {
            QVERIFY2(noticed(), qPrintable(state.storageNotices().join('\n')));
            if (which == Store::settings) // the copy is named
                QVERIFY(state.storageNotices().join('\n').contains(QLatin1String("Orvantis.conf.unreadable-")));
        }

        // Saving: what could not be read is kept aside first, and nothing is
        // written where a link pointed.
        QTRY_VERIFY_WITH_TIMEOUT(!f.probe().relocationRunning(), patience);
        change(state, which);
        f.destroyState();
        QVERIFY(changeSaved(path, which));
        QVERIFY(!QFileInfo(path).isSymLink());
        const QStringList aside = keptAside(path);
        if (read || (damage == "link to a user's file" && which == Store::settings)) {
            QVERIFY2(aside.isEmpty(), qPrintable(aside.join(' ')));
        } else {
            QCOMPARE(aside.size(), 1);
            const QString copy = QFileInfo(path).absolutePath() + QLatin1Char('/') + aside.first();
            if (damage == "FIFO")
                QVERIFY(QFileInfo(copy).exists() && !QFileInfo(copy).isFile());
            else if (link)
                QVERIFY(QFileInfo(copy).isSymLink());
            else if (damage == "200 MB")
                QCOMPARE(QFileInfo(copy).size(), qint64(200) << 20);
            else
                QCOMPARE(contentOf(copy), damaged);
        }
        struct stat zero;
        QVERIFY(::stat("/dev/zero", &zero) == 0 && S_ISCHR(zero.st_mode));
        if (damage == "link to a user's file")
            QCOMPARE(contentOf(userFile), notes);
    }

    void linkIsReplacedAndTold_data()
    {
        QTest::addColumn<int>("store");
        QTest::newRow("playlists") << int(Store::playlists);
        QTest::newRow("relocation") << int(Store::relocation);
        QTest::newRow("settings") << int(Store::settings);
    }

    // A link in a file's place, to a good file elsewhere (kept with the
    // user's dotfiles, say): read through, replaced by a file of its own
    // (the settings' when opened, a store's at its first save) and told
    // once, with where it led; what it led to stays as it was.
    void linkIsReplacedAndTold()
    {
        QFETCH(int, store);
        const Store which = Store(store);
        AppStateFixture f;
        const QString path = pathOf(f, which);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString target = QDir::cleanPath(QFileInfo(path).absolutePath() + QStringLiteral("/../dotfiles/") +
                                               QFileInfo(path).fileName());
        const QByteArray good = goodContent(which);
        QVERIFY(writeFile(target, good));
        QVERIFY(QFile::link(target, path));

        AppState &state = f.state();
        QTRY_VERIFY_WITH_TIMEOUT(storesRead(state), patience);
        QVERIFY(holdsGoodContent(state, which));
        const QString told = linkReplacedNotice(which, target);
        QTRY_VERIFY_WITH_TIMEOUT(!f.probe().relocationRunning(), patience);
        change(state, which);
        QTRY_VERIFY_WITH_TIMEOUT(changeSaved(path, which), patience);
        // The file is written on the save worker; the notice follows on the
        // interface thread.
        QTRY_COMPARE_WITH_TIMEOUT(state.storageNotices(), QStringList{told}, patience);
        QVERIFY(!QFileInfo(path).isSymLink());
        undoChanges(state, which);
        change(state, which);
        QTest::qWait(300);
        QCOMPARE(state.storageNotices(), QStringList{told});
        f.destroyState();
        QVERIFY(changeSaved(path, which));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contentOf(target), good);
        QVERIFY(keptAside(path).isEmpty());
    }

    // Large stores are read and decoded on workers: the state the window is
    // built on is there before their content, and a change made meanwhile
    // joins it.
    void largeStoresAreReadBesideTheWindow()
    {
        AppStateFixture f;
        const QString playlistsPath = pathOf(f, Store::playlists);
        QVERIFY(QDir().mkpath(QFileInfo(playlistsPath).absolutePath()));
        QList<Playlist> playlists{Playlist(QUuid::createUuid(), PlaylistManager::favoritesName,
                                           {QUrl::fromLocalFile(QStringLiteral("/Music/favourite.flac"))})};
        QList<RelocationStore::Record> records;
        for (int p = 0; p < 20; ++p) {
            Playlist playlist(QUuid::createUuid(), QStringLiteral("Playlist %1").arg(p), {});
            for (int t = 0; t < 2000; ++t) {
                const QString path =
                    QStringLiteral("/Music/Artist %1/Album %2/%3 Title.flac").arg(p).arg(t / 12).arg(t);
                playlist.trackURLs.append(QUrl::fromLocalFile(path));
                records.append(RelocationStore::Record(QUuid::createUuid(), path, false));
            }
            playlists.append(playlist);
        }
        QVERIFY(writeFile(playlistsPath, PlaylistManager::encode(playlists)));
        QVERIFY(writeFile(pathOf(f, Store::relocation), RelocationStore::encode(records)));

        // Built without turning the event loop: whatever the stores hold
        // arrives through it.
        auto state = std::make_unique<AppState>(f.environment);
        QVERIFY(state->playlistManager()->playlists().isEmpty());
        QVERIFY(AppStateProbe(*state).relocationStore().records().isEmpty());
        state->playlistManager()->createPlaylist(QStringLiteral("Made meanwhile"), {});
        const Playlist favorites = state->playlistManager()->favoritesPlaylist();
        state->playlistManager()->addTrack(
            Track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/Music/new.flac"))}), favorites);

        QTRY_VERIFY_WITH_TIMEOUT(storesRead(*state), patience);
        QCOMPARE(state->playlistManager()->playlists().size(), playlists.size() + 1);
        QCOMPARE(state->playlistManager()->playlists().last().name, QStringLiteral("Made meanwhile"));
        QTRY_COMPARE_WITH_TIMEOUT(
            state->favoriteTrackPaths(),
            (QSet<QString>{QStringLiteral("/Music/favourite.flac"), QStringLiteral("/Music/new.flac")}), patience);
        QVERIFY(state->storageNotices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!AppStateProbe(*state).relocationRunning(), patience);
        state.reset();
        QFile file(playlistsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto saved = PlaylistManager::decode(file.readAll());
        QVERIFY(saved);
        QCOMPARE(saved->size(), playlists.size() + 1);
        QCOMPARE(saved->first().trackURLs.size(), 2);
    }

    void failedSave_data()
    {
        QTest::addColumn<int>("store");
        QTest::addColumn<QString>("fault");
        for (const Store store : {Store::playlists, Store::relocation, Store::settings}) {
            const char *name = store == Store::settings    ? "settings"
                               : store == Store::playlists ? "playlists"
                                                           : "relocation";
            for (const char *fault : {"read-only file", "read-only folder", "full disk"})
                QTest::addRow("%s, %s", name, fault) << int(store) << QString::fromLatin1(fault);
        }
    }

    // A save that fails is said once, the change stays, and it is saved when
    // writing works again.
    void failedSave()
    {
        QFETCH(int, store);
        QFETCH(QString, fault);
        const Store which = Store(store);
        AppStateFixture f;
        const QString path = pathOf(f, which);
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(path, goodContent(which)));
        if (fault == "read-only file")
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));

        AppState &state = f.state();
        QTRY_VERIFY_WITH_TIMEOUT(storesRead(state), patience);
        QVERIFY(holdsGoodContent(state, which));
        QVERIFY(state.storageNotices().isEmpty());
        // The start-up relocation pass rewrites the records first.
        QTRY_VERIFY_WITH_TIMEOUT(!f.probe().relocationRunning(), patience);
        // A full disk hides the file under a filled tmpfs: what is saved
        // there fails, and the file shows again when it goes.
        auto broken = std::make_unique<WriteFault>(fault, folder);
        qInfo() << fault << (broken->mounted() ? "mounted" : "without a mount");

        change(state, which);
        const QString told = nameOf(which) + QStringLiteral(" could not be saved: ");
        const auto tellings = [&] {
            qsizetype n = 0;
            for (const QString &notice : state.storageNotices())
                n += notice.startsWith(told) ? 1 : 0;
            return n;
        };
        // Either the save works all the same (a read-only file as root, or
        // replaced rather than written into), or it is told.
        QTRY_VERIFY_WITH_TIMEOUT(tellings() == 1 || changeSaved(path, which), patience);
        if (tellings() == 1) {
            QVERIFY(!changeSaved(path, which));
            // Once, however many changes fail after it, also when one
            // brings back what the file holds (the relocation check undoes
            // records so): only a save that works ends the failing.
            change(state, which);
            QTest::qWait(1500);
            undoChanges(state, which);
            QTest::qWait(1500);
            change(state, which);
            QTest::qWait(200);
            QCOMPARE(tellings(), 1);
            QVERIFY(changeHeld(state, which));
        } else {
            QVERIFY(fault == "read-only file");
        }

        // Writing works again: the change reaches the file without another,
        // at the next try (the more tries failed, the later it comes).
        broken.reset();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QTRY_VERIFY_WITH_TIMEOUT(changeSaved(path, which), patience);
        f.destroyState();
        QVERIFY(changeSaved(path, which));
    }
};

QTEST_MAIN(DamagedDataTest)
#include "tst_damageddata.moc"
