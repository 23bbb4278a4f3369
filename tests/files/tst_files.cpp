/*
 * Checks the file layer under the stores: JSON text is held against Qt's own, bookmarks must find
 * a moved item again by its identity, and writes must replace a file whole or leave it alone. Most
 * cases build a real tree in a temporary folder, act on it and then look at the disk. The later
 * ones join a StoreFile to a StoreSaves and quit through Ending, whose state the whole process
 * shares. They set its start in the past to leave a chosen remainder of time, and a scope guard
 * resets it, or the next case would begin while quitting.
 */
#include "platform/files/AtomicWrite.h"
#include "platform/files/Bookmark.h"
#include "platform/files/JsonCoding.h"
#include "platform/files/StoreFile.h"
#include "platform/files/StoreSaves.h"
#include "platform/files/Trash.h"
#include "platform/foundation/Ending.h"

#include "files/TestFiles.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The bookmark with its recorded path replaced, identity kept.
QByteArray withRecordedPath(const QByteArray &bookmark, const QString &path)
{
    // A bookmark is eight bytes of magic, the path as a QDataStream string, then the identity. The
    // string is a four-byte length and two bytes per UTF-16 unit, so for "/a" the identity starts
    // at 8 + 4 + 4 = 16.
    const QByteArray magic = bookmark.left(8);
    QDataStream in(bookmark.sliced(8));
    // Both streams fix the version, so the string's format does not change with the Qt the test is
    // built with.
    in.setVersion(QDataStream::Qt_6_4);
    QString recorded;
    in >> recorded;
    // The stream began after the magic, so its position is counted from there and the 8 is added
    // back.
    const QByteArray identity = bookmark.sliced(8 + int(in.device()->pos()));
    QByteArray crafted = magic;
    // Append makes the stream write after the magic; from position 0 it would write over it.
    QDataStream out(&crafted, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(QDataStream::Qt_6_4);
    out << path;
    return crafted + identity;
}

// Whether another open of the folder holds its lock now.
bool lockedElsewhere(const QString &folder)
{
    // A flock() belongs to the open file, not to the process, so a fresh open meets even a lock
    // this same process holds through another descriptor.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes this a question instead of a wait. If the lock is free it is taken here for a
    // moment, and the close below gives it back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The file system a path lies on, or 0 when it cannot be looked up. Two paths that both fail
// compare equal, which makes the caller skip its case.
dev_t deviceOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : 0;
}

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name, which runs once for each
// row; the temporary folders made in it are therefore new each time.
class FilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode would move the standard folders elsewhere, and trashFolders_data() builds its home
    // trash rows from one of them.
    void initTestCase() { QStandardPaths::setTestModeEnabled(false); }

    // The stores' text written piece by piece is the text Qt's own document
    // writes for the same values, byte for byte.
    void jsonTextIsQtsOwn_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("plain") << QJsonValue(QStringLiteral("/Music/a b.flac"));
        QTest::newRow("empty") << QJsonValue(QString());
        QTest::newRow("quotes, backslash, slash") << QJsonValue(QStringLiteral("\"x\" \\ /"));
        // The length is given by hand: eight units. JSON demands escapes below U+0020 only, so
        // U+007F is the one here that may stand as it is.
        QTest::newRow("control characters") << QJsonValue(QString::fromUtf16(u"\b\f\n\r\t\u0001\u001f\u007f", 8));
        // U+00E9 and U+00FF take two bytes in UTF-8, the others three; U+0800 is the first
        // character to need three and U+FFFF the last.
        QTest::newRow("two and three bytes") << QJsonValue(QStringLiteral("Caf\u00e9 \u65e5\u672c \u00ff\u0800\uffff"));
        // U+1F3B5 is the pair D83C DFB5, so with the space and the letter the text has four units.
        QTest::newRow("a pair of halves") << QJsonValue(QString::fromUtf16(u"\U0001F3B5 x", 4));
        // Each half alone, where another character or the end follows it.
        const auto units = [](std::initializer_list<char16_t> list) {
            // The list has no terminating zero, so its size must be passed along.
            return QJsonValue(QString::fromUtf16(list.begin(), qsizetype(list.size())));
        };
        QTest::newRow("lone high half, then a letter") << units({u'a', 0xd800, u'b'});
        QTest::newRow("lone high half at the end") << units({u'a', 0xdbff});
        QTest::newRow("lone low half") << units({u'a', 0xdc00, u'b'});
        // In this order the halves form no pair, so each counts as lone.
        QTest::newRow("low half before a high one") << units({0xdfff, 0xd800});
        // Only D800 is lone here; D83C and DFB5 form U+1F3B5. A writer that drops or skips the
        // unit after a lone half would break the pair.
        QTest::newRow("two high halves, then a low one") << units({0xd800, 0xd83c, 0xdfb5});
        // The numbers sit where formats change: 9007199254740992 is 2^53, above which a double
        // cannot hold every integer, 9.2e18 lies just below 2^63, and 1e21 fits no 64-bit integer.
        for (const double number : {0.0, -0.0, 1.5, -2.25, 1e9, -4e15, 9007199254740992.0, -9007199254740992.0,
                                    9007199254740994.0, 819178120.261, 9.2e18, 1e21, 1e-7, 123456789.123})
            QTest::newRow(qPrintable(QString::number(number, 'g', 17))) << QJsonValue(number);
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("false") << QJsonValue(false);
    }
    void jsonTextIsQtsOwn()
    {
        QFETCH(QJsonValue, value);
        // encodeArray() takes whole arrays, so the single value gets its brackets by hand: true
        // must come out as [true].
        QByteArray written("[");
        if (value.isString())
            JsonCoding::appendString(written, value.toString());
        else if (value.isBool())
            JsonCoding::appendBool(written, value.toBool());
        else
            JsonCoding::appendNumber(written, value.toDouble());
        written.append(']');
        QCOMPARE(written, JsonCoding::encodeArray(QJsonArray{value}));
    }

    // The stores' reader takes what Qt's parser takes (a string holding a
    // raw control character aside, which the stores refuse) and reads the
    // same strings from it.
    void jsonReaderAgreesWithQt_data()
    {
        // The rows do not say which texts are valid. Qt's parser decides that as the test runs, so
        // a doubtful one such as "[1.]" needs no answer here.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty array") << QByteArray(" [ ] ");
        // 9007199254740993 is 2^53 + 1, which no double can hold; a reader that turns every number
        // into a double would give its even neighbour.
        QTest::newRow("numbers") << QByteArray("[0,-0,12,-7,1.5,1e3,2E-2,9007199254740993,1.]");
        QTest::newRow("nested") << QByteArray("[{\"a\":[1,-2.5e+3,0.25,true,false,null,{}],\"b\":{\"c\":\"d\"}}]");
        QTest::newRow("escapes") << QByteArray("[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\uD83C\\uDFB5\"]");
        QTest::newRow("lone halves escaped") << QByteArray("[\"a\\ud800b\", \"\\udfff\"]");
        QTest::newRow("UTF-8") << QByteArray("[\"Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xb5\"]");
        QTest::newRow("invalid UTF-8") << QByteArray("[\"a\xff\"]");
        QTest::newRow("truncated UTF-8") << QByteArray("[\"a\xe6\x97\"]");
        // The one agreed difference: the tab stands raw inside a string, so the text must be
        // refused whatever Qt's parser says.
        QTest::newRow("raw control character") << QByteArray("[\"a\tb\"]");
        QTest::newRow("unknown escape") << QByteArray("[\"\\x41\"]");
        QTest::newRow("short \\u escape") << QByteArray("[\"\\u12\"]");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("missing comma") << QByteArray("[1 2]");
        QTest::newRow("leading zero") << QByteArray("[01]");
        QTest::newRow("bare fraction") << QByteArray("[1.]");
        QTest::newRow("single quotes") << QByteArray("['a']");
        QTest::newRow("unclosed") << QByteArray("[[\"a\"]");
        QTest::newRow("text after") << QByteArray("[] x");
        QTest::newRow("key without colon") << QByteArray("[{\"a\" 1}]");
        QTest::newRow("number key") << QByteArray("[{1:2}]");
        QTest::newRow("unterminated string") << QByteArray("[\"abc");
        QTest::newRow("word cut short") << QByteArray("[tru]");
        QTest::newRow("byte-order mark first") << QByteArray("\xEF\xBB\xBF[\"a\"]");
    }
    void jsonReaderAgreesWithQt()
    {
        QFETCH(QByteArray, json);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json, &error);
        const bool qtTakes =
            error.error == QJsonParseError::NoError && !JsonCoding::hasRawControlCharacterInString(json);
        JsonCoding::Reader whole(json);
        // skip() passes over one value, and atEnd() then tells whether anything but white space
        // follows. "[] x" passes the first and must fail the second, while " [ ] " must pass both.
        QCOMPARE(whole.skip() && whole.atEnd(), qtTakes);
        if (!qtTakes)
            return;
        // The top-level array's values, one by one.
        JsonCoding::Reader reader(json);
        QVERIFY(reader.enter('['));
        const QJsonArray array = document.array();
        qsizetype i = 0;
        // next() is asked before each value and told whether it is the first, since a comma is due
        // only from the second on. It returns false at the closing bracket.
        for (bool first = true; reader.next(']', first); first = false, ++i)
            QCOMPARE(reader.value(), std::optional<QJsonValue>(array.at(i)));
        // The loop would also end if next() gave up early, so the number of values read is checked
        // as well.
        QCOMPARE(i, array.size());
        QVERIFY(reader.atEnd());
    }

    // What happens to an item between making its bookmark and resolving it.
    void bookmarkFollowsMoves_data()
    {
        QTest::addColumn<QString>("item");     // made before the bookmark
        QTest::addColumn<QString>("movedTo");  // "" when the item stays
        QTest::addColumn<QString>("expected"); // "" when it must not resolve

        QTest::newRow("unchanged") << "Music/Album"
                                   << ""
                                   << "Music/Album";
        QTest::newRow("folder renamed in place") << "Music/Album"
                                                 << "Music/Album (2019)"
                                                 << "Music/Album (2019)";
        QTest::newRow("moved into a sibling folder") << "Music/Album"
                                                     << "Music/Jazz/Album"
                                                     << "Music/Jazz/Album";
        // The nearest folder that the old and the new place share is Music, so looking in the old
        // parent and its neighbours is not enough.
        QTest::newRow("moved two levels away") << "Music/A/B/Album"
                                               << "Music/C/D/Album"
                                               << "Music/C/D/Album";
        QTest::newRow("file renamed") << "Music/Album/01.flac"
                                      << "Music/Album/01 Intro.flac"
                                      << "Music/Album/01 Intro.flac";
        QTest::newRow("file moved with its folder") << "Music/Album/01.flac"
                                                    << ""
                                                    << "Music/Album/01.flac";
        // A hidden name does not rule out the item itself. The last row puts the item inside a
        // hidden folder instead, and there it must not be found.
        QTest::newRow("moved under a hidden name") << "Music/Album"
                                                   << "Music/.Album"
                                                   << "Music/.Album";
        QTest::newRow("moved into a volume trash") << "Music/Album"
                                                   << ".Trash-0/files/Album"
                                                   << "";
        QTest::newRow("moved into a hidden folder") << "Music/Album"
                                                    << "Music/.hidden/Album"
                                                    << "";
    }

    void bookmarkFollowsMoves()
    {
        QFETCH(QString, item);
        QFETCH(QString, movedTo);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString base = root.path() + QLatin1Char('/');
        // This folder and the one below are both called Album and hold a file of the same name.
        // When Music/A/B/Album moves, Music/Album stays where it is, so a search by name could
        // return the wrong one.
        QVERIFY(TestFiles::write(base + QStringLiteral("Music/Album/01.flac")));
        QVERIFY(TestFiles::write(base + QStringLiteral("Music/A/B/Album/01.flac")));
        QVERIFY(QDir().mkpath(base + QStringLiteral("Music/C/D")));
        QVERIFY(QDir().mkpath(base + QStringLiteral("Music/Other/Deep")));

        const auto bookmark = Bookmark::create(base + item);
        QVERIFY(bookmark);
        QCOMPARE(Bookmark::recordedPath(*bookmark), base + item);
        // A rename within one file system keeps the item's inode, so it is still the same item at
        // its new path.
        if (!movedTo.isEmpty())
            QVERIFY(TestFiles::move(base + item, base + movedTo));

        const auto resolved = Bookmark::resolve(*bookmark);
        if (expected.isEmpty())
            QCOMPARE(resolved, std::nullopt);
        else
            QCOMPARE(resolved, std::optional<QString>(base + expected));
    }

    // The recorded path exists again, yet it must not be taken for the old item. File systems may
    // hand a freed inode number straight to the next file, so path and inode number together are
    // not enough to tell the two apart.
    void replacedItemIsNotTheBookmarkedOne()
    {
        QTemporaryDir root;
        const QString file = root.path() + QStringLiteral("/Music/Album/01.flac");
        const QString folder = root.path() + QStringLiteral("/Music/Other");
        QVERIFY(TestFiles::write(file, "first"));
        QVERIFY(QDir().mkpath(folder));
        const auto fileMark = Bookmark::create(file);
        const auto folderMark = Bookmark::create(folder);
        QVERIFY(fileMark && folderMark);

        // Deleted and made again at the same place: a different item, not a move.
        QVERIFY(QFile::remove(file));
        QVERIFY(TestFiles::write(file, "second"));
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(Bookmark::resolve(*fileMark), std::nullopt);
        QCOMPARE(Bookmark::resolve(*folderMark), std::nullopt);

        // Deleted for good.
        QVERIFY(QFile::remove(file));
        QCOMPARE(Bookmark::resolve(*fileMark), std::nullopt);
    }

    void linksAreNotFollowed()
    {
        QTemporaryDir root, elsewhere;
        const QString item = root.path() + QStringLiteral("/Music/Album");
        QVERIFY(QDir().mkpath(item));
        const auto bookmark = Bookmark::create(item);
        QVERIFY(bookmark);
        // Moved out of reach, though a link inside the library points at it.
        QVERIFY(TestFiles::move(item, elsewhere.path() + QStringLiteral("/Album")));
        // The link leads to the folder that now holds the item, so a search that followed links
        // would find it as Music/Link/Album.
        QVERIFY(QFile::link(elsewhere.path(), root.path() + QStringLiteral("/Music/Link")));
        // Both temporary folders lie side by side in the system's temporary folder. With wider
        // limits the search might come upon the item in its real place, and the case would no
        // longer be about the link.
        const Bookmark::Limits nearOnly{1, 100000, std::chrono::milliseconds(5000)};
        QCOMPARE(Bookmark::resolve(*bookmark, nearOnly), std::nullopt);
    }

    void movedToAnotherFileSystemDoesNotResolve()
    {
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir root;
        // On Linux /dev/shm is usually a file system in memory. Where the temporary folder lies on
        // it too, a move between them would prove nothing.
        if (!QFileInfo(shm).isWritable() || deviceOf(shm) == deviceOf(root.path()))
            QSKIP("no second writable file system here");
        const QString file = root.path() + QStringLiteral("/Music/01.flac");
        QVERIFY(TestFiles::write(file));
        const auto bookmark = Bookmark::create(file);
        QVERIFY(bookmark);
        QTemporaryDir other(shm + QStringLiteral("/orvantis-XXXXXX"));
        // rename(2) cannot cross file systems, so a move there is a copy followed by a removal.
        // The copy is a new file with an identity of its own.
        QVERIFY(QFile::copy(file, other.path() + QStringLiteral("/01.flac")));
        QVERIFY(QFile::remove(file));
        QCOMPARE(Bookmark::resolve(*bookmark), std::nullopt);
    }

    void searchStopsAtItsBudget()
    {
        QTemporaryDir root;
        const QString item = root.path() + QStringLiteral("/Music/Album");
        QVERIFY(QDir().mkpath(item));
        for (int i = 0; i < 50; ++i)
            QVERIFY(TestFiles::write(root.path() + QStringLiteral("/Music/%1").arg(i)));
        const auto bookmark = Bookmark::create(item);
        QVERIFY(TestFiles::move(item, root.path() + QStringLiteral("/Music/zzz/Album")));
        // The second limit, 10, is small beside the 50 other files in Music. The same bookmark is
        // then resolved with the default limits and found, so it is the budget that stops the
        // first search and not the move.
        const Bookmark::Limits tiny{4, 10, std::chrono::milliseconds(5000)};
        QCOMPARE(Bookmark::resolve(*bookmark, tiny), std::nullopt);
        QCOMPARE(Bookmark::resolve(*bookmark),
                 std::optional<QString>(root.path() + QStringLiteral("/Music/zzz/Album")));
    }

    // Paths deeper than the system can name are never recorded by create();
    // one crafted so is refused, without walking its components.
    void craftedDeepPaths_data()
    {
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("resolves");
        // 2,000 times "/a" is 4,000 characters, which with a short temporary root stays under
        // Linux's limit of 4,096 bytes for a path. 30,000 times is 60,000 and far beyond it.
        QTest::newRow("2,000 missing components") << 2000 << true;
        QTest::newRow("30,000 missing components") << 30000 << false;
    }

    void craftedDeepPaths()
    {
        QFETCH(int, components);
        QFETCH(bool, resolves);
        QTemporaryDir root;
        const QString item = root.path() + QStringLiteral("/Music/Album");
        QVERIFY(QDir().mkpath(item));
        const auto bookmark = Bookmark::create(item);
        QVERIFY(bookmark);
        // None of the added folders exists. To find the item the search must climb from the deep
        // path back to Music, the nearest folder that does, and know Album there by its identity.
        const QString deep = root.path() + QStringLiteral("/Music") + QStringLiteral("/a").repeated(components) +
                             QStringLiteral("/Album");
        const QByteArray crafted = withRecordedPath(*bookmark, deep);
        // A path that is too long is refused on reading the bookmark, so not even the recorded
        // path is given out.
        QCOMPARE(Bookmark::recordedPath(crafted), resolves ? std::optional<QString>(deep) : std::nullopt);
        QCOMPARE(Bookmark::resolve(crafted), resolves ? std::optional<QString>(item) : std::nullopt);
    }

    void damagedBookmarksDoNotResolve_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // The bytes hold a zero, which would end the literal early, so the length is passed. Seven
        // bytes are also fewer than the magic's eight.
        QTest::newRow("foreign bytes") << QByteArray("book\x00\x01\x02", 7);
        // The magic is right, but the length after it promises 0x7ffffff0 bytes, nearly 2 GiB,
        // where three follow. The 15 bytes are 8 of magic, 4 of length and "abc". Reading must
        // fail without believing the length.
        QTest::newRow("huge path length") << QByteArray("ORVBKMK1\x7f\xff\xff\xf0"
                                                        "abc",
                                                        15);
    }

    void damagedBookmarksDoNotResolve()
    {
        QFETCH(QByteArray, data);
        QCOMPARE(Bookmark::resolve(data), std::nullopt);
        QCOMPARE(Bookmark::recordedPath(data), std::nullopt);

        QTemporaryDir root;
        auto good = Bookmark::create(root.path());
        QVERIFY(good);
        // The last byte belongs to the identity, so the path can still be read in full and only
        // the identity is short.
        good->chop(1); // cut short
        QCOMPARE(Bookmark::resolve(*good), std::nullopt);
    }

    // Without an item on disk there is no identity to record, so a missing path and an empty one
    // both give no bookmark. Asking for access to an ordinary folder must succeed.
    void nothingToBookmark()
    {
        QTemporaryDir root;
        QCOMPARE(Bookmark::create(root.path() + QStringLiteral("/missing")), std::nullopt);
        QCOMPARE(Bookmark::create(QString()), std::nullopt);
        QVERIFY(Bookmark::startAccessingSecurityScopedResource(root.path()));
    }

    void trashFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inTrash");
        // Asked for as the test runs, since the folder depends on the user's environment. The
        // paths made from it need not exist.
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QTest::newRow("mac trash") << "/Users/x/.Trash/Album" << true;
        QTest::newRow("mac volume trash") << "/Volumes/B/.Trashes/501/Album" << true;
        QTest::newRow("volume trash of a uid") << "/media/usb/.Trash-1000/files/Album" << true;
        QTest::newRow("volume trash") << "/media/usb/.Trash/1000/files/Album" << true;
        QTest::newRow("home trash") << home + "/Trash/files/Album" << true;
        QTest::newRow("home trash itself") << home + "/Trash" << true;
        // The near misses: a plain "Trash" counts only in the home data folder, a name that merely
        // begins like a trash does not count, and the suffix after ".Trash-" must be a number.
        QTest::newRow("a folder named like a trash") << "/Music/Trash/Album" << false;
        QTest::newRow("trash as a prefix") << "/Music/.Trashy/Album" << false;
        QTest::newRow("not a uid") << "/media/usb/.Trash-x/Album" << false;
        QTest::newRow("beside the home trash") << home + "/TrashCan/Album" << false;
    }

    void trashFolders()
    {
        QFETCH(QString, path);
        QFETCH(bool, inTrash);
        QCOMPARE(Trash::contains(path), inTrash);
    }

    void atomicWriteReplacesWholeFiles()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/a/b/store.json");
        QString error;
        // The folders a and b do not exist yet; the write has to make them.
        QVERIFY2(Files::writeAtomically(path, "[1]", &error), qPrintable(error));
        QCOMPARE(TestFiles::read(path), QByteArray("[1]"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(Files::writeAtomically(path, "[]", &error));
        QCOMPARE(TestFiles::read(path), QByteArray("[]"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // A file renamed over the old one brings its own permissions, so the 0600 set above
        // survives only if the write carries it over.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // Hidden files are listed too, so a temporary file left beside the store would show.
        QCOMPARE(QDir(root.path() + QStringLiteral("/a/b")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("store.json")});
    }

    void atomicWriteReplacesALinkWithoutFollowingIt()
    {
        QTemporaryDir root;
        const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
        QVERIFY(TestFiles::write(elsewhere, "theirs"));
        // Qt's permission flags hold one hex digit each for owner, user, group and others, so
        // 0x7777 is mode 0777. That is wider than a new file usually gets, which would show if the
        // target's permissions were taken over.
        QVERIFY(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x7777)));
        const QString path = root.path() + QStringLiteral("/store.json");
        QVERIFY(QFile::link(elsewhere, path));
        QString error;
        QVERIFY2(Files::writeAtomically(path, "[]", &error), qPrintable(error));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(TestFiles::read(path), QByteArray("[]"));
        QCOMPARE(TestFiles::read(elsewhere), QByteArray("theirs"));
        // The new file gets a new file's permissions, not the link target's.
        const QString fresh = root.path() + QStringLiteral("/fresh.json");
        QVERIFY(Files::writeAtomically(fresh, "[]", &error));
        struct stat written, usual;
        // lstat() looks at the entry itself and would show a link as a link. Comparing with a file
        // written just now keeps the user's umask out of the expectation.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &written), 0);
        QCOMPARE(::lstat(QFile::encodeName(fresh).constData(), &usual), 0);
        QCOMPARE(written.st_mode & 07777, usual.st_mode & 07777);
    }

    void failedWriteSaysWhyAndLeavesNothing()
    {
        QTemporaryDir root;
        QVERIFY(TestFiles::write(root.path() + QStringLiteral("/blocker")));
        QString error;
        // blocker is a file, so no folder of that name can be made to hold the store. This fails
        // for every user, where a folder without write permission would not stop root.
        QVERIFY(!Files::writeAtomically(root.path() + QStringLiteral("/blocker/store.json"), "[]", &error));
        QVERIFY(!error.isEmpty());
        // A folder in the way of the target: the rename fails, the temporary file goes.
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/store.json/x")));
        QVERIFY(!Files::writeAtomically(root.path() + QStringLiteral("/store.json"), "[]", &error));
        // Only files are listed, so the folder store.json does not appear, but a leftover
        // temporary file would.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("blocker")});
    }

    void undecodableStoreIsKeptAside()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/playlists.json");
        QVERIFY(TestFiles::write(path, "[{\"broken\""));
        StoreFile store(path, 1 << 20);
        QCOMPARE(store.read(), std::optional<QByteArray>("[{\"broken\""));
        store.markUndecodable();
        // The first write after the mark sets the old file aside; the second must not do the same
        // with the "[]" just written, which is why exactly one such file is expected below.
        QVERIFY(store.write("[]"));
        QVERIFY(store.write("[1]"));
        QCOMPARE(TestFiles::read(path), QByteArray("[1]"));
        const QStringList aside = QDir(root.path()).entryList({QStringLiteral("playlists.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        // The suffix is a date and a time to the second, with Z for UTC.
        QVERIFY(QRegularExpression(QStringLiteral("^playlists\\.json\\.unreadable-\\d{8}T\\d{6}Z$"))
                    .match(aside[0])
                    .hasMatch());
        QCOMPARE(TestFiles::read(root.path() + QLatin1Char('/') + aside[0]), QByteArray("[{\"broken\""));
    }

    // The three rounds usually fall within one second and so share a time stamp, yet each damaged
    // file must be kept under its own name. The mark belongs to the StoreFile object, hence a new
    // one in each round.
    void keptAsideNamesNeverCollide()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/relocation.json");
        for (int i = 0; i < 3; ++i) {
            QVERIFY(TestFiles::write(path, "garbage"));
            StoreFile store(path, 1 << 20);
            store.markUndecodable();
            QVERIFY(store.write("[]"));
        }
        QCOMPARE(QDir(root.path()).entryList({QStringLiteral("relocation.json.unreadable-*")}).size(), 3);
    }

    // The size limit holds for a file read whole, at the limit and past it,
    // and for one whose size is not told beforehand (a file of the kernel's
    // reports 0 and is read as it comes). What is read is the file's bytes,
    // without room for the limit's worth kept beside them.
    void storesAreReadUpToTheirLimit_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("read");
        QTest::newRow("below the limit") << QByteArray(100, 'a') << qint64(101) << true;
        QTest::newRow("at the limit") << QByteArray(101, 'a') << qint64(101) << true;
        QTest::newRow("past the limit") << QByteArray(102, 'a') << qint64(101) << false;
        QTest::newRow("empty") << QByteArray() << qint64(101) << true;
    }

    void storesAreReadUpToTheirLimit()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, limit);
        QFETCH(bool, read);
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/s.json");
        QVERIFY(TestFiles::write(path, content));
        StoreFile store(path, limit);
        const std::optional<QByteArray> bytes = store.read();
        QCOMPARE(bytes.has_value(), read);
        // A refusal must come with a problem and a successful read without one. An empty file
        // counts as read: it gives empty bytes, not nothing.
        QCOMPARE(store.problem().has_value(), !read);
        if (bytes) {
            QCOMPARE(*bytes, content);
            QVERIFY(bytes->capacity() <= content.size() + 1);
        }
    }

    void storesOfUntoldSizeAreReadUpToTheirLimit()
    {
        QFile status(QStringLiteral("/proc/self/maps"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        const qint64 size = status.readAll().size();
        // Makes sure that the file really exceeds the limit of 1000 used next.
        QVERIFY(size > 1000);
        StoreFile small(QStringLiteral("/proc/self/maps"), 1000);
        QCOMPARE(small.read(), std::nullopt);
        // The wording shows that the size was the reason and not a failure to open the file.
        QVERIFY(small.problem() && small.problem()->contains(QStringLiteral("larger than")));
        StoreFile large(QStringLiteral("/proc/self/maps"), 1 << 20);
        const std::optional<QByteArray> whole = large.read();
        // The process's mappings can change between two reads, so the text is not compared with
        // the first one. A closing newline shows that the last line is complete.
        QVERIFY(whole && whole->size() > 1000 && whole->endsWith('\n'));
    }

    // Another process holds the stores' folder as the player quits, with
    // saves running and owed in its stores: quitting waits for the lock once
    // in all, however many saves there are, and then each store is written
    // without it, whole.
    void quittingWaitsOnceForAHeldLock_data()
    {
        QTest::addColumn<int>("stores");
        QTest::addColumn<int>("changes");
        QTest::newRow("one store, a save running and one owed") << 1 << 2;
        QTest::newRow("two stores, a save running and one owed in each") << 2 << 2;
        QTest::newRow("three stores, one save running in each") << 3 << 1;
    }

    void quittingWaitsOnceForAHeldLock()
    {
        QFETCH(int, stores);
        QFETCH(int, changes);
        QTemporaryDir root;
        QProcess holder;
        // flock(1) takes the lock on the folder and keeps it while the command it runs, sleep,
        // goes on.
        holder.start(QStringLiteral("flock"), {root.path(), QStringLiteral("sleep"), QStringLiteral("600")});
        QVERIFY(holder.waitForStarted());
        // A failed QVERIFY returns from the slot at once; the guard still ends the holder and
        // takes back the quitting state.
        const auto release = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
            Ending::reset();
        });
        // A started process does not have the lock yet, so the test waits until it can see it
        // held.
        QTRY_VERIFY(lockedElsewhere(root.path()));

        struct Store
        {
            // saves works on *file, so it is declared after it: members are destroyed in reverse
            // order and the file outlives its saves.
            std::unique_ptr<StoreFile> file;
            std::unique_ptr<StoreSaves> saves;
            QByteArray content;
        };
        // Made at full size at once. The lambdas below keep references to the elements, which a
        // growing vector would move.
        std::vector<Store> all(static_cast<size_t>(stores));
        for (size_t i = 0; i < all.size(); ++i) {
            Store &store = all[i];
            store.file = std::make_unique<StoreFile>(root.filePath(QStringLiteral("s%1.json").arg(i)), 1 << 20);
            store.saves = std::make_unique<StoreSaves>(
                *store.file,
                [&store] {
                    // The outer function copies the content as a save is made and the inner one
                    // writes that copy, so a later change cannot alter a save already under way.
                    return [content = store.content](StoreFile &file) {
                        // Held until the write is done. The write goes ahead whether or not the
                        // lock was won, which is what lets quitting finish here.
                        const StoreFile::Lock held = file.lock();
                        StoreSaves::Outcome outcome;
                        outcome.saved = file.write(content, &outcome.reason);
                        return outcome;
                    };
                },
                nullptr);
        }
        // With two changes the first save is still waiting for the lock when the second is asked
        // for, so that one is owed. The file must end with the last number.
        for (int change = 1; change <= changes; ++change) {
            for (Store &store : all) {
                store.content = QByteArray::number(change);
                store.saves->request();
            }
        }
        // Quitting began just before the lock's share of its time ran out.
        Ending::beginAt(std::chrono::steady_clock::now() - Ending::lockPatience + std::chrono::milliseconds(300));
        // Of the lock's share of the time 300 ms are left now, so one wait for all the stores
        // stays well below the 2000 ms allowed.
        QElapsedTimer quitting;
        quitting.start();
        for (Store &store : all)
            store.saves->finish();
        // A lock waited for by each save in turn would take seconds each.
        QVERIFY2(quitting.elapsed() < 2000, qPrintable(QStringLiteral("%1 ms").arg(quitting.elapsed())));
        // The other process still has the lock, so the files below were indeed written without it.
        QVERIFY(lockedElsewhere(root.path()));
        for (const Store &store : all)
            QCOMPARE(TestFiles::read(store.file->path()), QByteArray::number(changes));
    }

    void quittingLeavesASaveThatDoesNotEnd_data()
    {
        // heldMs is how long the first save is held up, working whether it computes meanwhile or
        // sleeps, and stored what the file holds when finish() returns.
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("working");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("the running save ends in time, then the owed one") << 100 << false << QByteArray("2");
        QTest::newRow("the running save ends after the deadline") << 3000 << false << QByteArray("0");
        // A large store takes seconds to encode: that is no disk hanging.
        QTest::newRow("the running save works past the deadline") << 2500 << true << QByteArray("2");
    }

    // The first save waits as on a disk that does not answer for heldMs (or
    // works that long); quitting's wait for saves ends a second after
    // finish() starts.
    void quittingLeavesASaveThatDoesNotEnd()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, working);
        QFETCH(QByteArray, stored);
        QTemporaryDir root;
        StoreFile file(root.filePath(QStringLiteral("s.json")), 1 << 20);
        // A known start: "0" still in the file means that neither save has written.
        QVERIFY(file.write("0"));
        QSemaphore held;
        QByteArray content;
        bool first = true;
        auto saves = std::make_unique<StoreSaves>(
            file,
            [&] {
                // std::exchange() gives true to the first save and false to later ones, so only
                // the first is held up. The content is copied, as the variable changes before the
                // save writes.
                return [content, wait = std::exchange(first, false), &held, working](StoreFile &into) {
                    // Uses processor time until released, unlike the acquire() below, which
                    // sleeps. The volatile counter keeps the compiler from removing the loop.
                    while (wait && working && !held.tryAcquire()) {
                        volatile unsigned spin = 0;
                        for (int i = 0; i < 100000; ++i)
                            spin = spin + 1;
                    }
                    if (wait && !working)
                        held.acquire();
                    StoreSaves::Outcome outcome;
                    outcome.saved = into.write(content, &outcome.reason);
                    return outcome;
                };
            },
            nullptr);
        // The save of "1" is held up, so the save of "2" is owed behind it.
        content = "1";
        saves->request();
        content = "2";
        saves->request();
        std::thread releasing([&held, heldMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
            held.release();
        });
        // The thread must be joined on every way out, since destroying a joinable std::thread ends
        // the program.
        const auto ended = qScopeGuard([&] {
            releasing.join();
            Ending::reset();
        });
        // Saves may use patience less workersGrace. Counted from a start of now - patience +
        // workersGrace + 1 s, that time ends one second from now.
        Ending::beginAt(std::chrono::steady_clock::now() - Ending::patience + Ending::workersGrace +
                        std::chrono::seconds(1));
        saves->finish();
        QCOMPARE(TestFiles::read(file.path()), stored);
        // The save left running still has the file until it ends.
        saves.reset();
        // Once the release comes, the save that was running writes its "1". The owed "2" is not
        // begun any more.
        if (stored == "0")
            QCOMPARE(TestFiles::read(file.path()), QByteArray("1"));
    }

    // The player quits while a store is still being read (the read is held,
    // as on a disk that does not answer). With nothing changed meanwhile the
    // file holds all there is: quitting and the store's end do not wait for
    // the read, and nothing is written, then or by a later change. A change
    // made during the read is combined with the file's content, never
    // written over it.
    void quittingDuringALoad_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("nothing changed meanwhile") << false << QByteArray("file");
        QTest::newRow("a change made meanwhile") << true << QByteArray("file+change");
    }

    void quittingDuringALoad()
    {
        QFETCH(bool, changed);
        QFETCH(QByteArray, stored);
        QTemporaryDir root;
        StoreFile file(root.filePath(QStringLiteral("s.json")), 1 << 20);
        QVERIFY(TestFiles::write(file.path(), "file"));
        // The function that reads can outlive this slot's variables, as the store's end does not
        // wait for it. It therefore shares ownership of what it uses instead of referring to the
        // stack.
        auto reading = std::make_shared<QSemaphore>();
        auto held = std::make_shared<QSemaphore>();
        auto released = std::make_shared<std::atomic_bool>(false);
        auto stoppedEarly = std::make_shared<std::atomic_bool>(false);
        QByteArray loaded;
        QByteArray change;
        auto saves = std::make_unique<StoreSaves>(
            file,
            [&] {
                // Puts together what was loaded and what was changed. Made before the load has
                // ended it would lack "file", so the expected "file+change" shows that the save
                // waited for the load.
                return [content = loaded + change](StoreFile &into) {
                    StoreSaves::Outcome outcome;
                    outcome.saved = into.write(content, &outcome.reason);
                    return outcome;
                };
            },
            nullptr);
        saves->load(
            true,
            [reading, held, stoppedEarly](const QByteArray &bytes) -> std::optional<QByteArray> {
                // Tells the test that the read has begun, then stops until the test lets it go on.
                reading->release();
                held->acquire();
                // Asked after the wait, so it shows whether a read that was left behind can tell
                // that nobody needs its result.
                stoppedEarly->store(StoreSaves::loadLeft());
                return bytes;
            },
            [&](const QByteArray &entries, const std::optional<QString> &) { loaded = entries; });
        // Quitting must find the load under way and not merely asked for.
        QVERIFY(reading->tryAcquire(1, 10000));
        if (changed) {
            change = "+change";
            saves->request();
        }
        // Only if the store's end waited for the read would it still be
        // held once the process is well past its own end.
        auto early = std::make_shared<QSemaphore>();
        // With a change the read is released at once, since the save needs its result. Without one
        // it stays held until the test says so, or for 20 seconds at most, so a store that wrongly
        // waits fails the check of released instead of hanging.
        std::thread releasing([held, released, changed, early] {
            if (!changed)
                early->tryAcquire(1, 20000);
            released->store(true);
            held->release();
        });
        const auto ended = qScopeGuard([&] {
            // Comes before the join, which could otherwise last the whole 20 seconds.
            early->release();
            if (releasing.joinable())
                releasing.join();
            Ending::reset();
        });
        Ending::begin();
        saves->finish();
        if (!changed) {
            // A later change is not written over the unread file either.
            change = "+later";
            saves->request();
            saves.reset();
            // The store is gone while the read is still held, so its end cannot have waited for
            // it.
            QVERIFY(!released->load());
        } else {
            saves.reset();
        }
        QCOMPARE(TestFiles::read(file.path()), stored);
        if (!changed) {
            early->release();
            releasing.join();
            // The read goes on only now, after the store's end, and must learn that it was left.
            QTRY_VERIFY(stoppedEarly->load());
        }
    }

    void emptyOrMissingStoresAreNotKept()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/s.json");
        StoreFile missing(path, 1 << 20);
        // A missing file gives nothing, an empty one gives empty bytes; callers can tell the two
        // apart.
        QCOMPARE(missing.read(), std::nullopt);
        QVERIFY(TestFiles::write(path, ""));
        StoreFile empty(path, 1 << 20);
        QCOMPARE(empty.read(), std::optional<QByteArray>(QByteArray("")));
        // Even when marked, an empty file holds nothing worth keeping, so the write replaces it
        // and the folder lists the store alone.
        empty.markUndecodable();
        QVERIFY(empty.write("[]"));
        QCOMPARE(QDir(root.path()).entryList(QDir::Files), QStringList{QStringLiteral("s.json")});
    }
};

// A main without a GUI still provides the event loop that QProcess and the QTRY checks rely on,
// and needs no display.
QTEST_GUILESS_MAIN(FilesTest)
#include "tst_files.moc"
