// File names that are not UTF-8 (old archives): the player lists them, plays
// them, keeps them as favourites and comes back to them at the next launch,
// always reaching the very file the kernel listed.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "services/playlists/PlaylistManager.h"
#include "services/tags/TagService.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <dirent.h>

namespace {
constexpr int wait = 20000;

// The names in a folder, sorted.
QList<QByteArray> entries(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.append(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool renameRaw(const QByteArray &from, const QByteArray &to)
{
    return std::rename(from.constData(), to.constData()) == 0;
}
} // namespace

class AppStateByteNamesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    QByteArray album; // the folder's name on disk

    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!f->probe().relocationRunning(), wait);
        QTRY_VERIFY_WITH_TIMEOUT(f->state().loadingFolderIDs().isEmpty(), wait);
    }
    QByteArray raw(const QByteArray &relative) const { return QFile::encodeName(f->libraryPath()) + '/' + relative; }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        // A Latin-1 folder holding a Latin-1 file and a UTF-8 one.
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac"}, 2.0));
        album = "Music/Alb\xfcm";
        QVERIFY(renameRaw(raw("Music/Album/b.flac"), raw("Music/Album/b \xe9t\xe9.flac")));
        QVERIFY(renameRaw(raw("Music/Album"), raw(album)));
    }
    void cleanup()
    {
        f->destroyState();
        // Qt cannot name these to remove them with the temporary folder.
        renameRaw(raw(album), raw("Music/Album"));
        renameRaw(raw("Music/Album/b \xe9t\xe9.flac"), raw("Music/Album/b.flac"));
        f.reset();
    }

    void listedPlayedKeptAndRestored()
    {
        const QString folderID = FileNames::decode(raw(album));
        {
            AppState &state = f->state();
            state.openDirectory(QUrl::fromLocalFile(f->libraryPath("Music")));
            settle();
            QCOMPARE(state.folderChildren().value(f->libraryPath("Music")).size(), 1);
            const FolderItem shown = state.folderChildren().value(f->libraryPath("Music")).constFirst();
            QCOMPARE(shown.id(), folderID);
            QCOMPARE(FileNames::display(shown.name()), QStringLiteral("Alb\uFFFDm"));

            const QList<Track> tracks = f->listedTracks(FileNames::decode(album));
            QCOMPARE(tracks.size(), 2);
            const Track &latin = tracks.at(1);
            QCOMPARE(FileNames::encode(latin.id()), raw(album + "/b \xe9t\xe9.flac"));
            state.play(latin);
            QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
            QCOMPARE(state.audioEngine()->currentTrack()->id(), latin.id());
            QVERIFY(f->playUntil([&] { return state.audioEngine()->currentTime() >= 0.5; }));
            QVERIFY2(!state.playbackErrorMessage(), qPrintable(state.playbackErrorMessage().value_or(QString())));
            QVERIFY(state.audioEngine()->duration() > 1.9);

            state.toggleFavorite(latin);
            QTRY_VERIFY_WITH_TIMEOUT(state.favoriteTrackPaths().contains(latin.id()), wait);
            state.audioEngine()->pause();
            f->probe().persistPlayerState();
            settle();
            f->destroyState();
        }
        // Another reader of the stored playlists finds the same file.
        PlaylistManager stored(f->environment.playlistsURL);
        QCOMPARE(stored.favoriteTrackPaths().size(), 1);
        QCOMPARE(FileNames::encode(*stored.favoriteTrackPaths().cbegin()), raw(album + "/b \xe9t\xe9.flac"));

        AppState &state = f->state();
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        QCOMPARE(FileNames::encode(state.audioEngine()->currentTrack()->id()), raw(album + "/b \xe9t\xe9.flac"));
        QVERIFY(state.audioEngine()->currentTime() >= 0.5);
        QTRY_COMPARE_WITH_TIMEOUT(state.playingQueue().size(), 2, wait);
        QCOMPARE(state.selectedFolder()->id(), folderID);
        settle();
    }

    // Tags go into the very file, never into a new one beside it.
    void tagsAreWrittenIntoTheFileItself()
    {
        const QList<Track> tracks = f->listedTracks(FileNames::decode(album));
        QCOMPARE(tracks.size(), 2);
        Track edited = AppStateFixture::readTrack(tracks.at(1).id());
        edited.title = QStringLiteral("\u00c9t\u00e9");
        QFuture<void> writing = TagService::shared().writeMetadata(edited);
        QTRY_VERIFY_WITH_TIMEOUT(writing.isFinished(), wait);
        QVERIFY_THROWS_NO_EXCEPTION(writing.waitForFinished());
        QCOMPARE(AppStateFixture::readTrack(tracks.at(1).id()).title, edited.title);
        QCOMPARE(entries(raw(album)), (QList<QByteArray>{"a.flac", "b \xe9t\xe9.flac"}));
    }

    // A folder from outside the listing arrives as Qt decoded it (lossily:
    // U+FFFD for a byte that is not UTF-8, and U+EF80..U+EFFF taken as the
    // characters they are); whatever the entry, the state reaches the very
    // folder on disk under the listing's own name for it.
    void foldersFromOutsideReachTheFolderOnDisk_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("entry");
        const QList<std::pair<const char *, QByteArray>> names = {
            {"Latin-1", "Lat\xeen"}, {"private use", "\xee\xbe\x80 Priv \xee\xbf\xbf"}, {"UTF-8", "Caf\xc3\xa9"}};
        for (const auto &[label, name] : names) {
            for (const QString entry : {"Add Location", "Choose New Location", "stored URL"})
                QTest::addRow("%s, %s", label, qPrintable(entry)) << name << entry;
        }
    }
    void foldersFromOutsideReachTheFolderOnDisk()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, entry);
        ScriptedPrompts prompts;
        f->environment.prompts = &prompts;
        QVERIFY(f->makeTracks({"Picked/a.flac"}));
        const QByteArray bytes = raw(name);
        const QString listed = FileNames::decode(bytes);
        // What a file dialog or a drop hands over: Qt's own decoding.
        const QUrl given = QUrl::fromLocalFile(QFile::decodeName(bytes));
        AppState &state = f->state();
        settle();
        if (entry == "Add Location") {
            QVERIFY(renameRaw(raw("Picked"), bytes));
            prompts.folders = {given};
            state.openFolderPicker();
        } else if (entry == "Choose New Location") {
            state.openDirectory(QUrl::fromLocalFile(f->libraryPath("Picked")));
            settle();
            QVERIFY(renameRaw(raw("Picked"), bytes));
            prompts.folders = {given};
            prompts.confirmations = {true};
            state.relocateFolder(QUrl::fromLocalFile(f->libraryPath("Picked")));
            QTRY_VERIFY_WITH_TIMEOUT(!state.isRelocating(), wait);
        } else {
            // Another program's URL: the name's bytes percent-encoded.
            QVERIFY(renameRaw(raw("Picked"), bytes));
            const QString text = QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
            state.openDirectory(Paths::url(text));
        }
        QTRY_VERIFY_WITH_TIMEOUT(state.libraryFolders().contains(Paths::fileURL(listed)), wait);
        QCOMPARE(state.libraryFolders().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(state.folderTracks().value(listed).size(), 1, wait);
        QCOMPARE(FileNames::encode(state.folderTracks().value(listed).constFirst().id()), bytes + "/a.flac");
        QVERIFY2(!state.playbackErrorMessage(), qPrintable(state.playbackErrorMessage().value_or(QString())));
        settle();
        f->destroyState();
        QVERIFY(renameRaw(bytes, raw("Picked")));
    }

    void aMissingFileIsNamedAsShown()
    {
        AppState &state = f->state();
        settle();
        const QString gone = FileNames::decode(raw(album + "/gone \xe9.flac"));
        state.play(Track(Track::Fields{.url = QUrl::fromLocalFile(gone), .format = QStringLiteral("flac")}));
        // The file is looked for away from this thread.
        QTRY_COMPARE_WITH_TIMEOUT(state.playbackErrorMessage().value_or(QString()),
                                  QStringLiteral("File not found: gone \uFFFD.flac"), wait);
    }
};

QTEST_MAIN(AppStateByteNamesTest)
#include "tst_appstate_bytenames.moc"
