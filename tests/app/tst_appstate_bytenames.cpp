// File names that are not UTF-8 (old archives): the player lists them, plays
// them, keeps them as favourites and comes back to them at the next launch,
// always reaching the very file the kernel listed.

#include "AppStateTestSupport.h"

#include "audio/engine/AudioEngineManager.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"
#include "services/tags/TagService.h"

#include <QFile>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

namespace {
// Upper bound in milliseconds for the QTRY_ macros. They run the event loop and return as soon as
// their condition holds, so a passing test does not spend the 20 seconds.
constexpr int wait = 20000;

// The names in a folder, sorted.
QList<QByteArray> entries(const QByteArray &folder)
{
    QList<QByteArray> names;
    // A folder that cannot be opened gives an empty list, which a comparison then reports as a
    // mismatch.
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Leaves out "." and "..", and with them any other name that starts with a dot.
            if (entry->d_name[0] != '.')
                names.append(entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir gives the names in no set order. QByteArray compares raw bytes, so the result does
    // not depend on the locale.
    std::sort(names.begin(), names.end());
    return names;
}

// Goes through the C function because it takes the bytes as they are; a QString passed through
// Qt's own file name conversion could not carry a lone 0xFC or 0xE9. Returns false if the kernel
// refuses the rename.
bool renameRaw(const QByteArray &from, const QByteArray &to)
{
    return std::rename(from.constData(), to.constData()) == 0;
}

// Removes a tree whose names Qt cannot spell.
void removeRaw(const QByteArray &path)
{
    ::nftw(
        path.constData(),
        [](const char *entry, const struct stat *, int, FTW *) { return std::remove(entry) == 0 ? 0 : -1; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The file URL text another program writes: the bytes percent-encoded.
QUrl urlOf(const QByteArray &path)
{
    // The "/" argument keeps the separators unescaped, while a byte such as 0xFC becomes "%FC".
    // The encoded text is plain ASCII, so fromLatin1 loses nothing.
    return Paths::url(QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")));
}
} // namespace

// Drives a whole application state over files whose names are raw bytes. Qt Test calls init before
// and cleanup after each test row, so every row starts with its own fixture and library. Names are
// built as bytes with raw(), turned into the state's ids with FileNames::decode, and turned back
// with FileNames::encode to prove that no byte changed on the way. Calling f->destroyState() and
// then f->state() again stands for quitting and launching anew over the same stored files.
class AppStateByteNamesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Relative to the library folder and including the parent "Music/". It is set in init and
    // stays the same for the test, so raw(album) is the folder's full path.
    QByteArray album; // the folder's name on disk

    // Waits for the relocation check first and then for the folder listings. A wait that times out
    // fails the test but by default leaves only this helper, so the caller's next line still runs.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!f->probe().relocationRunning(), wait);
        QTRY_VERIFY_WITH_TIMEOUT(f->state().loadingFolderIDs().isEmpty(), wait);
    }
    // Only the library path goes through Qt's encoding; the relative part is appended byte for
    // byte, so it may hold bytes that are not UTF-8.
    QByteArray raw(const QByteArray &relative) const { return QFile::encodeName(f->libraryPath()) + '/' + relative; }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY(f->isValid());
        // A Latin-1 folder holding a Latin-1 file and a UTF-8 one.
        QVERIFY(f->makeTracks({"Music/Album/a.flac", "Music/Album/b.flac"}, 2.0));
        // In Latin-1 0xFC is a u with diaeresis; in UTF-8 that byte is never valid.
        album = "Music/Alb\xfcm";
        // The file is renamed before its folder, since its path here still goes through
        // "Music/Album". The tracks are made under plain names and only then get the raw ones.
        QVERIFY(renameRaw(raw("Music/Album/b.flac"), raw("Music/Album/b \xe9t\xe9.flac")));
        QVERIFY(renameRaw(raw("Music/Album"), raw(album)));
    }
    void cleanup()
    {
        // The state goes first, so that it is no longer at work on the files while they are
        // renamed and removed below.
        f->destroyState();
        // Only everyNameIsKeptByteForByte makes this tree. After the other tests the walk finds
        // nothing, and its result is ignored.
        removeRaw(raw("Names"));
        // Qt cannot name these to remove them with the temporary folder.
        renameRaw(raw(album), raw("Music/Album"));
        // Undoes init in the opposite order: the folder has its plain name again by now, so the
        // file is reached through "Music/Album".
        renameRaw(raw("Music/Album/b \xe9t\xe9.flac"), raw("Music/Album/b.flac"));
        f.reset();
    }

    // Two launches over one library. The first lists, plays and favours the Latin-1 file and
    // stores the player state; the second must come back to the same file, position, queue and
    // folder.
    void listedPlayedKeptAndRestored()
    {
        // This decoding can be undone, unlike the one for display: encoding the id gives back the
        // exact bytes, 0xFC included. The same text is the key under which the state holds the
        // folder.
        const QString folderID = FileNames::decode(raw(album));
        {
            AppState &state = f->state();
            state.openDirectory(QUrl::fromLocalFile(f->libraryPath("Music")));
            settle();
            QCOMPARE(state.folderChildren().value(f->libraryPath("Music")).size(), 1);
            const FolderItem shown = state.folderChildren().value(f->libraryPath("Music")).constFirst();
            QCOMPARE(shown.id(), folderID);
            // Only the shown name is lossy: the byte 0xFC appears as U+FFFD, while the id compared
            // above still holds it.
            QCOMPARE(FileNames::display(shown.name()), QStringLiteral("Alb\uFFFDm"));

            const QList<Track> tracks = f->listedTracks(FileNames::decode(album));
            QCOMPARE(tracks.size(), 2);
            // Index 1 because "a.flac" sorts before the name that starts with "b".
            const Track &latin = tracks.at(1);
            QCOMPARE(FileNames::encode(latin.id()), raw(album + "/b \xe9t\xe9.flac"));
            state.play(latin);
            QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
            QCOMPARE(state.audioEngine()->currentTrack()->id(), latin.id());
            // Playback has to get clear of zero, so that the restored position checked after the
            // second launch differs from a fresh start.
            QVERIFY(f->playUntil([&] { return state.audioEngine()->currentTime() >= 0.5; }));
            QVERIFY2(!state.playbackErrorMessage(), qPrintable(state.playbackErrorMessage().value_or(QString())));
            // The track was made 2.0 long; the bound of 1.9 leaves room for rounding in the
            // reported duration.
            QVERIFY(state.audioEngine()->duration() > 1.9);

            state.toggleFavorite(latin);
            QTRY_VERIFY_WITH_TIMEOUT(state.favoriteTrackPaths().contains(latin.id()), wait);
            // Pausing before the player state is stored keeps the position from running on.
            state.audioEngine()->pause();
            f->probe().persistPlayerState();
            settle();
            // Ends the first launch. The reference above is dead from here on, and the closing
            // brace puts it out of reach.
            f->destroyState();
        }
        // Another reader of the stored playlists finds the same file.
        PlaylistManager stored(f->environment.playlistsURL);
        // This manager is built only after the state is gone, so what it knows comes from the
        // stored file and not from memory shared with the state.
        QCOMPARE(stored.favoriteTrackPaths().size(), 1);
        QCOMPARE(FileNames::encode(*stored.favoriteTrackPaths().cbegin()), raw(album + "/b \xe9t\xe9.flac"));

        AppState &state = f->state();
        QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
        QCOMPARE(FileNames::encode(state.audioEngine()->currentTrack()->id()), raw(album + "/b \xe9t\xe9.flac"));
        QVERIFY(state.audioEngine()->currentTime() >= 0.5);
        // The queue is awaited separately from the track. It must hold both files of the folder,
        // not only the one that was playing.
        QTRY_COMPARE_WITH_TIMEOUT(state.playingQueue().size(), 2, wait);
        QCOMPARE(state.selectedFolder()->id(), folderID);
        settle();
    }

    // Tags go into the very file, never into a new one beside it.
    void tagsAreWrittenIntoTheFileItself()
    {
        const QList<Track> tracks = f->listedTracks(FileNames::decode(album));
        QCOMPARE(tracks.size(), 2);
        // The edit starts from the tags read off the disk and changes the title alone.
        Track edited = AppStateFixture::readTrack(tracks.at(1).id());
        edited.title = QStringLiteral("\u00c9t\u00e9");
        QFuture<void> writing = TagService::shared().writeMetadata(edited);
        // Polling makes a write that hangs fail at the time limit. The waitForFinished call that
        // follows returns at once and rethrows any exception the writer left in the future.
        QTRY_VERIFY_WITH_TIMEOUT(writing.isFinished(), wait);
        QVERIFY_THROWS_NO_EXCEPTION(writing.waitForFinished());
        QCOMPARE(AppStateFixture::readTrack(tracks.at(1).id()).title, edited.title);
        // Exactly two entries, with the old bytes: a write through a lossy name would have left a
        // third file here.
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
        // In the first name 0xEE opens a three-byte UTF-8 sequence but "n" cannot continue it, so
        // the name is not UTF-8. The second is valid UTF-8 for U+EF80 and U+EFFF, the two ends of
        // the range named above.
        const QList<std::pair<const char *, QByteArray>> names = {{"Latin-1", "Lat\xeen"},
                                                                  {"private use", "\xee\xbe\x80 Priv \xee\xbf\xbf"},
                                                                  {"UTF-8", "Caf\xc3\xa9"},
                                                                  // Qt drops a leading U+FEFF when it decodes a name.
                                                                  {"U+FEFF leading", "\xef\xbb\xbfPicked"},
                                                                  {"U+FEFF leading, Latin-1", "\xef\xbb\xbfLat\xeen"}};
        // Five names times three entries give fifteen rows, each with its own fixture.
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
        // The environment keeps the address of this local object, and it is set before the first
        // call to f->state(). The state is destroyed again before the function reaches its end.
        f->environment.prompts = &prompts;
        QVERIFY(f->makeTracks({"Picked/a.flac"}));
        const QByteArray bytes = raw(name);
        // The listing's own name for the folder, which can differ from Qt's. For the Latin-1 name
        // Qt's decoding holds U+FFFD, from which the byte 0xEE cannot be recovered.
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
            // The folder joins the library under its plain name first, so that the rename below
            // leaves an entry whose folder is gone and relocateFolder has something to repair.
            state.openDirectory(QUrl::fromLocalFile(f->libraryPath("Picked")));
            settle();
            QVERIFY(renameRaw(raw("Picked"), bytes));
            prompts.folders = {given};
            // One scripted yes for the confirmation that relocating asks for.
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
        // One entry only: neither a second one under the lossy spelling nor the old "Picked" may
        // remain.
        QCOMPARE(state.libraryFolders().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(state.folderTracks().value(listed).size(), 1, wait);
        QCOMPARE(FileNames::encode(state.folderTracks().value(listed).constFirst().id()), bytes + "/a.flac");
        QVERIFY2(!state.playbackErrorMessage(), qPrintable(state.playbackErrorMessage().value_or(QString())));
        settle();
        f->destroyState();
        // Qt can remove the plain name together with the temporary folder. The shared cleanup does
        // not know the name used in this row.
        QVERIFY(renameRaw(bytes, raw("Picked")));
    }

    // Whatever bytes a name holds, the very file is listed, read, played,
    // stepped to, kept in every store, followed when its folder moves, and
    // found again after a restart. Each name comes with the names a lossy
    // conversion would turn it into, made beside it as other files.
    void everyNameIsKeptByteForByte_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<QByteArray>>("others"); // paths below the folders' parent
        const QByteArray bom("\xef\xbb\xbf");
        // Adds up to 255 bytes: 3 for U+FEFF, 123 two-byte characters making 246, and 6 for
        // "x.flac". That is the usual Linux limit for one name, so a conversion that adds a single
        // byte no longer fits.
        const QByteArray longName = bom + QByteArray(123 * 2, 'x').replace("xx", "\xc3\xa9") + "x.flac";
        Q_ASSERT(longName.size() == 255);
        QTest::newRow("U+FEFF leading") << QByteArray("Album") << bom + "01.flac" << QList<QByteArray>{};
        QTest::newRow("U+FEFF inside") << QByteArray("Album") << "0" + bom + "1.flac" << QList<QByteArray>{};
        // Dropping the leading U+FEFF would lead to "Album/01.flac", so that file exists too and a
        // mix-up would find a real file instead of failing.
        QTest::newRow("U+FEFF leading a folder")
            << bom + "Album" << QByteArray("01.flac") << QList<QByteArray>{"Album/01.flac"};
        QTest::newRow("only U+FEFF") << bom << bom + ".flac" << QList<QByteArray>{};
        // The literal is split after \xfe because a hex escape takes in every hex digit that
        // follows, and "01" would become part of it. The rows below split theirs for the same
        // reason.
        QTest::newRow("UTF-16 BOM bytes, not UTF-8") << QByteArray("Alb\xfcm")
                                                     << QByteArray("\xff\xfe"
                                                                   "01.flac")
                                                     << QList<QByteArray>{};
        QTest::newRow("control characters")
            << QByteArray("Al\tbum") << QByteArray("01\n\t\r\x01\x1b\x7f.flac") << QList<QByteArray>{};
        QTest::newRow("line and paragraph separators") << QByteArray("Al\xe2\x80\xa8"
                                                                     "bum")
                                                       << QByteArray("01\xe2\x80\xa9\xc2\x85"
                                                                     ".flac")
                                                       << QList<QByteArray>{};
        // U+FFFF in the folder; U+FFFE, U+FDD0 and U+10FFFF in the file. All are validly encoded,
        // though Unicode reserves them as noncharacters.
        QTest::newRow("noncharacters") << QByteArray("Al\xef\xbf\xbf"
                                                     "bum")
                                       << QByteArray("\xef\xbf\xbe"
                                                     "01\xef\xb7\x90\xf4\x8f\xbf\xbf.flac")
                                       << QList<QByteArray>{};
        QTest::newRow("white space at the ends")
            << QByteArray(" Album ") << QByteArray(" 01\xc2\xa0.flac") << QList<QByteArray>{};
        // "e" followed by U+0301 looks the same as the single character U+00E9. Normalising the
        // file or the folder name would land on one of the two other files; the next row does the
        // same the other way round.
        QTest::newRow("decomposed beside composed")
            << QByteArray("Cafe\xcc\x81") << QByteArray("e\xcc\x81.flac")
            << QList<QByteArray>{"Cafe\xcc\x81/\xc3\xa9.flac", "Caf\xc3\xa9/e\xcc\x81.flac"};
        QTest::newRow("composed beside decomposed")
            << QByteArray("Caf\xc3\xa9") << QByteArray("\xc3\xa9.flac")
            << QList<QByteArray>{"Caf\xc3\xa9/e\xcc\x81.flac", "Cafe\xcc\x81/\xc3\xa9.flac"};
        QTest::newRow("255 bytes") << bom + QByteArray(252, 'y') << longName << QList<QByteArray>{};
        // A folder name that starts with a dot counts as hidden: the parent's listing must leave
        // it out, yet opening it directly has to work.
        QTest::newRow("dots") << QByteArray("...") << QByteArray("a..flac") << QList<QByteArray>{};
    }
    // The first launch lists, plays and stores the file, other readers then check the stores on
    // disk, and the second launch restores the session and follows the folder as it is renamed.
    void everyNameIsKeptByteForByte()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, file);
        QFETCH(QList<QByteArray>, others);
        // Made under plain names, then given theirs: the file, a second
        // track of its folder to step from, and the look-alikes.
        QStringList plain{"Names/New/0.flac", "Names/New/1.flac"};
        for (qsizetype i = 0; i < others.size(); ++i)
            plain << QStringLiteral("Names/Other/%1.flac").arg(i);
        QVERIFY(f->makeTracks(plain, 1.0));
        QVERIFY(renameRaw(raw("Names/New/1.flac"), raw("Names/New/") + file));
        QVERIFY(renameRaw(raw("Names/New"), raw("Names/") + folder));
        // The look-alikes come after the folder has its final name. Made earlier, one that lies in
        // the same folder would already fill the target, and renaming "New" onto a folder that is
        // not empty fails.
        for (qsizetype i = 0; i < others.size(); ++i) {
            // The parent may exist already, in which case mkdir fails and its result is ignored;
            // the checked rename shows whether the folder is there.
            const QByteArray other = raw("Names/") + others.at(i);
            ::mkdir(other.left(other.lastIndexOf('/')).constData(), 0755);
            QVERIFY(renameRaw(raw("Names/Other/" + QByteArray::number(i) + ".flac"), other));
        }
        const QByteArray folderBytes = raw("Names/") + folder;
        const QByteArray fileBytes = folderBytes + '/' + file;
        const QString folderID = FileNames::decode(folderBytes);
        const QString id = FileNames::decode(fileBytes);
        const QString m3u = f->libraryPath(QStringLiteral("list.m3u"));
        QList<RelocationStore::Record> records;
        {
            AppState &state = f->state();
            settle();
            // Listed under its own bytes (unless hidden), its tags read from
            // the file itself.
            state.openDirectory(urlOf(raw("Names")));
            settle();
            const QList<FolderItem> children = state.folderChildren().value(f->libraryPath(QStringLiteral("Names")));
            // Both the id and the URL must lead back to the same bytes. The count is 1, or 0 for
            // the hidden "...".
            QCOMPARE(std::count_if(children.cbegin(), children.cend(),
                                   [&](const FolderItem &child) {
                                       return FileNames::encode(child.id()) == folderBytes &&
                                              FileNames::encode(Paths::path(child.url())) == folderBytes;
                                   }),
                     folder.startsWith('.') ? 0 : 1);
            state.openFolder(FolderItem(Paths::fileURL(folderID), true));
            // Counts the look-alikes in the same folder. In the decomposed row one of the two
            // qualifies, so 2 + 1 = 3 tracks are expected; where none does, it stays at 2.
            const qsizetype beside = std::count_if(others.cbegin(), others.cend(), [&](const QByteArray &other) {
                return other.startsWith(folder + '/');
            });
            QTRY_COMPARE_WITH_TIMEOUT(state.folderTracks().value(folderID).size(), 2 + beside, wait);
            const QList<Track> listed = state.folderTracks().value(folderID);
            const auto found =
                std::find_if(listed.cbegin(), listed.cend(), [&](const Track &t) { return t.id() == id; });
            QVERIFY(found != listed.cend());
            const qsizetype at = found - listed.cbegin();
            // Takes the track before, or the one after when the file comes first: at 1 gives 0, at
            // 0 gives 1. The folder holds at least two tracks, so the index is valid.
            const qsizetype neighbour = at > 0 ? at - 1 : at + 1;
            QCOMPARE(FileNames::encode(listed.at(at).id()), fileBytes);
            QCOMPARE(FileNames::encode(Paths::path(Paths::url(Paths::urlText(listed.at(at).url())))), fileBytes);
            // Polled because the tags may arrive after the listing. value(at) gives a default
            // track while the list is shorter, so polling cannot run off its end.
            QTRY_VERIFY_WITH_TIMEOUT(state.folderTracks().value(folderID).value(at).duration > 0.9, wait);
            QCOMPARE(state.folderTracks().value(folderID).value(at).title, QStringLiteral("Tagged"));

            // Stepped to from its neighbour, as Next and Previous do.
            state.play(listed.at(neighbour));
            QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
            // This is the fixture's own settle, not the helper of this class, and its result has
            // to be checked.
            QVERIFY(f->settle());
            if (neighbour < at)
                state.playNext();
            else
                state.playPrevious();
            QTRY_COMPARE_WITH_TIMEOUT(state.audioEngine()->currentTrack().value_or(Track()).id(), id, wait);
            QVERIFY(f->playUntil([&] { return state.audioEngine()->currentTime() >= 0.3; }));
            QVERIFY2(!state.playbackErrorMessage(), qPrintable(state.playbackErrorMessage().value_or(QString())));
            QVERIFY(state.audioEngine()->duration() > 0.9);

            // Into every store: favourites, a playlist, a mark, the records.
            state.toggleFavorite(listed.at(at));
            state.playlistManager()->createPlaylist(QStringLiteral("Names"), {listed.at(at)});
            state.toggleFolderMarked(FolderItem(Paths::fileURL(folderID), true));
            QTRY_VERIFY_WITH_TIMEOUT(state.favoriteTrackPaths().contains(id), wait);
            const Playlist playlist = state.playlistManager()->playlists().constLast();
            state.playlistManager()->exportToM3U(playlist, QUrl::fromLocalFile(m3u));
            // Fetches the records anew on every poll. It holds once the track has a record of its
            // own and the folder's record lists the file by its decoded name among its children.
            const auto recorded = [&] {
                const QList<RelocationStore::Record> now = f->probe().relocationStore().records();
                const auto record = std::find_if(now.cbegin(), now.cend(),
                                                 [&](const auto &r) { return r.path == folderID && r.children; });
                return std::any_of(now.cbegin(), now.cend(), [&](const auto &r) { return r.path == id; }) &&
                       record != now.cend() && record->children->contains(FileNames::decode(file));
            };
            QTRY_VERIFY_WITH_TIMEOUT(recorded(), wait);
            state.audioEngine()->pause();
            f->probe().persistPlayerState();
            settle();
            // Copied after settling and before the state goes, as the reference for what the store
            // must read back.
            records = f->probe().relocationStore().records();
            f->destroyState();
        }
        // Read back by other readers of the stores.
        {
            PlaylistManager stored(f->environment.playlistsURL);
            QCOMPARE(stored.favoriteTrackPaths(), QSet<QString>{id});
            QCOMPARE(stored.playlists().constLast().trackURLs.size(), 1);
            QCOMPARE(FileNames::encode(Paths::path(stored.playlists().constLast().trackURLs.constFirst())), fileBytes);
            Playlist imported;
            QVERIFY_THROWS_NO_EXCEPTION(imported = stored.importM3U(QUrl::fromLocalFile(m3u)));
            QCOMPARE(imported.trackURLs.size(), 1);
            QCOMPARE(FileNames::encode(Paths::path(imported.trackURLs.constFirst())), fileBytes);
            // The playlist just imported has to reach the disk before this manager goes, since the
            // next launch expects it under the name "list".
            stored.finishSaves();
        }
        const RelocationStore reloaded(f->environment.relocationURL);
        // Comparing the encoded forms checks every stored record in one step.
        QCOMPARE(RelocationStore::encode(reloaded.records()), RelocationStore::encode(records));

        // After a restart: the same file, mark and favourite.
        {
            AppState &state = f->state();
            QTRY_VERIFY_WITH_TIMEOUT(state.audioEngine()->currentTrack(), wait);
            QCOMPARE(FileNames::encode(state.audioEngine()->currentTrack()->id()), fileBytes);
            QVERIFY(state.audioEngine()->duration() > 0.9);
            QCOMPARE(state.markedFolderIDs(), QSet<QString>{folderID});
            QTRY_COMPARE_WITH_TIMEOUT(state.favoriteTrackPaths(), QSet<QString>{id}, wait);
            settle();

            // The folder moves: every entry follows to the file's new path.
            const QByteArray movedBytes = raw("Names/") + (folder.size() < 255 ? folder : folder.chopped(1)) + '2';
            // The new name is the old one plus "2". A 255-byte name first loses its last byte, so
            // that it stays at 255 and the rename is possible.
            QVERIFY(renameRaw(folderBytes, movedBytes));
            const QString movedID = FileNames::decode(movedBytes + '/' + file);
            // Favourites, the playlists (on a worker) and the mark all follow.
            const auto entries = [&] {
                QStringList paths;
                // An empty playlist gives an empty path through value(0), so a lost track shows up
                // as "Names:" in the comparison.
                for (const Playlist &playlist : state.playlistManager()->playlists())
                    paths << playlist.name + QLatin1Char(':') + Paths::path(playlist.trackURLs.value(0));
                return paths;
            };
            // In playlist order: the favourites made by the first toggle, then the created
            // playlist, then the imported one.
            const QStringList everywhere{"Favorites:" + movedID, "Names:" + movedID, "list:" + movedID};
            // A check that starts before the watch has seen the rename finds nothing.
            QTRY_COMPARE_WITH_TIMEOUT(
                [&] {
                    // Every poll starts another check, so one that came too early is made up for
                    // by a later one.
                    f->probe().checkRelocations();
                    return entries();
                }(),
                everywhere, wait);
            QTRY_COMPARE_WITH_TIMEOUT(state.favoriteTrackPaths(), QSet<QString>{movedID}, wait);
            settle();
            QCOMPARE(
                FileNames::encode(Paths::path(state.playlistManager()->playlists().constLast().trackURLs.value(0))),
                movedBytes + '/' + file);
            QCOMPARE(state.markedFolderIDs(), QSet<QString>{FileNames::decode(movedBytes)});
        }
    }

    void aMissingFileIsNamedAsShown()
    {
        AppState &state = f->state();
        settle();
        const QString gone = FileNames::decode(raw(album + "/gone \xe9.flac"));
        // The track is built by hand, because no listing would give one for a file that does not
        // exist.
        state.play(Track(Track::Fields{.url = QUrl::fromLocalFile(gone), .format = QStringLiteral("flac")}));
        // The file is looked for away from this thread.
        QTRY_COMPARE_WITH_TIMEOUT(state.playbackErrorMessage().value_or(QString()),
                                  QStringLiteral("File not found: gone \uFFFD.flac"), wait);
    }
};

// Supplies the main function that runs the private slots. The .moc file has to be included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(AppStateByteNamesTest)
#include "tst_appstate_bytenames.moc"
