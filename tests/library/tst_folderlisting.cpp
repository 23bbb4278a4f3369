/*
 * Checks what FolderScanner reports for real folders on disk. A typical test builds a LibraryTree,
 * lists one of its folders through list(), which waits for the scanner's future, and compares
 * names, order, ids and track fields with what was put there. Where the order is in question, the
 * expected one is worked out separately from the directory's own order or from the plain
 * comparison function. The scanner is a member shared by the test functions, while trees are local
 * and vanish when a function returns.
 */
#include "LibraryTree.h"

#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "services/library/DisplayOrder.h"
#include "services/library/FolderScanner.h"

#include <QDirIterator>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

namespace {

QStringList names(const QList<FolderItem> &folders)
{
    QStringList result;
    for (const FolderItem &folder : folders)
        result << folder.name();
    return result;
}

// Takes the name from the id, not the title, so the extension is included and the check does not
// depend on how titles are derived.
QStringList fileNames(const QList<Track> &tracks)
{
    QStringList result;
    for (const Track &track : tracks)
        result << QFileInfo(track.id()).fileName();
    return result;
}

} // namespace

class FolderListingTest : public QObject
{
    Q_OBJECT

private:
    FolderScanner scanner;

    // Blocks until the listing is done, so tests can compare the result at once.
    DirectorySnapshot list(const QUrl &url) { return scanner.listDirectory(url).result(); }

private Q_SLOTS:
    void listsFoldersAndPlayableFilesInDisplayOrder()
    {
        LibraryTree tree;
        // Made in an order unlike the expected one, with mixed case, numbers of different length,
        // a file that is not audio and two names that begin with a dot.
        tree.make({QStringLiteral("Lib/sub2/"), QStringLiteral("Lib/Sub/"), QStringLiteral("Lib/b.MP3"),
                   QStringLiteral("Lib/10 x.mp3"), QStringLiteral("Lib/A.flac"), QStringLiteral("Lib/2 x.mp3"),
                   QStringLiteral("Lib/c.txt"), QStringLiteral("Lib/.hidden.mp3"), QStringLiteral("Lib/.Hidden/")});
        const DirectorySnapshot snapshot = list(tree.url(QStringLiteral("Lib")));
        // Case does not decide the order: "Sub" comes before "sub2" because it is shorter. Below,
        // 2 comes before 10 because digits compare as numbers, and the text file and the dotted
        // names are missing.
        QCOMPARE(names(snapshot.folders), (QStringList{QStringLiteral("Sub"), QStringLiteral("sub2")}));
        QCOMPARE(fileNames(snapshot.tracks), (QStringList{QStringLiteral("2 x.mp3"), QStringLiteral("10 x.mp3"),
                                                          QStringLiteral("A.flac"), QStringLiteral("b.MP3")}));
        QCOMPARE(snapshot.tracks.last().format, QStringLiteral("MP3"));
        for (const FolderItem &folder : snapshot.folders) {
            QCOMPARE(folder.id(), tree.path(QStringLiteral("Lib/") + folder.name()));
            QCOMPARE(folder.url(), QUrl::fromLocalFile(folder.id()));
            QVERIFY(folder.isDirectory());
            // No value means the subfolder has not been looked into, which differs from an empty
            // list. A listing goes one level deep.
            QVERIFY(!folder.children.has_value());
            QVERIFY(folder.tracks.isEmpty());
        }
    }

    void sortKeysAgreeWithTheComparison()
    {
        // Listings sort by collation keys; they must give the order of the
        // comparison itself, ties kept in place.
        const QList<QString> names{QStringLiteral("b.MP3"),
                                   QStringLiteral("10 x.mp3"),
                                   QStringLiteral("A.flac"),
                                   QStringLiteral("2 x.mp3"),
                                   QStringLiteral("abc"),
                                   QStringLiteral("ABC"),
                                   QStringLiteral("Caf\u00e9"),
                                   QStringLiteral("Cafe\u0301"),
                                   QStringLiteral("Cafe"),
                                   QStringLiteral("cafe 2"),
                                   QStringLiteral("_under"),
                                   QStringLiteral("-dash"),
                                   QStringLiteral("(1) paren"),
                                   QStringLiteral("007"),
                                   QStringLiteral("7"),
                                   QStringLiteral("Zebra"),
                                   QStringLiteral("\u00c5ngstr\u00f6m"),
                                   QStringLiteral("\u00e6ther"),
                                   QStringLiteral("x 1.2.mp3"),
                                   QStringLiteral("x 1.10.mp3"),
                                   QStringLiteral("\u65e5\u672c"),
                                   QStringLiteral("")};
        // Parentheses make a list of that many elements; braces would make a list holding the one
        // number.
        QList<qsizetype> expected(names.size());
        // Starts as the positions 0 to 21 and is then sorted by the names they point to. The
        // stable sort leaves names that compare equal in their original order.
        std::iota(expected.begin(), expected.end(), qsizetype(0));
        std::stable_sort(expected.begin(), expected.end(), [&](qsizetype a, qsizetype b) {
            return Text::localizedStandardCompare(names[a], names[b]) < 0;
        });
        // order() returns positions into names, not the names themselves, so it is compared with
        // the sorted positions.
        const std::vector<qsizetype> order = DisplayOrder::order(names);
        QCOMPARE(QList<qsizetype>(order.begin(), order.end()), expected);
    }

    void largeFolderListsInDisplayOrder()
    {
        // Large enough that keys and tracks are made in several chunks.
        LibraryTree tree;
        QStringList files;
        // Two neighbouring values of i share a number: 0 gives "0 song.FLAC", 1 gives "0
        // Song.mp3", 2 and 3 give "1 song.mp3" and "1 Song.mp3". A pair is a tie where both
        // extensions are the same, as in the second one.
        for (int i = 0; i < 2600; ++i) // pairs that differ only in case: ties
            files << QStringLiteral("%1 %2.%3")
                         .arg(i / 2)
                         .arg(i % 2 ? QStringLiteral("Song") : QStringLiteral("song"))
                         .arg(i % 5 ? QStringLiteral("mp3") : QStringLiteral("FLAC"));
        tree.make(files, 7);
        QStringList expected;
        // QDirIterator does not sort, so the names arrive in the file system's order. The stable
        // sort below keeps that order among ties, which is what the listing has to match.
        QDirIterator it(tree.path(), QDir::Files);
        while (it.hasNext())
            expected << it.next().section(QLatin1Char('/'), -1);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const QString &a, const QString &b) { return Text::localizedStandardCompare(a, b) < 0; });
        const DirectorySnapshot snapshot = list(tree.url());
        QCOMPARE(fileNames(snapshot.tracks), expected);
        for (const Track &track : snapshot.tracks) {
            const QString name = QFileInfo(track.id()).fileName();
            // Splitting at the first dot is enough here, because the generated names hold exactly
            // one.
            QCOMPARE(track.title, name.section(QLatin1Char('.'), 0, 0));
            QCOMPARE(track.format, name.section(QLatin1Char('.'), 1).toUpper());
            // The album is the name of the folder listed, in this case the temporary directory
            // itself.
            QCOMPARE(track.album, QFileInfo(tree.path()).fileName());
            QCOMPARE(track.fileSize, 7);
        }
    }

    void placeholderTrackFields()
    {
        LibraryTree tree;
        // The content is 1234 times the letter x and no audio, so the fields can come only from
        // the name, the folder and the size.
        tree.make({QStringLiteral("Blue Train/01 Blue Train.flac")}, 1234);
        const DirectorySnapshot snapshot = list(tree.url(QStringLiteral("Blue Train")));
        QCOMPARE(snapshot.tracks.size(), 1);
        const Track &track = snapshot.tracks.first();
        const QString path = tree.path(QStringLiteral("Blue Train/01 Blue Train.flac"));
        QCOMPARE(track.id(), path);
        QCOMPARE(track.url(), QUrl::fromLocalFile(path));
        // The leading number stays in the title and is not taken for a track number, which the
        // check further down requires to be unset.
        QCOMPARE(track.title, QStringLiteral("01 Blue Train"));
        QVERIFY(track.artist.isEmpty());
        QVERIFY(track.albumArtist.isEmpty());
        QCOMPARE(track.album, QStringLiteral("Blue Train"));
        QCOMPARE(track.duration, 0.0);
        QCOMPARE(track.format, QStringLiteral("FLAC"));
        QCOMPARE(track.fileSize, 1234);
        QVERIFY(!track.year && !track.genre && !track.trackNumber && !track.bitrate && !track.sampleRate &&
                !track.artworkData);
        // The format is given in lower case here, yet this track must equal the listed one, whose
        // format was just found to be "FLAC".
        const Track expected(Track::Fields{.url = QUrl::fromLocalFile(path),
                                           .title = QStringLiteral("01 Blue Train"),
                                           .artist = QString(),
                                           .album = QStringLiteral("Blue Train"),
                                           .albumArtist = QString(),
                                           .format = QStringLiteral("flac"),
                                           .fileSize = 1234});
        QCOMPARE(track, expected);
    }

    // Each row is one file name and the format it must be listed with. An empty format means that
    // the file must not be listed at all.
    void entryByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format"); // "" when left out

        QTest::newRow("mp3") << "a.mp3"
                             << "MP3";
        QTest::newRow("mixed case") << "SONG.Mp3"
                                    << "MP3";
        QTest::newRow("m4a") << "a.m4a"
                             << "M4A";
        QTest::newRow("flac") << "a.flac"
                              << "FLAC";
        QTest::newRow("wav") << "a.wav"
                             << "WAV";
        QTest::newRow("aiff") << "a.aiff"
                              << "AIFF";
        QTest::newRow("aif") << "a.AIF"
                             << "AIF";
        QTest::newRow("aac") << "a.aac"
                             << "AAC";
        QTest::newRow("ogg") << "a.ogg"
                             << "OGG";
        QTest::newRow("alac") << "a.alac"
                              << "ALAC";
        // What follows the last dot decides. This name is FLAC with the title "live.2019", while
        // "a.mp3.txt" below is no track although it contains a playable extension.
        QTest::newRow("two dots") << "live.2019.flac"
                                  << "FLAC";
        QTest::newRow("not playable") << "notes.txt"
                                      << "";
        QTest::newRow("playable then other") << "a.mp3.txt"
                                             << "";
        // The whole name is "mp3" with no dot before it, so it has no extension.
        QTest::newRow("no extension") << "mp3"
                                      << "";
        QTest::newRow("trailing dot") << "a.mp3."
                                      << "";
        QTest::newRow("opus is not listed") << "a.opus"
                                            << "";
        QTest::newRow("non-ASCII extension") << "a.fl\u00e4c"
                                             << "";
    }

    void entryByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, format);
        LibraryTree tree;
        tree.make({name});
        const DirectorySnapshot snapshot = list(tree.url());
        QVERIFY(snapshot.folders.isEmpty());
        if (format.isEmpty()) {
            QVERIFY(snapshot.tracks.isEmpty());
            return;
        }
        QCOMPARE(snapshot.tracks.size(), 1);
        QCOMPARE(snapshot.tracks.first().format, format);
        // The title is what stands before the last dot, with its case unchanged.
        QCOMPARE(snapshot.tracks.first().title, name.left(name.lastIndexOf(QLatin1Char('.'))));
    }

    void folderWithAudioExtensionIsAFolder()
    {
        LibraryTree tree;
        // The kind of the entry decides, not its name: a folder called "Live.flac" is listed as a
        // folder and never as a track.
        tree.make({QStringLiteral("Live.flac/"), QStringLiteral("My.app/")});
        const DirectorySnapshot snapshot = list(tree.url());
        QCOMPARE(names(snapshot.folders), (QStringList{QStringLiteral("Live.flac"), QStringLiteral("My.app")}));
        QVERIFY(snapshot.tracks.isEmpty());
    }

    void linksPipesAndOtherEntriesAreLeftOut()
    {
        LibraryTree tree;
        tree.make(
            {QStringLiteral("Lib/real.mp3"), QStringLiteral("Elsewhere/Album/"), QStringLiteral("Elsewhere/song.mp3")});
        // Links to a real folder and a real song come first. Both targets are good, so these
        // entries are left out for being links and not for being broken.
        tree.link(tree.path(QStringLiteral("Elsewhere/Album")), QStringLiteral("Lib/Album link"));
        tree.link(tree.path(QStringLiteral("Elsewhere/song.mp3")), QStringLiteral("Lib/link.mp3"));
        // Relative targets are resolved inside Lib: this one does not exist, the next points to
        // itself, and ".." would lead a scanner that followed it back to the top of the tree.
        tree.link(QStringLiteral("missing.mp3"), QStringLiteral("Lib/dangling.mp3"));
        tree.link(QStringLiteral("loop.mp3"), QStringLiteral("Lib/loop.mp3"));
        tree.link(QStringLiteral(".."), QStringLiteral("Lib/up"));
        // Has a playable extension, so the name alone would let it through. Opening a pipe for
        // reading can also block until a writer appears.
        tree.makeFifo(QStringLiteral("Lib/pipe.mp3"));
        const DirectorySnapshot snapshot = list(tree.url(QStringLiteral("Lib")));
        QVERIFY(snapshot.folders.isEmpty());
        QCOMPARE(fileNames(snapshot.tracks), QStringList{QStringLiteral("real.mp3")});
    }

    // Targets that cannot be listed as folders. Each must give an empty snapshot, without an error
    // or a hang.
    void unreadableTargetsGiveAnEmptySnapshot_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing folder") << "Missing";
        QTest::newRow("regular file") << "Lib/a.mp3";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link loop") << "loop";
        QTest::newRow("dangling link") << "dangling";
    }

    void unreadableTargetsGiveAnEmptySnapshot()
    {
        QFETCH(QString, target);
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/a.mp3")});
        tree.makeFifo(QStringLiteral("pipe"));
        // The link's target is its own name, so resolving it never reaches a folder.
        tree.link(QStringLiteral("loop"), QStringLiteral("loop"));
        tree.link(QStringLiteral("nowhere"), QStringLiteral("dangling"));
        QCOMPARE(list(tree.url(target)), DirectorySnapshot());
    }

    void emptyOrOddURLsGiveAnEmptySnapshot()
    {
        QCOMPARE(list(QUrl()), DirectorySnapshot());
        // Not a local file, so there is no folder on disk to list.
        QCOMPARE(list(QUrl(QStringLiteral("https://example.com/Music"))), DirectorySnapshot());
        // A NUL would cut the path short, to a folder that was not asked for.
        LibraryTree tree;
        // The file is there to expose the mistake: a path cut at the NUL would name the tree's own
        // folder, and the snapshot would then hold a.mp3.
        tree.make({QStringLiteral("a.mp3")});
        QCOMPARE(list(QUrl(tree.url().toString() + QStringLiteral("%00Other"))), DirectorySnapshot());
    }

    void folderThatIsALinkIsListedUnderItsOwnPath()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Real/a.mp3"), QStringLiteral("Real/Sub/")});
        // A link that is asked for directly is followed, unlike links found inside a folder. The
        // ids stay below Root, the path that was asked for, and do not switch to Real.
        tree.link(tree.path(QStringLiteral("Real")), QStringLiteral("Root"));
        const DirectorySnapshot snapshot = list(tree.url(QStringLiteral("Root")));
        // value(0) gives a default item when a list is empty, so a missing entry fails the
        // comparison instead of reading out of range.
        QCOMPARE(relativeIds(tree, {snapshot.folders.value(0).id(), snapshot.tracks.value(0).id()}),
                 (QStringList{QStringLiteral("Root/Sub"), QStringLiteral("Root/a.mp3")}));
        QCOMPARE(snapshot.tracks.first().album, QStringLiteral("Root"));
    }

    void idsAreStandardisedWhateverTheFolderURL()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/Sub/"), QStringLiteral("Lib/a.mp3")});
        // Goes through ".", into Sub and back out, and ends in a slash. The ids must come out as
        // if Lib had been given, and the album must be "Lib" and not the empty text after the last
        // slash.
        const QString odd = tree.path() + QStringLiteral("/./Lib/Sub/../");
        const DirectorySnapshot snapshot = list(QUrl::fromLocalFile(odd));
        QCOMPARE(relativeIds(tree, {snapshot.folders.value(0).id(), snapshot.tracks.value(0).id()}),
                 (QStringList{QStringLiteral("Lib/Sub"), QStringLiteral("Lib/a.mp3")}));
        QCOMPARE(snapshot.tracks.first().album, QStringLiteral("Lib"));
    }

    void namesWithURLCharactersRoundTrip()
    {
        LibraryTree tree;
        // Characters with a meaning in URLs, and a backslash that is an ordinary character in a
        // Linux name. The literal "%20" must survive as three characters and not turn into a space
        // on the way through the URL.
        const QStringList odd{QStringLiteral("#1 hit?.mp3"), QStringLiteral("100% [live] & more.flac"),
                              QStringLiteral("a%20b.ogg"), QStringLiteral("C:\\x.wav"),
                              QStringLiteral("Sigur R\u00f3s \u2013 \u00c1g\u00e6tis.mp3")};
        tree.make(odd);
        const DirectorySnapshot snapshot = list(tree.url());
        QCOMPARE(snapshot.tracks.size(), odd.size());
        for (const Track &track : snapshot.tracks) {
            // Asks the file system, so an id that merely looks right but leads nowhere is caught.
            QVERIFY2(QFileInfo::exists(track.id()), qPrintable(track.id()));
            QCOMPARE(track.url().toLocalFile(), track.id());
            QVERIFY(odd.contains(QFileInfo(track.id()).fileName()));
        }
    }

    void namesThatAreNotUTF8AreListedAndReachTheirEntries()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("ok.mp3"), QStringLiteral("Good/"), QStringLiteral("M.mp3")});
        // These byte sequences are invalid UTF-8 in different ways: a byte that never occurs in
        // it, Latin-1 letters, an overlong form and an encoded surrogate. Decoding and encoding
        // again as ordinary text would lose them.
        tree.makeRaw(QByteArray("bad\xff name.mp3"), false);
        tree.makeRaw(QByteArray("Latin1 \xe9t\xe9"), true);
        tree.makeRaw(QByteArray("overlong \xc0\xaf.mp3"), false);
        tree.makeRaw(QByteArray("surrogate \xed\xa0\x80.flac"), false);
        // Not playable, so it must be missing from the results below: a stray byte does not get a
        // file past the extension check.
        tree.makeRaw(QByteArray("Caf\xe9.txt"), false);
        const DirectorySnapshot snapshot = list(tree.url());

        // In display order, each stray byte shown as a replacement character.
        QStringList shownFolders, shownFiles, titles;
        // name() and the id stand for the raw bytes and go through display() before they are
        // compared with readable text. The title is compared directly, so it must already be in
        // its shown form.
        for (const FolderItem &folder : snapshot.folders)
            shownFolders << FileNames::display(folder.name());
        for (const Track &track : snapshot.tracks) {
            shownFiles << FileNames::display(Paths::lastPathComponent(track.id()));
            titles << track.title;
        }
        const QString r(QChar::ReplacementCharacter);
        QCOMPARE(shownFolders, (QStringList{QStringLiteral("Good"), QStringLiteral("Latin1 ") + r + "t" + r}));
        // One replacement per byte, not per broken sequence: the overlong form gives two and the
        // surrogate three.
        QCOMPARE(shownFiles, (QStringList{QStringLiteral("bad") + r + " name.mp3", QStringLiteral("M.mp3"),
                                          QStringLiteral("ok.mp3"), QStringLiteral("overlong ") + r + r + ".mp3",
                                          QStringLiteral("surrogate ") + r + r + r + ".flac"}));
        QCOMPARE(titles, (QStringList{QStringLiteral("bad") + r + " name", QStringLiteral("M"), QStringLiteral("ok"),
                                      QStringLiteral("overlong ") + r + r, QStringLiteral("surrogate ") + r + r + r}));

        // Each id names the very entry the kernel listed, through its URL too.
        QList<QByteArray> listed;
        for (const FolderItem &folder : snapshot.folders)
            listed << FileNames::encode(Paths::path(folder.url()));
        // The URL is written out as text and parsed again, so the stray bytes have to survive that
        // form too, not just the QUrl object.
        for (const Track &track : snapshot.tracks)
            listed << FileNames::encode(Paths::path(QUrl(track.url().toString(QUrl::FullyEncoded))));
        const QByteArray base = QFile::encodeName(tree.path()) + '/';
        // Folders were added first, then the tracks, each in display order. "Good" therefore
        // stands before "bad", although the two would sort the other way round in one list.
        QCOMPARE(listed, (QList<QByteArray>{base + "Good", base + "Latin1 \xe9t\xe9", base + "bad\xff name.mp3",
                                            base + "M.mp3", base + "ok.mp3", base + "overlong \xc0\xaf.mp3",
                                            base + "surrogate \xed\xa0\x80.flac"}));
        // A listing of the folder goes on below it.
        tree.makeRaw(QByteArray("Latin1 \xe9t\xe9/01 \xe9.ogg"), false);
        // The last folder is the one with the Latin-1 name. Its URL is used as the listing gave
        // it, so the scanner must get back to the same bytes on disk.
        const DirectorySnapshot inner = list(snapshot.folders.last().url());
        QCOMPARE(inner.tracks.size(), 1);
        QCOMPARE(FileNames::encode(inner.tracks.first().id()), base + "Latin1 \xe9t\xe9/01 \xe9.ogg");
        // The album is text to show, with a replacement for each stray byte, while the id above
        // keeps the bytes.
        QCOMPARE(inner.tracks.first().album, QStringLiteral("Latin1 ") + r + "t" + r);
    }

    // Whatever bytes a name holds, the listing gives the entry under those
    // very bytes, through its id and its URL's text alike.
    void everyNameIsListedByteForByte_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("shown"); // a folder's name or a file's title; "" when not listed
        // U+FEFF as UTF-8. Decoders often drop it at the start of a text as a byte-order mark,
        // which here would lose three bytes of the name and lead to a different entry.
        const QByteArray bom("\xef\xbb\xbf");
        const QString feff(QChar(0xfeff));
        QTest::newRow("U+FEFF leading") << bom + "a.mp3" << false << feff + "a";
        QTest::newRow("U+FEFF inside") << "a" + bom + "b.mp3" << false << "a" + feff + "b";
        QTest::newRow("U+FEFF twice") << bom + bom + "a.mp3" << false << feff + feff + "a";
        // Does not count as hidden, because its first character is U+FEFF and not the dot. The
        // title is that one character.
        QTest::newRow("U+FEFF before the extension") << bom + ".mp3" << false << feff;
        QTest::newRow("only U+FEFF, a folder") << bom << true << feff;
        QTest::newRow("U+FEFF after stray bytes")
            << "\xff" + bom + "a.mp3" << false << QString(QChar::ReplacementCharacter) + feff + "a";
        // Might be taken for the start of UTF-16 text, but must be read as two stray bytes. The
        // literal is split because the "a" would otherwise be read as another digit of the hex
        // escape.
        QTest::newRow("UTF-16 byte-order mark") << QByteArray("\xff\xfe"
                                                              "a.mp3")
                                                << false << QString(2, QChar::ReplacementCharacter) + "a";
        // U+FFFE, U+FDD0 and U+10FFFF are valid in UTF-8 although they are noncharacters, so they
        // must be kept and not shown as replacements.
        QTest::newRow("noncharacters") << QByteArray("\xef\xbf\xbe\xef\xb7\x90\xf4\x8f\xbf\xbf"
                                                     "a.mp3")
                                       << false << QStringLiteral("\ufffe\ufdd0\U0010FFFFa");
        // A Linux file name may hold any byte but NUL and the slash, so line breaks and tabs have
        // to come through unchanged.
        QTest::newRow("control characters")
            << QByteArray("a\n\t\r\x01\x7f.mp3") << false << QStringLiteral("a\n\t\r\x01\x7f");
        QTest::newRow("line and paragraph separators")
            << QByteArray("a\xe2\x80\xa8\xe2\x80\xa9\xc2\x85.mp3") << false << QStringLiteral("a\u2028\u2029\u0085");
        // An "e" followed by a combining accent has to stay two characters. Composing them would
        // name a different file.
        QTest::newRow("decomposed") << QByteArray("e\xcc\x81.mp3") << false << QStringLiteral("e\u0301");
        QTest::newRow("decomposed folder") << QByteArray("Cafe\xcc\x81") << true << QStringLiteral("Cafe\u0301");
        // 3 bytes of U+FEFF, 243 letters, 4 bytes for the note and 5 for the extension make 255,
        // the longest name common Linux file systems allow.
        QTest::newRow("255 bytes") << bom + QByteArray(243, 'x') + "\xf0\x9f\x8e\xb5.flac" << false
                                   << feff + QString(243, QLatin1Char('x')) + QStringLiteral("\U0001F3B5");
        // The last dot starts the extension, so two of the three dots stay in the title.
        QTest::newRow("dots inside") << QByteArray("a...mp3") << false << QStringLiteral("a..");
        // Begins with a dot and so counts as hidden. It is an ordinary folder name, unlike "." and
        // "..".
        QTest::newRow("dots only, hidden") << QByteArray("...") << true << QString();
    }
    void everyNameIsListedByteForByte()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, folder);
        QFETCH(QString, shown);
        LibraryTree tree;
        tree.makeRaw(name, folder);
        const DirectorySnapshot snapshot = list(tree.url());
        if (shown.isEmpty()) {
            QVERIFY(snapshot.folders.isEmpty() && snapshot.tracks.isEmpty());
            return;
        }
        // Exactly one entry in total, so a folder reported as a track as well would fail here.
        QCOMPARE(snapshot.folders.size() + snapshot.tracks.size(), 1);
        const QString id = folder ? snapshot.folders.value(0).id() : snapshot.tracks.value(0).id();
        const QUrl url = folder ? snapshot.folders.value(0).url() : snapshot.tracks.value(0).url();
        const QByteArray bytes = QFile::encodeName(tree.path()) + '/' + name;
        QCOMPARE(FileNames::encode(id), bytes);
        // Goes from URL to text, back to a URL, then to a path and its bytes, so a loss at one of
        // these steps shows up.
        QCOMPARE(FileNames::encode(Paths::path(Paths::url(Paths::urlText(url)))), bytes);
        // Compared without display(), which works because the rows with stray bytes are files, and
        // a file's title is already in its shown form.
        QCOMPARE(folder ? snapshot.folders.value(0).name() : snapshot.tracks.value(0).title, shown);
        if (!folder)
            return;
        // Listed inside too, under the folder's own bytes.
        tree.makeRaw(name + "/" + name + ".ogg", false);
        // Listed through the URL the first listing returned, so the folder's bytes must lead back
        // to the folder and also begin the id of the file inside.
        const DirectorySnapshot inner = list(url);
        QCOMPARE(inner.tracks.size(), 1);
        QCOMPARE(FileNames::encode(inner.tracks.value(0).id()), bytes + '/' + name + ".ogg");
    }

    void composedAndDecomposedNamesAreKeptAsWritten()
    {
        LibraryTree tree;
        const QString decomposed = QStringLiteral("Cafe\u0301 1.mp3");
        const QString composed = QStringLiteral("Caf\u00e9 2.mp3");
        tree.make({decomposed, composed});
        const DirectorySnapshot snapshot = list(tree.url());
        // The accented letters compare as equal, so the digits 1 and 2 decide the order. The names
        // themselves must come back in the two forms they were written in, neither one converted.
        QCOMPARE(fileNames(snapshot.tracks), (QStringList{decomposed, composed}));
        QVERIFY(QFileInfo::exists(snapshot.tracks.first().id()));
    }

    void namesTheOrderFindsTheSameKeepTheFileSystemOrder()
    {
        LibraryTree tree;
        // These names differ only in case and compare as equal, so sorting gives no reason to move
        // them, and they must stay as the directory returned them.
        const QStringList same{QStringLiteral("abc.mp3"), QStringLiteral("ABC.mp3"), QStringLiteral("Abc.mp3"),
                               QStringLiteral("aBc.mp3"), QStringLiteral("abC.mp3")};
        const QStringList sameFolders{QStringLiteral("x/"), QStringLiteral("X/")};
        tree.make(same + sameFolders);
        QStringList fileSystemOrder, folderOrder;
        QDirIterator it(tree.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        while (it.hasNext()) {
            // Moves to the next entry, and the line below then asks about that entry. Folders and
            // files are gathered apart because a snapshot also keeps them in separate lists.
            it.next();
            (it.fileInfo().isDir() ? folderOrder : fileSystemOrder) << it.fileName();
        }
        const DirectorySnapshot snapshot = list(tree.url());
        QCOMPARE(fileNames(snapshot.tracks), fileSystemOrder);
        QCOMPARE(names(snapshot.folders), folderOrder);
    }

    void unreadableFolders()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Closed/a.mp3"), QStringLiteral("Closed/Sub/"), QStringLiteral("Names only/b.flac"),
                   QStringLiteral("Names only/notes.txt"), QStringLiteral("Names only/Sub/")},
                  500);
        // Mode 0 forbids even reading the names, so this folder must appear empty despite its
        // content.
        tree.setMode(QStringLiteral("Closed"), 0);
        tree.setMode(QStringLiteral("Names only"), 0444); // entries readable, their properties not
        FolderScanner &scanner = this->scanner;
        QString why;
        // Root passes permission checks, so when the test runs as root the lambda runs in a forked
        // child, and what it returns is sent back as text lines.
        const auto lines = withPermissionsEnforced(
            tree,
            [&] {
                QStringList out;
                for (const QString &folder : {QStringLiteral("Closed"), QStringLiteral("Names only")}) {
                    // Gives the snapshot directly, without a future to wait for. A forked child
                    // has just the thread that called fork(), so work handed to the parent's pool
                    // threads would never be done.
                    const DirectorySnapshot s = scanner.listDirectoryNow(tree.url(folder));
                    // Sub must still be recognised as a folder although its properties cannot be
                    // read. The file comes out as "b.flac FLAC 0", where the real size of 500
                    // shows that the 0 was not read from disk.
                    QStringList entries = names(s.folders);
                    for (const Track &t : s.tracks)
                        entries
                            << QStringLiteral("%1 %2 %3").arg(QFileInfo(t.id()).fileName(), t.format).arg(t.fileSize);
                    out << folder + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
                }
                return out;
            },
            &why);
        // Restored before the skip and the comparison, since both can leave the function, and the
        // temporary tree cannot be fully removed while these folders are closed.
        tree.setMode(QStringLiteral("Closed"), 0755);
        tree.setMode(QStringLiteral("Names only"), 0755);
        if (!lines)
            QSKIP(qPrintable(why));
        // A playable file whose size cannot be read is still listed, with size 0.
        QCOMPARE(*lines, (QStringList{QStringLiteral("Closed: "), QStringLiteral("Names only: Sub, b.flac FLAC 0")}));
    }

    void scanDirectoryFillsTheNode()
    {
        LibraryTree tree;
        // CD2 is made before CD1 and 3.mp3 before 1.flac, so the expected order cannot come from
        // the order of creation alone.
        tree.make({QStringLiteral("Album/CD2/"), QStringLiteral("Album/CD1/"), QStringLiteral("Album/3.mp3"),
                   QStringLiteral("Album/1.flac"), QStringLiteral("Album/2.ogg"), QStringLiteral("Album/cover.jpg")});
        const QUrl url = tree.url(QStringLiteral("Album"));
        const FolderItem node = scanner.scanDirectory(url).result();
        QCOMPARE(node.url(), url);
        QCOMPARE(node.id(), tree.path(QStringLiteral("Album")));
        QCOMPARE(node.name(), QStringLiteral("Album"));
        QVERIFY(node.isDirectory());
        // Scanning a folder gives its node a list of children, while the subfolders in a plain
        // listing have none yet.
        QVERIFY(node.children.has_value());
        const DirectorySnapshot snapshot = list(url);
        // A scan and a listing of the same folder must agree, item by item and in the same order.
        QCOMPARE(*node.children, snapshot.folders);
        QCOMPARE(node.tracks, snapshot.tracks);
        QCOMPARE(names(*node.children), (QStringList{QStringLiteral("CD1"), QStringLiteral("CD2")}));
        QCOMPARE(fileNames(node.tracks),
                 (QStringList{QStringLiteral("1.flac"), QStringLiteral("2.ogg"), QStringLiteral("3.mp3")}));
    }

    void scanDirectoryOfAMissingFolderHasEmptyChildren()
    {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nonexistent-orvantis/Music"));
        const FolderItem node = scanner.scanDirectory(url).result();
        // The list is present but empty: the folder counts as scanned with nothing found, so it
        // can be told from one that was never scanned.
        QVERIFY(node.children.has_value());
        QVERIFY(node.children->isEmpty());
        QVERIFY(node.tracks.isEmpty());
    }

    void sharedScannerIsOneInstance()
    {
        // Pool threads may ask for the shared scanner at the same moment. Creating it must not
        // race, so each of the eight calls has to return the same address.
        QList<QFuture<FolderScanner *>> firstUses;
        for (int i = 0; i < 8; ++i)
            firstUses << QtConcurrent::run([] { return &FolderScanner::shared(); });
        for (auto &use : firstUses)
            QCOMPARE(use.result(), &FolderScanner::shared());
        LibraryTree tree;
        // Shows that the shared instance also works as a scanner, not just that its address is
        // stable.
        tree.make({QStringLiteral("a.mp3")});
        QCOMPARE(FolderScanner::shared().listDirectory(tree.url()).result().tracks.size(), 1);
    }
};

// Runs the tests with a core application and without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(FolderListingTest)
#include "tst_folderlisting.moc"
