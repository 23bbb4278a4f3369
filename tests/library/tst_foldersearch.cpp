/*
 * Runs folder searches by name over small directory trees built on disk and compares the exact
 * list of folders found, in order. Each test makes its own LibraryTree, starts the search on the
 * shared scanner, and reads the result. Most go through one helper that turns absolute ids into
 * paths relative to the tree, so expected values do not depend on where the tree lies. Tests that
 * look at urls, raw bytes, NULs or permissions call the scanner directly. List comparison is
 * order-sensitive, so the expected lists also fix the sort: by name first, then by path.
 */
#include "LibraryTree.h"

#include "platform/foundation/FileNames.h"
#include "services/library/FolderScanner.h"

#include <QtTest>

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// _data, so renaming one of a pair breaks the link. The search helper stays outside the slots
// section and is not run as a test.
class FolderSearchTest : public QObject
{
    Q_OBJECT

private:
    FolderScanner scanner;

    // Roots are given relative to the tree. The helper makes no assertion itself, because QCOMPARE
    // returns from the enclosing function without a value and so belongs in the void slots.
    QStringList search(const LibraryTree &tree, const QStringList &roots, const QString &query,
                       const CancellationToken &token = CancellationToken::none())
    {
        QStringList ids;
        for (const FolderItem &folder : scanner.searchFolders(tree.urls(roots), query, token).result())
            ids << folder.id();
        return relativeIds(tree, ids);
    }

private Q_SLOTS:
    void matchesNamesByTheContainmentRule_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{QStringLiteral("Lib/Acid Jazz"), QStringLiteral("Lib/JAZZ"),
                              QStringLiteral("Lib/jazz-funk")};
        QTest::newRow("case ignored, display order") << "jazz" << all;
        QTest::newRow("trimmed") << " \tjazz \n" << all;
        QTest::newRow("accent counts") << "j\u00e4zz" << QStringList{QStringLiteral("Lib/J\u00e4zz")};
        QTest::newRow("decomposed query") << "ja\u0308zz" << QStringList{QStringLiteral("Lib/J\u00e4zz")};
        // The query holds é as one code point while the first folder spells it as e plus a
        // combining accent. Both sides need the same normal form before comparison; the second
        // folder adds a difference in case.
        QTest::newRow("composed query, decomposed name")
            << "caf\u00e9" << QStringList{QStringLiteral("Lib/Cafe\u0301 Noir"), QStringLiteral("Lib/CAF\u00c9S")};
        QTest::newRow("plain letters do not match accented ones") << "cafe" << QStringList{};
        // Two files under Rock contain this word but no folder does, so a match on file names
        // would show up here.
        QTest::newRow("not a file's name") << "track" << QStringList{};
        QTest::newRow("query inside a word") << "unk" << QStringList{QStringLiteral("Lib/jazz-funk")};
        QTest::newRow("no match") << "polka" << QStringList{};
    }

    void matchesNamesByTheContainmentRule()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/JAZZ/"), QStringLiteral("Lib/Acid Jazz/"), QStringLiteral("Lib/jazz-funk/"),
                   QStringLiteral("Lib/J\u00e4zz/"), QStringLiteral("Lib/Cafe\u0301 Noir/"),
                   QStringLiteral("Lib/CAF\u00c9S/"), QStringLiteral("Lib/Rock/01 jazz track.mp3"),
                   QStringLiteral("Lib/Rock/Track list.txt")});
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, query), expected);
    }

    void blankQueryOrNoRootsGiveNothing_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("withRoots");
        QTest::newRow("empty") << "" << true;
        // An empty string is contained in every name, so a query that is blank after trimming
        // needs its own check; plain containment would return both Jazz Collection and Jazz.
        QTest::newRow("spaces and line breaks") << "  \n\t \r\n" << true;
        QTest::newRow("no roots") << "Jazz" << false;
    }

    void blankQueryOrNoRootsGiveNothing()
    {
        QFETCH(QString, query);
        QFETCH(bool, withRoots);
        LibraryTree tree;
        tree.make({QStringLiteral("Jazz Collection/Jazz/")});
        QCOMPARE(search(tree, withRoots ? QStringList{QStringLiteral("Jazz Collection")} : QStringList{}, query),
                 QStringList{});
    }

    void rootsAreFoundByNameEvenWhenMissing()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Jazz Collection/Bebop/")});
        // The second root is never created, yet its last path component matches. The first root's
        // trailing slash must not leave it with an empty name. The expected list is in parentheses
        // because the preprocessor does not treat braces as protecting commas in macro arguments.
        QCOMPARE(search(tree, {QStringLiteral("Jazz Collection/"), QStringLiteral("Gone/Jazz Archive")},
                        QStringLiteral("jazz")),
                 (QStringList{QStringLiteral("Gone/Jazz Archive"), QStringLiteral("Jazz Collection")}));
    }

    void rootWithANulIsNotWalked()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Live/")});
        // System calls end a path at the NUL, so walking this root would really list the tree's
        // own folder and return Live from it.
        const QUrl root(tree.url().toString() + QStringLiteral("%00Other"));
        QVERIFY(scanner.searchFolders({root}, QStringLiteral("live")).result().isEmpty());
    }

    void resultsAreStandardisedFolderNodes()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/Live/")});
        const QList<FolderItem> found =
            scanner
                .searchFolders({QUrl::fromLocalFile(tree.path() + QStringLiteral("/./Lib/x/../"))},
                               QStringLiteral("live"))
                .result();
        // Stops the test here on an empty result, before first() is called on it.
        QCOMPARE(found.size(), 1);
        const FolderItem &live = found.first();
        QCOMPARE(live.id(), tree.path(QStringLiteral("Lib/Live")));
        QCOMPARE(live.url(), QUrl::fromLocalFile(live.id()));
        QCOMPARE(live.name(), QStringLiteral("Live"));
        QVERIFY(live.isDirectory());
        // An optional without a value is distinct from an empty list of children.
        QVERIFY(!live.children.has_value());
        QVERIFY(live.tracks.isEmpty());
    }

    void sameNamesAreOrderedByPathAndNestedMatchesFound()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/B/Live/"), QStringLiteral("Lib/A/Live/Live 2/"), QStringLiteral("Lib/10 live/"),
                   QStringLiteral("Lib/2 live/")});
        // Numbers in names compare by value, so 2 precedes 10. The two folders named Live tie and
        // are ordered by path, and Live 2 follows them although its parent path sorts earlier.
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, QStringLiteral("live")),
                 (QStringList{QStringLiteral("Lib/2 live"), QStringLiteral("Lib/10 live"), QStringLiteral("Lib/A/Live"),
                              QStringLiteral("Lib/B/Live"), QStringLiteral("Lib/A/Live/Live 2")}));
    }

    void overlappingRootsGiveEachFolderOnce()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("M/Live A/"), QStringLiteral("M/Sub/Live B/")});
        // M/Sub is reached three ways: as a root, as a root with a trailing slash, and through M.
        // Live B must still appear once.
        QCOMPARE(search(tree, {QStringLiteral("M/Sub"), QStringLiteral("M"), QStringLiteral("M/Sub/")},
                        QStringLiteral("live")),
                 (QStringList{QStringLiteral("M/Live A"), QStringLiteral("M/Sub/Live B")}));
    }

    void hiddenFoldersAreNeitherFoundNorEntered()
    {
        LibraryTree tree;
        // Both the hidden folder and its child contain the query, so either mistake, listing it or
        // entering it, would add a result.
        tree.make({QStringLiteral("Lib/.Live/Live inside/"), QStringLiteral("Lib/Open/Live/")});
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, QStringLiteral("live")),
                 QStringList{QStringLiteral("Lib/Open/Live")});
    }

    void packageLikeFoldersAreOrdinaryFolders()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/Live.app/Contents/Live/")});
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, QStringLiteral("live")),
                 (QStringList{QStringLiteral("Lib/Live.app/Contents/Live"), QStringLiteral("Lib/Live.app")}));
    }

    void linksBelowARootAreNeitherFoundNorFollowed()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/Real/"), QStringLiteral("Outside/Live Elsewhere/")});
        // The three links lead outside the root, back up to Lib, and to themselves. Following the
        // second would walk Lib again without end, and all three names match the query.
        tree.link(tree.path(QStringLiteral("Outside")), QStringLiteral("Lib/Live link"));
        tree.link(QStringLiteral(".."), QStringLiteral("Lib/Real/Live up"));
        tree.link(QStringLiteral("Live loop"), QStringLiteral("Lib/Live loop"));
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, QStringLiteral("live")), QStringList{});
    }

    void aRootThatIsALinkIsWalked()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Real/Live/")});
        tree.link(tree.path(QStringLiteral("Real")), QStringLiteral("Root"));
        tree.link(QStringLiteral("Live Loop"), QStringLiteral("Live Loop"));
        // The match keeps the path through the link, Root/Live, not Real/Live. The self-referring
        // link cannot be opened but is still found by its own name.
        QCOMPARE(search(tree, {QStringLiteral("Root"), QStringLiteral("Live Loop")}, QStringLiteral("live")),
                 (QStringList{QStringLiteral("Root/Live"), QStringLiteral("Live Loop")}));
    }

    void namesThatAreNotUTF8AreFoundAndEntered()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/Live ok/")});
        tree.makeRaw(QByteArray("Lib/Live B \xff"), true);
        tree.makeRaw(QByteArray("Lib/Live B \xff/Deep Live"), true);
        tree.makeRaw(QByteArray("Lib/Caf\xe9"), true);
        // The byte e0 opens a three-byte UTF-8 sequence, but a space follows, so it must become
        // one replacement character without swallowing the text after it.
        tree.makeRaw(QByteArray("Lib/Caf\xe9/Live C \xe0 Paris"), true);
        QStringList shown;
        QList<QByteArray> reached;
        for (const FolderItem &folder :
             scanner.searchFolders({tree.url(QStringLiteral("Lib"))}, QStringLiteral("live")).result()) {
            shown << FileNames::display(folder.name());
            // Display text loses the invalid bytes, so the id is encoded back to bytes to show
            // that it still names the real folder on disk.
            reached << FileNames::encode(folder.id());
        }
        const QString r(QChar::ReplacementCharacter);
        QCOMPARE(shown,
                 (QStringList{QStringLiteral("Deep Live"), QStringLiteral("Live B ") + r,
                              QStringLiteral("Live C ") + r + QStringLiteral(" Paris"), QStringLiteral("Live ok")}));
        const QByteArray base = QFile::encodeName(tree.path()) + "/Lib/";
        QCOMPARE(reached, (QList<QByteArray>{base + "Live B \xff/Deep Live", base + "Live B \xff",
                                             base + "Caf\xe9/Live C \xe0 Paris", base + "Live ok"}));
    }

    void veryDeepTreesAreWalkedToTheBottom()
    {
        // Deeper than the walk keeps descriptors open for.
        LibraryTree tree;
        QString path = QStringLiteral("Lib");
        for (int i = 0; i < 150; ++i)
            path += QStringLiteral("/d");
        tree.make({path + QStringLiteral("/Live/"), QStringLiteral("Lib/d/Live/")});
        // The shallow match comes second: the paths first differ at d against Live, and d sorts
        // first when case is ignored. Plain code point order would put the capital L first.
        QCOMPARE(search(tree, {QStringLiteral("Lib")}, QStringLiteral("live")),
                 (QStringList{path + QStringLiteral("/Live"), QStringLiteral("Lib/d/Live")}));
    }

    void permissionDeniedSubtreesArePassedOver()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("Lib/A Live/"), QStringLiteral("Lib/Locked Live/Inner Live/"),
                   QStringLiteral("Lib/Z/Live/")});
        tree.setMode(QStringLiteral("Lib/Locked Live"), 0);
        QString why;
        FolderScanner &scanner = this->scanner;
        const auto lines = withPermissionsEnforced(
            tree,
            [&] {
                QStringList ids;
                // Iterates the list from searchFoldersNow directly, with no result() step, so the
                // search is done within the callback.
                for (const FolderItem &folder :
                     scanner.searchFoldersNow({tree.url(QStringLiteral("Lib"))}, QStringLiteral("live")))
                    ids << folder.id();
                return relativeIds(tree, ids);
            },
            &why);
        // Restored before the skip and the comparison, since both can leave the function and the
        // folder must not stay locked.
        tree.setMode(QStringLiteral("Lib/Locked Live"), 0755);
        if (!lines)
            QSKIP(qPrintable(why));
        // The locked folder is found by its name; nothing inside it is.
        QCOMPARE(*lines, (QStringList{QStringLiteral("Lib/A Live"), QStringLiteral("Lib/Z/Live"),
                                      QStringLiteral("Lib/Locked Live")}));
    }

    void cancelledSearchGivesNothing()
    {
        LibraryTree tree;
        // Root and child both match, so an uncancelled search would give two results. The token is
        // cancelled before the search starts; stopping partway through a walk is not covered.
        tree.make({QStringLiteral("Live/Live/")});
        CancellationToken token;
        token.cancel();
        QCOMPARE(search(tree, {QStringLiteral("Live")}, QStringLiteral("live"), token), QStringList{});
    }
};

// Supplies main with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FolderSearchTest)
#include "tst_foldersearch.moc"
