/*
 * Tests a playlist manager and the JSON store it keeps, by running the real manager on files in
 * temporary folders. A typical test opens a manager through the shared fixture, makes a change,
 * waits for the save that runs on another thread, and then compares three views: the list in
 * memory, the file decoded again, and the signals counted by a spy. Tests that read the file
 * directly must wait for pending saves first, or they see an older state. Other tests call the
 * static encode, decode and relocate functions with no manager at all. The executable has a second
 * role: started with a special argument it acts as a rival process writing to the same store,
 * which the concurrency test uses.
 */
#include "services/playlists/PlaylistManager.h"

#include "Fixtures.h"
#include "files/TestFiles.h"
#include "platform/files/FileError.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The format is mp3 whatever the path ends in, and the file need not exist. The fields not named
// here keep their defaults.
Track trackAt(const QString &path)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path), .format = QStringLiteral("mp3")});
}

// Order and repeats are kept, so the result can be compared directly with a playlist's trackURLs.
QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> list;
    for (const QString &p : paths)
        list.append(QUrl::fromLocalFile(p));
    return list;
}

// A manager on a file in a private folder, with a spy on its one property.
struct Fixture
{
    // Declared first because path is built from it. Members are destroyed in reverse order, so the
    // spy and the manager are gone before the folder is removed from the disk.
    QTemporaryDir dir;
    // The subfolder does not exist when the fixture is made. newManagerOnMissingFile relies on
    // this to see that opening a manager creates it.
    QString path = dir.path() + QStringLiteral("/Orvantis/playlists.json");
    std::unique_ptr<PlaylistManager> manager;
    std::unique_ptr<QSignalSpy> spy;

    // The spy is attached once the constructor has returned, so it does not count signals emitted
    // while the file is being loaded.
    void open()
    {
        manager = std::make_unique<PlaylistManager>(QUrl::fromLocalFile(path));
        spy = std::make_unique<QSignalSpy>(manager.get(), &PlaylistManager::playlistsChanged);
    }
    // Forgets the file, so what the next operation writes can be seen.
    void forgetFile()
    {
        // A save still under way could put the file back after its removal, so pending saves are
        // finished first.
        manager->finishSaves();
        QFile::remove(path);
    }
    // Saves are made off the thread: these wait for them first.
    bool written() const
    {
        // The manager is null until open() or openInBackground() has run, and the file can be
        // examined even then.
        if (manager)
            manager->finishSaves();
        return QFileInfo::exists(path);
    }
    // A missing or refused file gives an empty list, the same as a store holding "[]". A test that
    // must tell these apart has to check written() or decode the file itself.
    QList<Playlist> onDisk() const
    {
        if (manager)
            manager->finishSaves();
        return PlaylistManager::decode(TestFiles::read(path)).value_or(QList<Playlist>{});
    }
};

// An entry of a long generated playlist.
QUrl longEntry(int i)
{
    // One arg() call replaces both markers, so 7 gives /Music/Album 7/7.flac. Different numbers
    // thus give different URLs.
    return QUrl::fromLocalFile(QStringLiteral("/Music/Album %1/%1.flac").arg(i));
}

// A file holding the playlist, read by a manager as the window's is.
bool openInBackground(Fixture &f, const Playlist &playlist)
{
    // This helper bypasses Fixture::open(), so the folder that a manager would create has to be
    // made here.
    if (!QDir().mkpath(QFileInfo(f.path).absolutePath()) ||
        !TestFiles::write(f.path, PlaylistManager::encode({playlist})))
        return false;
    // Only the manager is set: the fixture's spy stays null, and a test that starts this way must
    // not use it.
    f.manager =
        std::make_unique<PlaylistManager>(QUrl::fromLocalFile(f.path), nullptr, PlaylistManager::Loading::InBackground);
    // The wait counts signals that arrive while it runs the event loop. The spy is therefore
    // connected right after construction, before control can go back to the loop.
    QSignalSpy loaded(f.manager.get(), &PlaylistManager::loaded);
    return loaded.wait(60000);
}

// Messages of the playlists' log while it lives.
class PlaylistLog
{
public:
    // The handler is installed before s_lines is set. A message that comes in between finds a null
    // pointer and is dropped. As s_lines is shared by the class, only one instance may live at a
    // time.
    PlaylistLog() : m_previous(qInstallMessageHandler(record)) { s_lines = &m_lines; }
    ~PlaylistLog()
    {
        // Cleared before the old handler returns, so that a message arriving in between is not
        // appended to a list about to be destroyed.
        s_lines = nullptr;
        qInstallMessageHandler(m_previous);
    }
    const QStringList &lines() const { return m_lines; }

private:
    // Static because Qt takes a plain function as its message handler. Messages of other
    // categories are dropped, not passed to the previous handler, as long as an instance lives.
    static void record(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines && QLatin1String(context.category) == QLatin1String("orvantis.playlists"))
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
    QStringList m_lines;
};

} // namespace

// QTest runs the private slots as tests. A slot whose name ends in _data is not a test itself: it
// fills the table for the slot of the same name, which then runs once per row and reads its
// columns with QFETCH. The class has no data members, so a test takes nothing over from the one
// before it.
class PlaylistsTest : public QObject
{
    Q_OBJECT
private:
    // A playlist of that one entry, as the file would hold it, decoded.
    static std::optional<QList<Playlist>> decodedEntry(const QString &entry)
    {
        // The entry is pasted into the JSON as it is, so it must not hold a quotation mark, a
        // backslash or a control character. A refused text gives nullopt, which callers check
        // before they look at the URL.
        return PlaylistManager::decode(
            "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"A\",\"trackURLs\":[\"" + entry.toUtf8() +
            "\"]}]");
    }

private Q_SLOTS:
    // Pins the exact form of the store, since files already written must stay readable: one line
    // of JSON, upper-case ids without braces, and percent-encoded URLs.
    void fileFormat()
    {
        const Playlist p(QUuid(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")), QStringLiteral("Mix \"1\""),
                         urls({QStringLiteral("/Music/My Song.mp3"), QStringLiteral("/Music/Caf\u00e9 #1.flac")}));
        const QByteArray json = PlaylistManager::encode({p});
        QVERIFY(!json.contains('\n'));
        const QJsonObject o = QJsonDocument::fromJson(json).array().at(0).toObject();
        // QJsonObject returns its keys sorted, so this shows which members exist, not their order
        // in the file. The byte comparison at the end of the test covers the order.
        QCOMPARE(o.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("trackURLs")}));
        QCOMPARE(o.value(QStringLiteral("id")).toString(), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
        QCOMPARE(o.value(QStringLiteral("trackURLs")).toArray().at(0).toString(),
                 QStringLiteral("file:///Music/My%20Song.mp3"));
        // The é becomes its two UTF-8 bytes, %C3%A9, and the # becomes %23, because a plain #
        // would begin the URL's fragment and cut the path short.
        QCOMPARE(o.value(QStringLiteral("trackURLs")).toArray().at(1).toString(),
                 QStringLiteral("file:///Music/Caf%C3%A9%20%231.flac"));
        QCOMPARE(PlaylistManager::decode(json), std::optional<QList<Playlist>>(QList<Playlist>{p}));
        QCOMPARE(PlaylistManager::encode({}), QByteArray("[]"));
        // Control characters in a name are written escaped and read back.
        QString controls;
        // Covers all 32 characters from U+0000 to U+001F, which JSON does not allow unescaped
        // inside a string.
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        const Playlist odd(QUuid::createUuid(), controls, {});
        QCOMPARE(PlaylistManager::decode(PlaylistManager::encode({odd})),
                 std::optional<QList<Playlist>>(QList<Playlist>{odd}));
        // The text is what a document of the same objects writes.
        QJsonArray documents;
        // Builds the expected document by hand with Qt's JSON classes, so the comparison does not
        // lean on encode() itself. QUuid writes lower-case hex digits, hence the toUpper().
        for (const Playlist &each : {p, odd}) {
            QJsonArray texts;
            for (const QUrl &url : each.trackURLs)
                texts.append(url.toString(QUrl::FullyEncoded));
            documents.append(QJsonObject{{QStringLiteral("id"), each.id().toString(QUuid::WithoutBraces).toUpper()},
                                         {QStringLiteral("name"), each.name},
                                         {QStringLiteral("trackURLs"), texts}});
        }
        // A byte-for-byte comparison. Qt writes object members in sorted order, so encode() has to
        // write id, name and trackURLs in that order and escape names just as Qt does.
        QCOMPARE(PlaylistManager::encode({p, odd}), QJsonDocument(documents).toJson(QJsonDocument::Compact));
    }

    // File names that are not UTF-8: the store holds a file URL of the
    // name's own bytes, every reader gets back the URL the listing made, and
    // the M3U export writes the bytes themselves.
    void namesThatAreNotUTF8KeepTheirBytes()
    {
        // The byte E9 is é in Latin-1 but is not valid UTF-8 in these places, so the name cannot
        // pass through an ordinary UTF-8 conversion unharmed.
        const QByteArray name = "/Music/Caf\xe9/01 \xe9t\xe9 #1.mp3";
        const QUrl listed = QUrl::fromLocalFile(FileNames::decode(name));
        const QUrl plain = QUrl::fromLocalFile(QStringLiteral("/Music/Caf\u00e9.mp3"));
        Fixture f;
        f.open();
        f.manager->createPlaylist(QStringLiteral("Old"), {Track(Track::Fields{.url = listed, .format = "mp3"}),
                                                          Track(Track::Fields{.url = plain, .format = "mp3"})});
        // The file is read directly below and by a second manager, so the save has to be complete
        // here.
        f.manager->finishSaves();
        const QJsonArray stored = QJsonDocument::fromJson(TestFiles::read(f.path)).array();
        // The stray byte is stored as %E9, one escape for one byte, while the name that is proper
        // UTF-8 gets the two escapes %C3%A9. The two spellings must not be merged, since they name
        // different files.
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("trackURLs")).toArray(),
                 (QJsonArray{QStringLiteral("file:///Music/Caf%E9/01%20%E9t%E9%20%231.mp3"),
                             QStringLiteral("file:///Music/Caf%C3%A9.mp3")}));

        PlaylistManager reader(QUrl::fromLocalFile(f.path));
        QCOMPARE(reader.playlists(), f.manager->playlists());
        QCOMPARE(reader.playlists().at(0).trackURLs, (QList<QUrl>{listed, plain}));
        QVERIFY(reader.playlists().at(0).contains(listed));
        // Removes by a URL made from the listing, not one taken from the reader, so it works only
        // if both have the same text. The other manager's list still holds both entries, and the
        // export below needs them.
        reader.removeTrack(Track(Track::Fields{.url = listed, .format = "mp3"}), reader.playlists().at(0));
        QCOMPARE(reader.playlists().at(0).trackURLs, QList<QUrl>{plain});

        const QString out = f.dir.path() + QStringLiteral("/list.m3u");
        f.manager->exportToM3U(f.manager->playlists().at(0), QUrl::fromLocalFile(out));
        // A line of the file is UTF-8: the name goes as its file URL, each byte percent-encoded.
        QCOMPARE(TestFiles::read(out),
                 "#EXTM3U\nfile:///Music/Caf%E9/01%20%E9t%E9%20%231.mp3\n/Music/Caf\xc3\xa9.mp3\n");
        // The list mixes both kinds of line, a file URL and a plain path, and both must lead back
        // to the URLs they came from.
        QCOMPARE(f.manager->importM3U(QUrl::fromLocalFile(out)).trackURLs, (QList<QUrl>{listed, plain}));
    }

    void fileURLsOfOtherToolsReadAsTheirBytes_data()
    {
        QTest::addColumn<QString>("entry");
        // The expected path is given as raw bytes, since some of the rows cannot be written as
        // UTF-8 text.
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("Latin-1 byte") << QStringLiteral("file:///M/Caf%E9.mp3") << QByteArray("/M/Caf\xe9.mp3");
        QTest::newRow("lower-case escape") << QStringLiteral("file:///M/Caf%e9.mp3") << QByteArray("/M/Caf\xe9.mp3");
        QTest::newRow("UTF-8") << QStringLiteral("file:///M/Caf%C3%A9.mp3") << QByteArray("/M/Caf\xc3\xa9.mp3");
        // The escapes spell U+EF80. Its three bytes have to come back as they are, although
        // characters like it also serve to represent stray bytes.
        QTest::newRow("UTF-8 of a private-use character")
            << QStringLiteral("file:///M/%EE%BE%80.mp3") << QByteArray("/M/\xee\xbe\x80.mp3");
    }

    void fileURLsOfOtherToolsReadAsTheirBytes()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, path);
        const auto decoded = decodedEntry(entry);
        QVERIFY(decoded);
        const QUrl url = decoded->at(0).trackURLs.at(0);
        // Turning the path back into bytes makes the check independent of how stray bytes are
        // represented inside a QString.
        QCOMPARE(FileNames::encode(Paths::path(url)), path);
        QCOMPARE(url, QUrl::fromLocalFile(FileNames::decode(path)));
        // Written again as a URL of the same bytes.
        const QJsonArray again = QJsonDocument::fromJson(PlaylistManager::encode(*decoded)).array();
        const QString text = again.at(0).toObject().value(QStringLiteral("trackURLs")).toArray().at(0).toString();
        // Compared after percent-decoding because the case of the escapes may change: an entry
        // with %e9 may be written again with %E9 and still name the same bytes.
        QCOMPARE(QByteArray::fromPercentEncoding(text.toLatin1()), "file://" + path);
    }

    // An entry is the URL the parser makes of its text, whichever way the
    // decoding takes to it.
    void entriesReadAsTheParserReadsThem_data()
    {
        QTest::addColumn<QString>("entry");
        // The texts mix plain names with cases where a quick path through decoding could go wrong:
        // escaped separators and percent signs, a query, a fragment, a host, a doubled slash, a
        // NUL, a byte order mark, and other schemes. They are pure ASCII, so fromLatin1 loses
        // nothing, and each text also names its row.
        for (const char *text :
             {"file:///M/a%20b.mp3", "file:///M/a%25b.mp3", "file:///M/a%2Fb.mp3", "file:///M/Caf%C3%A9.mp3",
              "file:///M/Caf%c3%a9.mp3", "file:///M/%FF.mp3", "file:///M/a;b@c+d&e=f$g!h'i(j)k*l,m~n.mp3",
              "file:///M/%5Ba%5D%7Bb%7D.mp3", "file:///M/a[b].mp3", "file:///M/a?b.mp3", "file:///M/a#b",
              "file://host/M/a.mp3", "file:////M/a.mp3", "file:///M/a%00b.mp3", "file:///M/%E2%80%A8.mp3",
              "file:///M/%EF%BB%BFa.mp3", "file:///", "file:/M/a.mp3", "http://h/a.mp3"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void entriesReadAsTheParserReadsThem()
    {
        QFETCH(QString, entry);
        const auto decoded = decodedEntry(entry);
        QVERIFY(decoded);
        const QUrl url = decoded->at(0).trackURLs.at(0);
        // The reference takes the long way: a strict parse, the fully encoded text, and then the
        // project's own conversion. Equality, encoded text and path are compared separately, so a
        // difference in any one of them fails the row.
        const QUrl parsed = Paths::url(QUrl(entry, QUrl::StrictMode).toString(QUrl::FullyEncoded));
        QCOMPARE(url, parsed);
        QCOMPARE(url.toString(QUrl::FullyEncoded), parsed.toString(QUrl::FullyEncoded));
        QCOMPARE(Paths::path(url), Paths::path(parsed));
    }

    void decodingIsAllOrNothing_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The number of playlists decoded, or -1 when decode() refuses the whole text. A single
        // bad playlist must give -1, not the good ones alone: a shortened list would lose the rest
        // at the next save.
        QTest::addColumn<int>("count");
        // A valid playlist that differs from what encode() writes: a lower-case id, slashes
        // escaped as \/, and an unknown member. All three are accepted.
        const QByteArray ok = "{\"id\":\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\"name\":\"A\",\"trackURLs\":[\"file:"
                              "\\/\\/\\/a.mp3\"],\"x\":1}";
        QTest::newRow("lower-case id, escaped slashes, extra member") << "[" + ok + "]" << 1;
        QTest::newRow("one without trackURLs")
            << "[" + ok + ",{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"B\"}]" << -1;
        QTest::newRow("one without name")
            << "[" + ok + ",{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"trackURLs\":[]}]" << -1;
        QTest::newRow("a URL that is no text")
            << QByteArray("[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"B\",\"trackURLs\":[1]}]") << -1;
        QTest::newRow("not an array") << ok << -1;
        QTest::newRow("empty file") << QByteArray() << -1;
        // JSON allows control characters in strings only escaped.
        const QByteArray named = "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"trackURLs\":[],\"name\":";
        // The character is added as a single byte, and a QByteArray carries its length, so the
        // first row really holds a NUL and does not end there. A value of 9 names its row "raw
        // U+0009 in a name".
        for (int c = 0; c < 0x20; ++c)
            QTest::addRow("raw U+%04X in a name", c) << named + "\"A" + char(c) + "B\"}]" << -1;
        QTest::newRow("raw tab in a URL")
            << QByteArray(
                   "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"B\",\"trackURLs\":[\"file:///a\tb."
                   "mp3\"]}]")
            << -1;
        // The same kinds of character that are refused raw are accepted once escaped, so the rule
        // concerns the spelling and not the character.
        QTest::newRow("escaped control characters") << named + "\"\\u0000\\t\\n\\u001f\\\\\\\"\"}]" << 1;
        QTest::newRow("white space between values") << "[\t\r\n " + ok + "\r\n]\n" << 1;
    }

    void decodingIsAllOrNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        const auto decoded = PlaylistManager::decode(json);
        // Folds both outcomes into one number, so that an empty optional and an empty list stay
        // distinct: -1 against 0.
        QCOMPARE(decoded ? int(decoded->size()) : -1, count);
    }

    // An entry written by hand or another tool: what a load and a save give
    // reads back as the same URL, with nothing of it lost.
    void entriesReadBackAsSaved_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("encoded #") << QStringLiteral("file:///Music/a%23b.mp3")
                                   << QStringLiteral("file:///Music/a%23b.mp3") << QString();
        QTest::newRow("one fragment") << QStringLiteral("file:///Music/a#b") << QStringLiteral("file:///Music/a#b")
                                      << QStringLiteral("b");
        // The first # begins the fragment and later ones belong to it. They are written as %23, so
        // a#b#c.flac is saved as a#b%23c.flac, and the fragment still reads b#c.flac.
        QTest::newRow("# in a file URL's fragment")
            << QStringLiteral("file:///Music/a#b#c.flac") << QStringLiteral("file:///Music/a#b%23c.flac")
            << QStringLiteral("b#c.flac");
        // A slash stands before the colon, so this text has no scheme and is a relative reference.
        // Of its three # signs the first separates the fragment and the other two become %23.
        QTest::newRow("# in a relative URL's fragment")
            << QStringLiteral("fhle/://Music/a%20b.f###lac") << QStringLiteral("fhle/://Music/a%20b.f#%23%23lac")
            << QStringLiteral("##lac");
    }

    void entriesReadBackAsSaved()
    {
        QFETCH(QString, entry);
        QFETCH(QString, saved);
        QFETCH(QString, fragment);
        Fixture f;
        QJsonObject o;
        o.insert(QStringLiteral("id"), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
        o.insert(QStringLiteral("name"), QStringLiteral("Mine"));
        o.insert(QStringLiteral("trackURLs"), QJsonArray{entry});
        QVERIFY(TestFiles::write(f.path, QJsonDocument(QJsonArray{o}).toJson()));
        f.open();
        QCOMPARE(f.manager->playlists().size(), 1);
        // Loading alone does not rewrite the file. This unrelated change makes the manager save,
        // which writes the loaded entry again in its own form.
        f.manager->createPlaylist(QStringLiteral("Another"), {});
        f.manager->finishSaves();
        const QJsonArray written = QJsonDocument::fromJson(TestFiles::read(f.path)).array();
        QCOMPARE(written.at(0).toObject().value(QStringLiteral("trackURLs")).toArray(), QJsonArray{saved});
        QCOMPARE(f.onDisk(), f.manager->playlists());
        // Fully decoded, so that a %23 in the saved text counts as the # it stands for.
        QCOMPARE(f.onDisk().at(0).trackURLs.at(0).fragment(QUrl::FullyDecoded), fragment);
    }

    void newManagerOnMissingFile()
    {
        Fixture f;
        f.open();
        QVERIFY(f.manager->playlists().isEmpty());
        // Opening creates the folder but not the file. The file appears with the first change.
        QVERIFY(QFileInfo(f.dir.path() + QStringLiteral("/Orvantis")).isDir());
        QVERIFY(!f.written());
        f.manager->createPlaylist(QStringLiteral("First"), {});
        QCOMPARE(f.onDisk(), f.manager->playlists());

        PlaylistManager reloaded(QUrl::fromLocalFile(f.path));
        QCOMPARE(reloaded.playlists(), f.manager->playlists());
    }

    void corruptStoreSurvivesASave()
    {
        Fixture f;
        // Well-formed JSON, but the playlist has no trackURLs, so decode() refuses it.
        const QByteArray damaged = "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"name\":\"Mine\"}]";
        QVERIFY(TestFiles::write(f.path, damaged));
        f.open();
        QVERIFY(f.manager->playlists().isEmpty());
        // Opening an unreadable store starts with an empty list and must leave the file as it is.
        // It is moved aside only when something new has to be saved.
        QCOMPARE(TestFiles::read(f.path), damaged);
        f.manager->createPlaylist(QStringLiteral("New"), {});
        f.manager->finishSaves();
        // The part of the name after the dash varies, hence the pattern. Exactly one such file may
        // exist after one save.
        const QStringList aside =
            QDir(QFileInfo(f.path).absolutePath()).entryList({QStringLiteral("playlists.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestFiles::read(QFileInfo(f.path).absolutePath() + QLatin1Char('/') + aside[0]), damaged);
        // The new store holds just the playlist made here, as nothing could be recovered from the
        // damaged text.
        QCOMPARE(f.onDisk().size(), 1);
    }

    // Two managers on one file, as the player and its self-test keep it:
    // each save takes in what the other wrote, so none is lost.
    void anotherManagersChangesAreKept()
    {
        Fixture f;
        f.open();
        f.manager->createPlaylist(QStringLiteral("Mine"), {});
        f.manager->finishSaves();
        // Created after the first save, so it knows "Mine" without tracks. The track added next is
        // unknown to it, and its own save must still leave that track in the file.
        PlaylistManager other(QUrl::fromLocalFile(f.path));
        f.manager->addTrack(trackAt(QStringLiteral("/Music/a.mp3")), f.manager->playlists().at(0));
        f.manager->finishSaves();
        other.createPlaylist(QStringLiteral("Test Batch"), {trackAt(QStringLiteral("/Music/b.mp3"))});
        other.finishSaves();

        // Taken before the change so that the notifications caused from here on can be told apart
        // from earlier ones.
        const int heard = f.spy->count();
        f.manager->addTrack(trackAt(QStringLiteral("/Music/c.mp3")), f.manager->playlists().at(0));
        f.manager->finishSaves();
        // The other's playlist arrived with the save, and observers heard of it.
        QCOMPARE(f.spy->count(), heard + 2);
        QCOMPARE(f.spy->at(heard + 1).at(0).value<QList<Playlist>>().size(), 2);
        QCOMPARE(f.manager->playlists().size(), 2);
        QCOMPARE(f.manager->playlists().at(0).trackURLs,
                 urls({QStringLiteral("/Music/a.mp3"), QStringLiteral("/Music/c.mp3")}));
        QCOMPARE(f.manager->playlists().at(1).name, QStringLiteral("Test Batch"));
        QCOMPARE(f.onDisk(), f.manager->playlists());
        // The other, too, has the first's change after its next save.
        other.rename(other.playlists().at(1), QStringLiteral("Batch"));
        other.finishSaves();
        // The rename went to a different playlist, yet its save also brought in the track c.mp3
        // that the first manager added.
        QCOMPARE(other.playlists().at(0).trackURLs, f.manager->playlists().at(0).trackURLs);

        // A playlist the other removed goes here too; what this one changed stays.
        other.deletePlaylist(other.playlists().at(1));
        other.finishSaves();
        f.manager->addTrack(trackAt(QStringLiteral("/Music/d.mp3")), f.manager->playlists().at(0));
        // onDisk() waits for the save, and it is that save which takes in the removal. The checks
        // in memory below depend on this order.
        QCOMPARE(f.onDisk(), f.manager->playlists());
        QCOMPARE(f.manager->playlists().size(), 1);
        // The tracks are a, c and d: removing the other playlist must not undo the changes to this
        // one.
        QCOMPARE(f.manager->playlists().at(0).trackURLs.size(), 3);
    }

    // A manager that reads its file on a worker holds at once only what is
    // changed meanwhile; nothing is written before the file's playlists
    // arrive, and they then join those changes: the favourites made meanwhile
    // fold into the file's own, moves reach the file's paths too. The same
    // holds when the manager goes before the file's playlists arrived.
    void changesWhileTheFileIsReadJoinIt()
    {
        // The second round destroys the manager before the file's playlists have arrived. Both
        // rounds share the same expectations for the file.
        for (const bool destroyedWhileReading : {false, true}) {
            Fixture f;
            QVERIFY(QDir().mkpath(QFileInfo(f.path).absolutePath()));
            const Playlist favorites(QUuid::createUuid(), PlaylistManager::favoritesName,
                                     urls({QStringLiteral("/Music/f1.mp3")}));
            const Playlist road(QUuid::createUuid(), QStringLiteral("Road"),
                                urls({QStringLiteral("/Music/Old/r.mp3"), QStringLiteral("/Music/s.mp3")}));
            // Kept as bytes so that the test can show later that the file was not touched while it
            // was being read.
            const QByteArray stored = PlaylistManager::encode({favorites, road});
            QVERIFY(TestFiles::write(f.path, stored));

            auto manager = std::make_unique<PlaylistManager>(QUrl::fromLocalFile(f.path), nullptr,
                                                             PlaylistManager::Loading::InBackground);
            QSignalSpy loaded(manager.get(), &PlaylistManager::loaded);
            // From here to the branch below the test does not run the event loop, so it examines
            // the state before the loaded playlists are delivered.
            QVERIFY(!manager->isLoaded());
            QVERIFY(manager->playlists().isEmpty());
            manager->createPlaylist(QStringLiteral("New"), {trackAt(QStringLiteral("/Music/Old/n.mp3"))});
            // The favourites in the file are not known yet, so this call creates a playlist with
            // an id of its own. On joining, its track must go into the stored favourites and the
            // temporary playlist must vanish.
            manager->addTrack(trackAt(QStringLiteral("/Music/f2.mp3")), manager->favoritesPlaylist());
            // Applies at once to the new playlist's track, and has to be remembered for r.mp3,
            // which is still only in the file.
            manager->relocatePaths({{QStringLiteral("/Music/Old"), QStringLiteral("/Music/New")}});
            // Just "New" and the temporary favourites. The two playlists in the file do not show
            // yet.
            QCOMPARE(manager->playlists().size(), 2); // at once, as always
            QCOMPARE(TestFiles::read(f.path), stored);

            if (destroyedWhileReading) {
                // The destructor must not return before the file has been read, joined with the
                // changes and written, because the file is examined straight afterwards.
                manager.reset();
            } else {
                QTRY_COMPARE(loaded.count(), 1);
                QVERIFY(manager->isLoaded());
            }
            // The stored playlists keep their ids and their order, and f2.mp3 follows the f1.mp3
            // that was in the file.
            const QList<Playlist> expected{
                Playlist(favorites.id(), favorites.name,
                         urls({QStringLiteral("/Music/f1.mp3"), QStringLiteral("/Music/f2.mp3")})),
                Playlist(road.id(), road.name,
                         urls({QStringLiteral("/Music/New/r.mp3"), QStringLiteral("/Music/s.mp3")})),
            };
            // Fixture::onDisk() would not wait here, since the fixture's own manager was never
            // created.
            const auto onDisk = [&] {
                if (manager)
                    manager->finishSaves();
                return PlaylistManager::decode(TestFiles::read(f.path)).value_or(QList<Playlist>{});
            };
            const QList<Playlist> saved = onDisk();
            // Three and not four: the favourites made meanwhile were folded into the stored ones,
            // and "New" comes after the playlists of the file.
            QCOMPARE(saved.size(), 3);
            QCOMPARE(saved.mid(0, 2), expected);
            QCOMPARE(saved.at(2).name, QStringLiteral("New"));
            QCOMPARE(saved.at(2).trackURLs, urls({QStringLiteral("/Music/New/n.mp3")}));
            if (manager)
                QCOMPARE(manager->playlists(), saved);
        }
    }

    // Another process holding the store's lock keeps the save waiting, not
    // the caller; the change is written once the lock is free.
    void aHeldLockDelaysOnlyTheSave()
    {
        Fixture f;
        f.open();
        // The lock is taken on the folder, not on the store file. With flock a lock belongs to the
        // open file description, so this separate descriptor blocks the manager even within one
        // process, just as another process would.
        const int held =
            ::open(QFile::encodeName(QFileInfo(f.path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX), 0);
        QElapsedTimer timer;
        timer.start();
        f.manager->createPlaylist(QStringLiteral("Waiting"), {});
        f.manager->createPlaylist(QStringLiteral("Behind it"), {});
        // Generous for slow machines, yet well below what a caller waiting for the held lock would
        // need. The second call shows that a change queued behind a blocked save returns as
        // quickly.
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(f.manager->playlists().size(), 2);
        // Gives the saving thread time to reach the lock, so that the missing file means the save
        // is waiting and not merely that it has not begun.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(f.path));
        ::close(held);
        // Polls the file directly, as finishSaves() would block the test. Both changes must reach
        // the file without a further call to the manager.
        QTRY_COMPARE(PlaylistManager::decode(TestFiles::read(f.path)).value_or(QList<Playlist>{}).size(), 2);
    }

    // A save that fails is told once, and made again until it works.
    void aFailedSaveIsToldAndRetried()
    {
        Fixture f;
        const QString folder = QFileInfo(f.path).absolutePath();
        f.open();
        QSignalSpy failing(f.manager.get(), &PlaylistManager::saveFailing);
        // With a plain file in place of the folder, the store can neither be written nor its
        // folder created.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(TestFiles::write(folder)); // a file where the folder should be
        f.manager->createPlaylist(QStringLiteral("Kept"), {});
        QTRY_COMPARE(failing.count(), 1);
        // A value in the argument means that saving fails. The recovery is told by the same signal
        // with nullopt.
        QVERIFY(failing.at(0).at(0).value<std::optional<QString>>().has_value());
        f.manager->createPlaylist(QStringLiteral("Also kept"), {});
        // Leaves time for more failed attempts. Neither these nor the second change may announce
        // the same failure again.
        QTest::qWait(200);
        QCOMPARE(failing.count(), 1);
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        // No further change is needed.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(f.path), 10000);
        // The all-clear is told from the saving thread a moment after the write.
        QTRY_COMPARE(failing.count(), 2);
        QCOMPARE(failing.at(1).at(0).value<std::optional<QString>>(), std::nullopt);
        // Both playlists made during the failure were kept in memory and are written together once
        // saving works.
        QCOMPARE(f.onDisk().size(), 2);
    }

    // Processes that change one store at the same moment lose nothing.
    void concurrentProcessesLoseNothing()
    {
        Fixture f;
        f.open();
        // The children add 4 × 20 = 80 playlists while this process adds 10 and then one more, so
        // 91 different names are expected at the end.
        constexpr int processes = 4, each = 20;
        std::vector<std::unique_ptr<QProcess>> running;
        for (int p = 0; p < processes; ++p) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            // Starts this same executable again. With the program name that makes five arguments,
            // the count that main() checks for before it takes the child's role.
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--add-playlists"), f.path, QString::number(p), QString::number(each)});
            running.push_back(std::move(process));
        }
        // Made without waiting for the children, so the saves of all five processes can overlap.
        for (int i = 0; i < 10; ++i)
            f.manager->createPlaylist(QStringLiteral("parent-%1").arg(i), {});
        for (const auto &process : running) {
            // A child leaves after its manager is destroyed, so a normal exit means that its saves
            // are done. The check that nothing was lost needs this.
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(process->exitCode(), 0);
        }
        // The save of this change takes in whatever the children wrote since the last one. Without
        // it the list in memory could lag behind the file and the final comparison would fail.
        f.manager->createPlaylist(QStringLiteral("last"), {});
        // A set, so a name written twice is counted once. The names are unique per process and
        // number, and a lost playlist therefore shows as a smaller count.
        QSet<QString> names;
        for (const Playlist &p : f.onDisk())
            names.insert(p.name);
        QCOMPARE(names.size(), processes * each + 11);
        QCOMPARE(f.manager->playlists(), f.onDisk());
    }

    // Which operations notify and which write the file.
    void notifyAndSave_data()
    {
        // The first word selects the operation in the test below, and the words after it are track
        // names or a variant such as "unknown" or "blank".
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("notifications");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QStringList>("tracksAfter"); // file names in "Mix" afterwards

        // Holds the same track twice on purpose: creating a playlist keeps repeats, and several
        // rows show what later operations do with them.
        const QStringList before{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")};
        QTest::newRow("create") << "create" << 1 << true << before;
        QTest::newRow("delete") << "delete" << 1 << true << QStringList{};
        // Deleting notifies and saves even if nothing was removed. Renaming or adding with an
        // unknown id does neither.
        QTest::newRow("delete an unknown id") << "delete unknown" << 1 << true << before;
        QTest::newRow("rename") << "rename" << 1 << true << before;
        QTest::newRow("rename to spaces") << "rename blank" << 0 << false << before;
        QTest::newRow("rename an unknown id") << "rename unknown" << 0 << false << before;
        QTest::newRow("add a new track") << "add c" << 1 << true << QStringList{"a", "b", "a", "c"};
        QTest::newRow("add a track already there") << "add b" << 0 << false << before;
        QTest::newRow("add to an unknown id") << "add unknown" << 0 << false << before;
        // c is added once although given twice, and b is skipped because it is there, which leaves
        // a, b, a, c, d.
        QTest::newRow("add several, one twice")
            << "addAll c d c b" << 1 << true << QStringList{"a", "b", "a", "c", "d"};
        // Differs from adding a single track that is present: the list stays the same, but the
        // call still notifies and saves.
        QTest::newRow("add several already there") << "addAll a b" << 1 << true << before;
        QTest::newRow("add several to an unknown id") << "addAll unknown" << 0 << false << before;
        QTest::newRow("remove every occurrence") << "remove a" << 1 << true << QStringList{"b"};
        QTest::newRow("remove a track not there") << "remove z" << 1 << true << before;
        QTest::newRow("remove from an unknown id") << "remove unknown" << 0 << false << before;
        QTest::newRow("favourites created") << "favorites" << 1 << true << before;
        QTest::newRow("favourites found") << "favorites twice" << 0 << false << before;
        // Both occurrences of a become z, and the rewrite then drops the repeat, so a, b, a ends
        // as z, b.
        QTest::newRow("relocate a track") << "relocate a" << 1 << true << QStringList{"z", "b"};
        // Expects a, b because the setup has already run one relocation, which removed the second
        // a. The pass being tested then finds nothing to do.
        QTest::newRow("relocate nothing") << "relocate nothing" << 0 << false << QStringList{"a", "b"};
        QTest::newRow("import") << "import" << 1 << true << before;
    }

    void notifyAndSave()
    {
        QFETCH(QString, operation);
        QFETCH(int, notifications);
        QFETCH(bool, writes);
        QFETCH(QStringList, tracksAfter);
        Fixture f;
        const QString music = f.dir.path() + QStringLiteral("/Music/");
        f.open();
        f.manager->createPlaylist(QStringLiteral("Mix"),
                                  {trackAt(music + "a"), trackAt(music + "b"), trackAt(music + "a")});
        if (operation == QLatin1String("favorites twice"))
            f.manager->favoritesPlaylist();
        const RelocationStore::Moves unrelated{{QStringLiteral("/x"), QStringLiteral("/y")}};
        if (operation == QLatin1String("relocate nothing")) // the first pass drops the duplicate
            f.manager->relocatePaths(unrelated);
        // Taken after the setup, so it describes the playlist as it stands when the operation
        // begins.
        const Playlist mix = f.manager->playlists().first();
        // Has the same name as the real playlist but another id, so an operation that looked
        // playlists up by name would be caught.
        const Playlist unknown(QUuid::createUuid(), QStringLiteral("Mix"), {});
        // The saves of the setup are finished and the file is removed, so a file seen later comes
        // from the operation itself. The spy is cleared afterwards, so that anything emitted by
        // those saves is not counted.
        f.forgetFile();
        f.spy->clear();

        // Observers hear of the change before it is written.
        bool writtenWhenNotified = false;
        connect(f.manager.get(), &PlaylistManager::playlistsChanged, this,
                [&] { writtenWhenNotified |= QFileInfo::exists(f.path); });

        const QStringList words = operation.split(QLatin1Char(' '));
        const QString verb = words[0];
        const Playlist target = words.contains(QStringLiteral("unknown")) ? unknown : mix;
        if (verb == QLatin1String("create")) {
            f.manager->createPlaylist(QStringLiteral("Other"), {});
        } else if (verb == QLatin1String("delete")) {
            f.manager->deletePlaylist(target);
        } else if (verb == QLatin1String("rename")) {
            // A name of nothing but white space is ignored, and any other is trimmed: "  Road
            // Trip\n" must end up as "Road Trip", which the last check of the test confirms.
            f.manager->rename(target, words.contains(QStringLiteral("blank")) ? QStringLiteral("  \n ")
                                                                              : QStringLiteral("  Road Trip\n"));
        } else if (verb == QLatin1String("add")) {
            f.manager->addTrack(trackAt(music + words[1]), target);
        } else if (verb == QLatin1String("addAll")) {
            QList<Track> tracks;
            for (const QString &name : words.mid(1))
                tracks.append(trackAt(music + name));
            f.manager->addTracks(tracks, target);
        } else if (verb == QLatin1String("remove")) {
            f.manager->removeTrack(trackAt(music + words[1]), target);
        } else if (verb == QLatin1String("favorites")) {
            f.manager->favoritesPlaylist();
        } else if (verb == QLatin1String("relocate")) {
            f.manager->relocatePaths(words[1] == QLatin1String("a") ? RelocationStore::Moves{{music + "a", music + "z"}}
                                                                    : unrelated);
        } else if (verb == QLatin1String("import")) {
            const QString m3u = f.dir.path() + QStringLiteral("/list.m3u");
            QVERIFY(TestFiles::write(m3u, "#EXTM3U\n/x.mp3\n"));
            f.manager->importM3U(QUrl::fromLocalFile(m3u));
        }

        // Counted before written() waits for the save, so these are the notifications that the
        // call itself produced.
        QCOMPARE(f.spy->count(), notifications);
        QCOMPARE(f.written(), writes);
        QVERIFY(!writtenWhenNotified);
        // Skipped for operations that do not write: the file was removed above, so there is
        // nothing to compare with.
        if (writes)
            QCOMPARE(f.onDisk(), f.manager->playlists());

        QStringList names;
        for (const Playlist &p : f.manager->playlists()) {
            // Looked up by id, since renaming changes the name. After a deletion nothing matches
            // and the list of names stays empty, as that row expects.
            if (p.id() == mix.id()) {
                for (const QUrl &u : p.trackURLs)
                    names.append(u.fileName());
            }
        }
        QCOMPARE(names, tracksAfter);
        if (verb == QLatin1String("rename") && notifications == 1)
            QCOMPARE(f.manager->playlists().first().name, QStringLiteral("Road Trip"));
    }

    // An entry is there when one has the same URL text; the rest is appended
    // in the order given.
    void addedEntries_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("after");

        const QString a = QStringLiteral("file:///Music/a.mp3");
        const QString b = QStringLiteral("file:///Music/b.mp3");
        const QString c = QStringLiteral("file:///Music/c.mp3");
        QTest::newRow("into an empty playlist") << QStringList{} << QStringList{b, a, c} << QStringList{b, a, c};
        QTest::newRow("repeats in what is added")
            << QStringList{a} << QStringList{c, b, c, a, b} << QStringList{a, c, b};
        QTest::newRow("repeats kept from before")
            << QStringList{a, b, a} << QStringList{c, a} << QStringList{a, b, a, c};
        // QUrl accepts the plain space and treats it like %20, so both spellings produce the same
        // text and the second one is not added.
        QTest::newRow("encoded and plain space are one text") << QStringList{QStringLiteral("file:///Music/x%20y.mp3")}
                                                              << QStringList{QStringLiteral("file:///Music/x y.mp3")}
                                                              << QStringList{QStringLiteral("file:///Music/x%20y.mp3")};
        QTest::newRow("letter case counts") << QStringList{a} << QStringList{QStringLiteral("file:///Music/A.mp3")}
                                            << QStringList{a, QStringLiteral("file:///Music/A.mp3")};
        // The comparison uses the text of the URL and does not resolve "./", so an entry for the
        // same file under another spelling is appended.
        QTest::newRow("another spelling of the path counts")
            << QStringList{a} << QStringList{QStringLiteral("file:///Music/./a.mp3")}
            << QStringList{a, QStringLiteral("file:///Music/./a.mp3")};
    }

    void addedEntries()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, added);
        QFETCH(QStringList, after);
        const auto urlsOf = [](const QStringList &texts) {
            QList<QUrl> list;
            for (const QString &t : texts)
                list.append(QUrl(t));
            return list;
        };
        const auto tracksOf = [&](const QStringList &texts) {
            QList<Track> tracks;
            for (const QUrl &url : urlsOf(texts))
                tracks.append(Track(Track::Fields{.url = url, .format = QStringLiteral("mp3")}));
            return tracks;
        };
        // Read from the file, made here, and changed since: each is added to.
        for (const QString &start : {QStringLiteral("stored"), QStringLiteral("created"), QStringLiteral("changed")}) {
            Fixture f;
            const QUuid id = QUuid::createUuid();
            if (start == QLatin1String("stored")) {
                QVERIFY(QDir().mkpath(QFileInfo(f.path).absolutePath()));
                QVERIFY(TestFiles::write(
                    f.path, PlaylistManager::encode({Playlist(id, QStringLiteral("Mix"), urlsOf(before))})));
                f.open();
            } else {
                f.open();
                // The "changed" start adds one more track and takes it out again. The visible
                // entries are the same as in the other starts, but what the manager knows about
                // them has been through a removal.
                f.manager->createPlaylist(
                    QStringLiteral("Mix"),
                    tracksOf(start == QLatin1String("changed") ? before + QStringList{"file:///z"} : before));
                if (start == QLatin1String("changed"))
                    f.manager->removeTrack(tracksOf({QStringLiteral("file:///z")}).first(),
                                           f.manager->playlists().first());
            }
            const Playlist mix = f.manager->playlists().first();
            // Makes sure that all three starts lead to the same entries, so that a later
            // difference is due to the addition.
            QCOMPARE(mix.trackURLs, urlsOf(before));

            f.manager->addTracks(tracksOf(added), mix);
            QCOMPARE(f.manager->playlists().first().trackURLs, urlsOf(after));
            // One at a time, each already there: nothing changes.
            f.spy->clear();
            // Uses single additions because they stay silent for a track already present, while
            // addTracks notifies in any case.
            for (const Track &t : tracksOf(added))
                f.manager->addTrack(t, mix);
            QCOMPARE(f.spy->count(), 0);
            QCOMPARE(f.onDisk(), f.manager->playlists());
        }
    }

    // The entries are not read one by one for each track added, and not at
    // all on this thread: a long folder joins a long playlist at once.
    void longAdditions_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("added");
        // How many of the added tracks the playlist holds already. It must not exceed either of
        // the other two numbers.
        QTest::addColumn<int>("alreadyThere");

        QTest::newRow("20,000 into an empty playlist") << 0 << 20000 << 0;
        QTest::newRow("20,000 into 150,000") << 150000 << 20000 << 5000;
    }

    void longAdditions()
    {
        QFETCH(int, stored);
        QFETCH(int, added);
        QFETCH(int, alreadyThere);
        Fixture f;
        QList<QUrl> before;
        for (int i = 0; i < stored; ++i)
            before.append(longEntry(i));
        const Playlist favorites(QUuid::createUuid(), PlaylistManager::favoritesName, before);
        QVERIFY(openInBackground(f, favorites));

        // The last alreadyThere stored entries, then new ones, each twice.
        QList<Track> tracks;
        QList<QUrl> after = before;
        // With 150,000 stored, 20,000 added and 5,000 already there, the indexes run from 145,000
        // to 164,999. The first 5,000 exist, and the other 15,000 are new and given twice, so
        // 35,000 tracks go in and the playlist ends with 165,000 entries.
        for (int i = stored - alreadyThere; i < stored + added - alreadyThere; ++i) {
            const Track track(Track::Fields{.url = longEntry(i), .format = QStringLiteral("flac")});
            tracks.append(track);
            if (i >= stored) {
                tracks.append(track);
                after.append(track.url());
            }
        }
        // Starts only now, so that messages from loading the file do not count. The additions must
        // then leave the log empty.
        PlaylistLog log;
        f.manager->addTracks(tracks, favorites);
        QCOMPARE(f.manager->playlists().first().trackURLs, after);
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(f.onDisk(), f.manager->playlists());
    }

    // The members follow a run of additions and removals, repeats and all,
    // as a plain list and a plain search do.
    void membersFollowRemovals_data()
    {
        QTest::addColumn<int>("texts");
        QTest::addColumn<int>("steps");

        QTest::newRow("few texts, many repeats") << 5 << 300;
        QTest::newRow("many texts") << 200 << 600;
        // About half of the steps are removals, so tying their number to wornAfter keeps the run
        // long enough if that constant is changed.
        QTest::newRow("worn by removals") << 50 << int(2 * PlaylistMembers::wornAfter);
    }

    void membersFollowRemovals()
    {
        QFETCH(int, texts);
        QFETCH(int, steps);
        const auto entry = [](quint32 i) { return QUrl::fromLocalFile(QStringLiteral("/Music/%1.flac").arg(i)); };
        // A fixed seed repeats the same sequence in each run, so a failure can be reproduced.
        QRandomGenerator random(7);
        QList<QUrl> plain;
        // Draws twice as many entries as there are different URLs, which guarantees repeats: 5
        // texts give 10 entries.
        for (int i = 0; i < texts * 2; ++i)
            plain.append(entry(random.bounded(texts)));
        // Built from the full list once and from then on changed step by step, side by side with
        // the plain list that serves as the reference.
        PlaylistMembers members(plain);
        for (int step = 0; step < steps; ++step) {
            const QUrl url = entry(random.bounded(texts));
            const QString text = url.toString();
            if (random.bounded(2) == 0) {
                const qsizetype held = plain.count(url);
                plain.removeAll(url);
                // The result is the number of occurrences removed, 0 if the text was not held. It
                // is counted on the plain list before that one is changed.
                QCOMPARE(members.remove(text), held);
            } else {
                plain.append(url);
                // Appends without looking for an equal entry, so repeats can build up. The text
                // has to be the same toString() form that remove() and contains() are given.
                members.append(url, text);
            }
            // Compared after every step, so a failure points at the first operation that went
            // wrong. The order of the remaining entries counts too.
            QCOMPARE(members.urls(), plain);
        }
        for (int i = 0; i < texts; ++i)
            QCOMPARE(members.contains(entry(i).toString()), plain.contains(entry(i)));
    }

    // A favourite toggled off and on again at once in a long playlist: the
    // removal finds its entries through the members and keeps them up to
    // date, so nothing reads the entries on this thread.
    void longRemovals_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("removed"); // -1: an entry the playlist does not hold
        QTest::addColumn<bool>("repeated");

        QTest::newRow("one of 150,000") << 150000 << 70000 << false;
        QTest::newRow("the last of 150,000") << 150000 << 149999 << false;
        QTest::newRow("one held twice in 150,000") << 150000 << 70000 << true;
        QTest::newRow("none of 150,000") << 150000 << -1 << false;
        QTest::newRow("the only one") << 1 << 0 << false;
    }

    void longRemovals()
    {
        QFETCH(int, stored);
        QFETCH(int, removed);
        QFETCH(bool, repeated);
        Fixture f;
        QList<QUrl> before;
        for (int i = 0; i < stored; ++i)
            before.append(longEntry(i));
        // Entries are numbered from 0 to stored - 1, so stored + 1 is certain to be missing from
        // the playlist.
        const QUrl url = longEntry(removed < 0 ? stored + 1 : removed);
        if (repeated)
            before.append(url);
        const Playlist favorites(QUuid::createUuid(), PlaylistManager::favoritesName, before);
        QVERIFY(openInBackground(f, favorites));

        const Track track(Track::Fields{.url = url, .format = QStringLiteral("flac")});
        QList<QUrl> expected = before;
        // The expected list is found by a plain search over the URL texts, independent of the
        // members that the manager uses.
        expected.removeIf([&](const QUrl &u) { return u.toString() == url.toString(); });
        PlaylistLog log;
        // Removing, adding and removing again checks that the members are right after each change.
        // With entry 70,000 held twice, the count goes from 150,001 to 149,999, then to 150,000
        // with the track at the end, and back to 149,999.
        f.manager->removeTrack(track, favorites);
        QCOMPARE(f.manager->playlists().first().trackURLs, expected);
        f.manager->addTrack(track, favorites);
        expected.append(url);
        QCOMPARE(f.manager->playlists().first().trackURLs, expected);
        f.manager->removeTrack(track, favorites);
        // The first removal took out all older occurrences, so the one just added at the end is
        // the only one left to remove.
        expected.removeLast();
        QCOMPARE(f.manager->playlists().first().trackURLs, expected);
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(f.onDisk(), f.manager->playlists());
    }

    void favourites()
    {
        Fixture f;
        f.open();
        QVERIFY(f.manager->favoriteTrackPaths().isEmpty());
        QVERIFY(f.manager->playlists().isEmpty()); // reading creates nothing

        f.manager->createPlaylist(QStringLiteral("favorites"), {}); // letter case counts
        // The playlist named in lower case does not count as the favourites, so this call creates
        // a second playlist. Calling it again returns the same one.
        const Playlist created = f.manager->favoritesPlaylist();
        QCOMPARE(created.name, QStringLiteral("Favorites"));
        QCOMPARE(f.manager->playlists().size(), 2);
        QCOMPARE(f.manager->favoritesPlaylist().id(), created.id());

        f.manager->createPlaylist(QStringLiteral("Favorites"), {trackAt(QStringLiteral("/z.mp3"))});
        f.manager->addTrack(trackAt(QStringLiteral("/Music/./a.mp3")), created);
        f.manager->addTrack(trackAt(QStringLiteral("/Music/b.mp3")), created);
        QCOMPARE(f.manager->favoritesPlaylist().id(), created.id()); // the first of two
        // The paths are cleaned, so /Music/./a.mp3 is reported as /Music/a.mp3. The track /z.mp3
        // is missing because it is in the second playlist of that name, which is not consulted.
        QCOMPARE(f.manager->favoriteTrackPaths(),
                 (QSet<QString>{QStringLiteral("/Music/a.mp3"), QStringLiteral("/Music/b.mp3")}));

        f.manager->rename(created, QStringLiteral("Old Favourites"));
        // The favourites are found by name: once the first is renamed, the next playlist called
        // "Favorites" takes its place, here the one at index 2.
        QCOMPARE(f.manager->favoritesPlaylist().id(), f.manager->playlists().at(2).id());
    }

    void relocatePaths()
    {
        Fixture f;
        f.open();
        // The entries cover a file directly in the moved folder, a folder whose name merely begins
        // the same way, a file already at the destination, and a file in a subfolder.
        f.manager->createPlaylist(QStringLiteral("A"), {trackAt(QStringLiteral("/Music/Old/a.mp3")),
                                                        trackAt(QStringLiteral("/Music/Older/b.mp3")),
                                                        trackAt(QStringLiteral("/Music/New/a.mp3")),
                                                        trackAt(QStringLiteral("/Music/Old/Sub/c.mp3"))});
        f.manager->createPlaylist(QStringLiteral("B"), {trackAt(QStringLiteral("/Other/x.mp3"))});
        f.manager->relocatePaths({{QStringLiteral("/Music/Old"), QStringLiteral("/Music/New")}});
        // Old/a.mp3 becomes New/a.mp3 and keeps its first place, while the entry that already had
        // that path is dropped as a repeat. Older/b.mp3 stays, as only whole path components
        // match.
        QCOMPARE(f.manager->playlists().at(0).trackURLs,
                 urls({QStringLiteral("/Music/New/a.mp3"), QStringLiteral("/Music/Older/b.mp3"),
                       QStringLiteral("/Music/New/Sub/c.mp3")}));
        QCOMPARE(f.manager->playlists().at(1).trackURLs, urls({QStringLiteral("/Other/x.mp3")}));
        QCOMPARE(f.onDisk(), f.manager->playlists());
    }

    // A large store is rewritten for a move of one album: what the move
    // leaves alone stays shared, not made again.
    void relocatingKeepsWhatItLeavesAlone()
    {
        Fixture f;
        f.open();
        f.manager->createPlaylist(QStringLiteral("A"), {trackAt(QStringLiteral("/Music/Old/a.mp3")),
                                                        trackAt(QStringLiteral("/Music/Other/b.mp3"))});
        f.manager->createPlaylist(QStringLiteral("B"), {trackAt(QStringLiteral("/Other/x.mp3"))});
        const QList<Playlist> before = f.manager->playlists();
        bool changed = false;
        const QList<Playlist> after = PlaylistManager::relocated(
            before, {{QStringLiteral("/Music/Old"), QStringLiteral("/Music/New")}}, &changed);
        QVERIFY(changed);
        QCOMPARE(after.at(0).trackURLs,
                 urls({QStringLiteral("/Music/New/a.mp3"), QStringLiteral("/Music/Other/b.mp3")}));
        // Equal data pointers mean that the two lists share one buffer. The untouched playlist was
        // passed on without copying its entries.
        QVERIFY(after.at(1).trackURLs.constData() == before.at(1).trackURLs.constData());
        // The URL the move left alone is the same one, held by both lists.
        QVERIFY(!after.at(0).trackURLs.at(1).isDetached());

        // Reset so that a true left over from the first call cannot spoil the check below.
        changed = false;
        const QList<Playlist> unmoved =
            PlaylistManager::relocated(before, {{QStringLiteral("/Elsewhere"), QStringLiteral("/Moved")}}, &changed);
        QVERIFY(!changed);
        QVERIFY(unmoved.at(0).trackURLs.constData() == before.at(0).trackURLs.constData());
    }

    // Whatever bytes a name holds, the store and an exported M3U file give
    // back the very same path. A name a plain line can hold is written as
    // that line; any other as its file URL.
    void everyNameComesBackFromTheStoreAndM3U_data()
    {
        QTest::addColumn<QByteArray>("path");
        // Says whether the export writes the path itself as the line. If not, the row does not fix
        // the text of the file, only that it is valid UTF-8 and leads back to the same path.
        QTest::addColumn<bool>("plainLine");
        const QByteArray bom("\xef\xbb\xbf");
        QTest::newRow("U+FEFF leading") << "/M/" + bom + "a.mp3" << true;
        QTest::newRow("U+FEFF inside") << "/M/a" + bom + "b.mp3" << true;
        QTest::newRow("only U+FEFF") << "/M/" + bom + "/" + bom << true;
        // The last two bytes are not valid UTF-8, so a plain line would make the whole list
        // unreadable as text.
        QTest::newRow("U+FEFF and stray bytes") << "/M/" + bom + "\xff\xfe.mp3" << false;
        QTest::newRow("not UTF-8") << QByteArray("/M/Caf\xe9.mp3") << false;
        QTest::newRow("tab and other controls") << QByteArray("/M/a\tb\x01\x7f.mp3") << true;
        // A line feed in the name would split a plain line in two, and the import would see two
        // wrong paths.
        QTest::newRow("line feed") << QByteArray("/M/a\nb.mp3") << false;
        QTest::newRow("carriage return") << QByteArray("/M/a\rb.mp3") << false;
        // The literal is split because a hex escape takes all hex digits that follow: written
        // together, \xa8b would be read as one escape. The row after this one is split for the
        // same reason.
        QTest::newRow("U+2028") << QByteArray("/M/a\xe2\x80\xa8"
                                              "b.mp3")
                                << false;
        QTest::newRow("U+0085") << QByteArray("/M/a\xc2\x85"
                                              "b.mp3")
                                << false;
        // The import strips white space around a line, so a plain line would lose the final space
        // and name another file.
        QTest::newRow("white space at the end") << QByteArray("/M/a.mp3 ") << false;
        QTest::newRow("no-break space at the end") << QByteArray("/M/a.mp3\xc2\xa0") << false;
        QTest::newRow("decomposed") << QByteArray("/M/Cafe\xcc\x81/e\xcc\x81.mp3") << true;
        QTest::newRow("dots") << QByteArray("/M/.../..a.mp3") << true;
        // As a plain line nothing in the name is decoded: %41 stays as it is and does not become
        // A, and neither # nor ? cuts the path.
        QTest::newRow("percent and hash") << QByteArray("/M/%41#1?.mp3") << true;
        QTest::newRow("noncharacters") << QByteArray("/M/\xef\xbf\xbe\xef\xb7\x90\xf4\x8f\xbf\xbf.mp3") << true;
    }
    void everyNameComesBackFromTheStoreAndM3U()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, plainLine);
        // The last part of the path also serves as the playlist's name, so these characters are
        // tested in a JSON name as well as in a URL. Creating a playlist keeps the name exactly, a
        // final space included.
        const QString name = FileNames::decode(path.mid(path.lastIndexOf('/') + 1));
        const QUrl url = QUrl::fromLocalFile(FileNames::decode(path));
        Fixture f;
        f.open();
        f.manager->createPlaylist(name, {Track(Track::Fields{.url = url, .format = "mp3"})});
        f.manager->finishSaves();
        PlaylistManager reader(QUrl::fromLocalFile(f.path));
        QCOMPARE(reader.playlists().at(0).name, name);
        // value(0) gives an empty URL if the list has no entries, so the comparison fails in the
        // normal way, whereas at(0) requires the entry to exist.
        QCOMPARE(FileNames::encode(Paths::path(reader.playlists().at(0).trackURLs.value(0))), path);
        QCOMPARE(reader.playlists().at(0).trackURLs.value(0).toString(QUrl::FullyEncoded),
                 url.toString(QUrl::FullyEncoded));
        QCOMPARE(reader.playlists().at(0).trackURLs.value(0), url);
        QCOMPARE(reader.playlists(), f.manager->playlists());

        const QString out = f.dir.path() + QStringLiteral("/list.m3u");
        f.manager->exportToM3U(f.manager->playlists().at(0), QUrl::fromLocalFile(out));
        const QByteArray text = TestFiles::read(out);
        QVERIFY(text.isValidUtf8());
        if (plainLine)
            QCOMPARE(text, "#EXTM3U\n" + path + "\n");
        // Imported by the second manager, so nothing that the exporting one holds in memory can
        // help.
        const Playlist imported = reader.importM3U(QUrl::fromLocalFile(out));
        QCOMPARE(imported.trackURLs, QList<QUrl>{url});
        QCOMPARE(FileNames::encode(Paths::path(imported.trackURLs.value(0))), path);
    }

    // A move found through canonical equivalence alone: what lies below the
    // moved folder keeps its own spelling, another spelling being another file.
    void relocatingKeepsTheSpellingBelowTheMove_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("moved");
        // The same letter as one character and as e followed by a combining accent. The spellings
        // differ in length: /M/Café has 7 characters composed and 8 decomposed, so the part below
        // the folder cannot be found by cutting off the length of the folder given in the move.
        const QString composed = QStringLiteral("\u00e9"), decomposed = QStringLiteral("e\u0301");
        QTest::newRow("composed move, decomposed below") << "/M/Caf" + decomposed + "/" + decomposed + ".mp3"
                                                         << "/M/Caf" + composed << "/N"
                                                         << "/N/" + decomposed + ".mp3";
        QTest::newRow("decomposed move, decomposed below") << "/M/Caf" + composed + "/Sub/" + decomposed + ".mp3"
                                                           << "/M/Caf" + decomposed << "/N"
                                                           << "/N/Sub/" + decomposed + ".mp3";
        QTest::newRow("decomposed move, composed below") << "/M/Caf" + composed + "/" + composed + ".mp3"
                                                         << "/M/Caf" + decomposed << "/N"
                                                         << "/N/" + composed + ".mp3";
        // With nothing below the folder, the result is the destination alone, without a slash at
        // the end.
        QTest::newRow("the moved folder itself") << "/M/Caf" + decomposed << "/M/Caf" + composed << "/N"
                                                 << "/N";
        QTest::newRow("exact spelling") << "/M/Caf" + composed + "/" + decomposed + ".mp3"
                                        << "/M/Caf" + composed << "/N"
                                        << "/N/" + decomposed + ".mp3";
    }
    void relocatingKeepsTheSpellingBelowTheMove()
    {
        QFETCH(QString, entry);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, moved);
        bool changed = false;
        const QList<Playlist> after = PlaylistManager::relocated(
            {Playlist(QUuid::createUuid(), QStringLiteral("A"), urls({entry}))}, {{from, to}}, &changed);
        QVERIFY(changed);
        QCOMPARE(after.at(0).trackURLs.value(0).toLocalFile().toUtf8(), moved.toUtf8());
    }

    // Composed and decomposed spellings are two files on disk: a rewrite
    // keeps an entry for each, and still merges the same spelling twice.
    void relocatingKeepsBothSpellingsOfAName()
    {
        // The composed path is given twice with the decomposed one between. Only the third entry
        // is a repeat, so two of the three remain, in their first order.
        const QString composed = QStringLiteral("/M/A/Caf\u00e9.mp3"),
                      decomposed = QStringLiteral("/M/A/Cafe\u0301.mp3");
        const QList<Playlist> after = PlaylistManager::relocated(
            {Playlist(QUuid::createUuid(), QStringLiteral("A"), urls({composed, decomposed, composed}))},
            {{QStringLiteral("/M/A"), QStringLiteral("/N")}});
        QStringList paths;
        for (const QUrl &url : after.at(0).trackURLs)
            paths.append(url.toLocalFile());
        QCOMPARE(paths, (QStringList{QStringLiteral("/N/Caf\u00e9.mp3"), QStringLiteral("/N/Cafe\u0301.mp3")}));
    }

    void exportToM3U()
    {
        Fixture f;
        f.open();
        // This playlist was never added to the manager: the export works from the playlist it is
        // given, not from the manager's list.
        const Playlist p(QUuid::createUuid(), QStringLiteral("P"),
                         urls({QStringLiteral("/Music/My Song.mp3"), QStringLiteral("/Music/Caf\u00e9/b.flac")}));
        // The folder "out" does not exist yet, so the export has to create it.
        const QString out = f.dir.path() + QStringLiteral("/out/list.m3u");
        f.manager->exportToM3U(p, QUrl::fromLocalFile(out));
        QCOMPARE(TestFiles::read(out), QByteArray("#EXTM3U\n/Music/My Song.mp3\n/Music/Caf\xc3\xa9/b.flac\n"));
        // Goes to the same file again: the longer content must be replaced completely, and an
        // empty playlist still writes the header line.
        f.manager->exportToM3U(Playlist(QUuid::createUuid(), QStringLiteral("E"), {}), QUrl::fromLocalFile(out));
        QCOMPARE(TestFiles::read(out), QByteArray("#EXTM3U\n"));
        // Hidden files are listed too, so a temporary file left behind by the export would be
        // found.
        QCOMPARE(QDir(f.dir.path() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("list.m3u")});

        // A plain file where the path needs a folder, so the export must fail, and it reports this
        // with an exception.
        QVERIFY(TestFiles::write(f.dir.path() + QStringLiteral("/blocker"), "x"));
        QVERIFY_THROWS_EXCEPTION(
            FileError,
            f.manager->exportToM3U(p, QUrl::fromLocalFile(f.dir.path() + QStringLiteral("/blocker/list.m3u"))));
    }

    void importM3U()
    {
        Fixture f;
        f.open();
        const QString m3u = f.dir.path() + QStringLiteral("/Lists/Road Trip.m3u8");
        // One list with many peculiarities: both kinds of line ending, directives, comments, blank
        // lines, lines of spaces, padding, paths relative to the list, and doubled slashes. Only
        // four of the lines name a track.
        QVERIFY(TestFiles::write(m3u, "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n/Music/My Song.mp3\r\n\r\n   \r\n"
                                      "  ../Music/rel.flac  \r\nsub/x.mp3\n# comment\n//Music//Two/y.mp3\n"));
        const Playlist imported = f.manager->importM3U(QUrl::fromLocalFile(m3u));
        // The playlist takes its name from the file, without the extension.
        QCOMPARE(imported.name, QStringLiteral("Road Trip"));
        // Relative lines start from the list's folder, Lists, so ../Music/rel.flac ends up beside
        // that folder and sub/x.mp3 inside it. Doubled slashes are reduced to one.
        QCOMPARE(imported.trackURLs,
                 urls({QStringLiteral("/Music/My Song.mp3"), f.dir.path() + QStringLiteral("/Music/rel.flac"),
                       f.dir.path() + QStringLiteral("/Lists/sub/x.mp3"), QStringLiteral("/Music/Two/y.mp3")}));
        QCOMPARE(f.manager->playlists(), QList<Playlist>{imported});
        QCOMPARE(f.onDisk(), QList<Playlist>{imported});
        // What is exported imports the same.
        const QString out = f.dir.path() + QStringLiteral("/again.m3u");
        f.manager->exportToM3U(imported, QUrl::fromLocalFile(out));
        QCOMPARE(f.manager->importM3U(QUrl::fromLocalFile(out)).trackURLs, imported.trackURLs);

        // A name holding a character of the range that stands for stray
        // bytes (U+EFFF) names that file, and exports as the same bytes.
        const QByteArray privateUse("#EXTM3U\n/Music/\xee\xbf\xbf.mp3\n");
        QVERIFY(TestFiles::write(m3u, privateUse));
        const Playlist named = f.manager->importM3U(QUrl::fromLocalFile(m3u));
        QCOMPARE(named.trackURLs.size(), 1);
        // The character's own three bytes must come back. If it were taken as a sign for a stray
        // byte, the entry would name another file.
        QCOMPARE(FileNames::encode(named.trackURLs.constFirst().path(QUrl::FullyDecoded)),
                 QByteArray("/Music/\xee\xbf\xbf.mp3"));
        f.manager->exportToM3U(named, QUrl::fromLocalFile(out));
        QCOMPARE(TestFiles::read(out), privateUse);
    }

    // A line without a leading slash names a file beside the list, whatever
    // it begins with; export and import give the same paths again.
    void relativeLinesAreTakenFromTheListsFolder_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("path"); // below the list's folder
        // Qt itself reads paths beginning with ":/" as built-in resources, so names like these
        // need care to be taken as ordinary relative paths.
        QTest::newRow("colon first") << QByteArray(":b.mp3") << QByteArray(":b.mp3");
        QTest::newRow("colon and slash first") << QByteArray(":/Music/b.mp3") << QByteArray(":/Music/b.mp3");
        // Only the spaces around the line are removed. The control byte inside is part of the name
        // and stays.
        QTest::newRow("padded, control byte")
            << QByteArray("  :\x04\xc3\xa9/b.mp3 ") << QByteArray(":\x04\xc3\xa9/b.mp3");
        QTest::newRow("colon after ..") << QByteArray("a/../:c.mp3") << QByteArray(":c.mp3");
        QTest::newRow("drive letter") << QByteArray("c:/x.mp3") << QByteArray("c:/x.mp3");
        // Looks like a URL but does not have the file scheme, so it is read as a relative path,
        // and its doubled slash becomes a single one.
        QTest::newRow("scheme of no file URL") << QByteArray("x://y.mp3") << QByteArray("x:/y.mp3");
    }

    void relativeLinesAreTakenFromTheListsFolder()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, path);
        Fixture f;
        f.open();
        const QString folder = f.dir.path() + QStringLiteral("/Lists");
        const QString m3u = folder + QStringLiteral("/list.m3u");
        QVERIFY(TestFiles::write(m3u, "#EXTM3U\n" + line + "\n"));
        // Joined as bytes, without any path cleaning, so the expectation does not share code with
        // the import it checks.
        const QByteArray full = FileNames::encode(folder) + '/' + path;
        const QList<QUrl> expected{QUrl::fromLocalFile(FileNames::decode(full))};
        const Playlist imported = f.manager->importM3U(QUrl::fromLocalFile(m3u));
        QCOMPARE(imported.trackURLs, expected);
        QCOMPARE(FileNames::encode(Paths::path(imported.trackURLs.value(0))), full);
        const QString out = f.dir.path() + QStringLiteral("/again.m3u");
        f.manager->exportToM3U(imported, QUrl::fromLocalFile(out));
        // The export writes the full path, so the list can be read again from a different folder
        // than the first one.
        QCOMPARE(TestFiles::read(out), "#EXTM3U\n" + full + "\n");
        QCOMPARE(f.manager->importM3U(QUrl::fromLocalFile(out)).trackURLs, expected);
    }

    void importFailuresChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing file") << QByteArray();
        // A single line that is not UTF-8 makes the import refuse the whole file. It does not skip
        // the line and import the rest.
        QTest::newRow("not UTF-8") << QByteArray("#EXTM3U\n/Music/\xff\xfe.mp3\n");
    }

    void importFailuresChangeNothing()
    {
        QFETCH(QByteArray, content);
        Fixture f;
        f.open();
        const QString m3u = f.dir.path() + QStringLiteral("/list.m3u");
        if (!content.isEmpty())
            QVERIFY(TestFiles::write(m3u, content));
        QVERIFY_THROWS_EXCEPTION(FileError, f.manager->importM3U(QUrl::fromLocalFile(m3u)));
        // The import must fail before it touches the list: no notification is sent, and no save
        // leaves a file behind.
        QCOMPARE(f.spy->count(), 0);
        QVERIFY(!f.written());
    }

    void resolveTracks()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (const QString &title : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}) {
            Fixtures::AudioRecipe recipe;
            recipe.format = QStringLiteral("mp3");
            recipe.samples = 4410;
            recipe.title = title;
            recipe.artist = QStringLiteral("Resolver");
            const QString path = dir.path() + QLatin1Char('/') + title + QStringLiteral(".mp3");
            QString error;
            // The message is shown only on failure, so a run that cannot produce its audio files
            // says why.
            QVERIFY2(Fixtures::copyAudio(recipe, path, &error), qPrintable(error));
            paths.append(path);
        }
        // The second file is deleted while its entry stays in the playlist, which makes a gap
        // between two tracks that can be read.
        QVERIFY(QFile::remove(paths[1]));
        // A name that is not UTF-8 is read like any other.
        const QString latin = dir.path() + QLatin1Char('/') + FileNames::decode("Thr\351e.mp3"); // Latin-1 é
        QVERIFY(TestFiles::move(paths[2], latin));
        paths[2] = latin;
        Fixture f;
        f.open();
        const Playlist p(QUuid::createUuid(), QStringLiteral("P"), urls(paths));
        QFuture<QList<Track>> future = f.manager->resolveTracks(p);
        // Waits with the event loop running, and with a limit, so work that never finishes fails
        // the test and does not hang it.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 60000);
        const QList<Track> tracks = future.result();
        // The missing file is left out without an error, and the other two keep the order of the
        // playlist.
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks[0].title, QStringLiteral("One"));
        QCOMPARE(tracks[0].id(), paths[0]);
        QCOMPARE(tracks[1].title, QStringLiteral("Three"));
        QCOMPARE(tracks[1].artist, QStringLiteral("Resolver"));
        // A track's id is its path, and it must match for the renamed file too, stray byte
        // included.
        QCOMPARE(tracks[1].id(), paths[2]);
        QVERIFY(tracks[1].fileSize > 0);

        const Playlist empty(QUuid::createUuid(), QStringLiteral("E"),
                             urls({dir.path() + QStringLiteral("/gone.mp3")}));
        // result() blocks this thread until the work is done, so resolving must not depend on this
        // thread's event loop. A playlist with no file left gives an empty list.
        QCOMPARE(f.manager->resolveTracks(empty).result(), QList<Track>{});
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A second process on the same store: appends playlists one by one.
    if (argc == 5 && qstrcmp(argv[1], "--add-playlists") == 0) {
        // Loads the store before the first playlist is added. The manager is destroyed on return,
        // and the parent counts on all its saves being complete when the process ends.
        PlaylistManager manager(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
        // The names carry the process number and a running number, such as child-2-7, so no two
        // processes create the same one.
        for (int i = 0; i < atoi(argv[4]); ++i)
            manager.createPlaylist(QStringLiteral("child-%1-%2").arg(QString::fromLatin1(argv[3])).arg(i), {});
        return 0;
    }
    // Reached when the arguments are not those of the child's role, and they are then handed on to
    // QTest, so its usual options work.
    PlaylistsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_playlists.moc"
