/*
 * Builds small directory trees on disk and asks a FolderScanner which folder to play after a given
 * one, comparing the answer as a path relative to the tree. The expected walk is depth first in
 * display order: subfolders of the current folder, then later siblings at each level up to the
 * root, then the later roots. Folders without tracks of their own are passed through, not
 * returned. The search hands back a future with an optional result, and next() reduces that to a
 * path or "none"; other tests read the result's listing or check which future finishes first.
 */
#include "LibraryTree.h"

#include "platform/foundation/FileNames.h"
#include "services/library/FolderScanner.h"

#include <QtTest>

class NextPlayableFolderTest : public QObject
{
    Q_OBJECT

private:
    // One scanner serves every test function and data row, since Qt Test runs them on a single
    // object; the trees are local, so only the scanner's own state carries over.
    FolderScanner scanner;

    // The relative path of the next folder, "none" when absent.
    QString next(const LibraryTree &tree, const QString &current, const QStringList &roots,
                 const CancellationToken &token = CancellationToken::none())
    {
        const auto found = scanner.nextPlayableFolder(tree.url(current), tree.urls(roots), token).result();
        return found ? relativeIds(tree, {found->folder.id()}).first() : QStringLiteral("none");
    }

private Q_SLOTS:
    void walksInDisplayOrder_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("expected");
        const QStringList r{QStringLiteral("R")};
        QTest::newRow("next sibling") << "R/A" << r << "R/B";
        QTest::newRow("children first") << "R/B" << r << "R/B/CD1";
        QTest::newRow("children in display order") << "R/B/CD1" << r << "R/B/CD2";
        // After CD2 come CD10, with only a picture and an empty subfolder, and the empty zz, so
        // the walk leaves B for C; C itself holds only notes.txt, which leads on into X.
        QTest::newRow("last child: up a level") << "R/B/CD2" << r << "R/C/X";
        // Shows that numbers in names count as numbers: in plain text order CD2 would follow CD10
        // and be the answer. Here only the empty zz follows, so the walk goes up and on to C.
        QTest::newRow("empty folder: into its subfolders") << "R/B/CD10" << r << "R/C/X";
        QTest::newRow("no wrap-around") << "R/D" << r << "none";
        QTest::newRow("later root, itself first") << "R/D" << QStringList{"R", "R2"} << "R2";
        QTest::newRow("current is a root") << "R" << QStringList{"R", "R2"} << "R/A";
        QTest::newRow("current is an empty root") << "R3" << QStringList{"R3", "R2"} << "R2";
        QTest::newRow("earlier roots are not candidates") << "R2" << QStringList{"R", "R2"} << "none";
        QTest::newRow("a folder under no root") << "R/A" << QStringList{"R2"} << "none";
        QTest::newRow("no roots") << "R/A" << QStringList{} << "none";
        QTest::newRow("prefix is not containment") << "Rx/A" << r << "none";
        // Taking R/B as the root would end in "none", as nothing playable follows CD2 there and no
        // later root remains. With R the walk goes on past B.
        QTest::newRow("first containing root wins, not the longest") << "R/B/CD2" << QStringList{"R", "R/B"} << "R/C/X";
        // R/A is its own root here and has no subfolders, so the search moves on to R. The first
        // playable folder from the top of R is R/A again; it is passed over as the current one,
        // which leaves R/B.
        QTest::newRow("then later roots from their top") << "R/A" << QStringList{"R/A", "R"} << "R/B";
        QTest::newRow("hidden current: its children, not its siblings") << "R/B/.hidden" << r << "R/B/.hidden/Inner";
        // CD1 and CD2 are playable, so R/B/CD1 as the answer would mean the hidden folder had been
        // given a place among its siblings. The walk resumes after B instead.
        QTest::newRow("hidden current without children: levels above") << "R/B/.empty" << r << "R/C/X";
        QTest::newRow("current that no longer exists") << "R/B/Gone" << r << "R/C/X";
        QTest::newRow("current given with a trailing slash") << "R/A/" << r << "R/B";
    }

    void walksInDisplayOrder()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, roots);
        QFETCH(QString, expected);
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/B/1.flac"), QStringLiteral("R/B/CD2/1.mp3"),
                   QStringLiteral("R/B/CD1/1.mp3"), QStringLiteral("R/B/CD10/cover.jpg"),
                   QStringLiteral("R/B/CD10/Scans/"), QStringLiteral("R/B/.hidden/Inner/1.mp3"),
                   QStringLiteral("R/B/.empty/"), QStringLiteral("R/B/zz/"), QStringLiteral("R/C/notes.txt"),
                   QStringLiteral("R/C/X/1.ogg"), QStringLiteral("R/C/Y/1.ogg"), QStringLiteral("R/D/1.wav"),
                   QStringLiteral("R2/1.aiff"), QStringLiteral("R3/"), QStringLiteral("Rx/A/1.mp3"),
                   QStringLiteral("Rx/B/1.mp3")});
        QCOMPARE(next(tree, current, roots), expected);
    }

    void resultHoldsTheFolderAndItsListing()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/B/2 b.mp3"), QStringLiteral("R/B/10 b.flac"),
                   QStringLiteral("R/B/Sub/"), QStringLiteral("R/B/Other/")});
        const auto found =
            scanner.nextPlayableFolder(tree.url(QStringLiteral("R/A")), {tree.url(QStringLiteral("R"))}).result();
        QVERIFY(found.has_value());
        QCOMPARE(found->folder, FolderItem(tree.url(QStringLiteral("R/B")), true));
        // The folder item stays unlisted, with no children set and no tracks; what was read from
        // disk comes separately in contents.
        QVERIFY(!found->folder.children.has_value());
        QVERIFY(found->folder.tracks.isEmpty());
        QCOMPARE(found->contents, scanner.listDirectory(tree.url(QStringLiteral("R/B"))).result());
        QCOMPARE(found->contents.tracks.size(), 2);
        QCOMPARE(found->contents.folders.size(), 2);
    }

    void foldersNamedWithBytesThatAreNotUTF8AreWalkedLikeAnyOther()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/C/1.mp3")});
        // A lone E9 byte, and FF anywhere, are invalid in UTF-8, so these names are given as
        // bytes. Parents are made first; the flag is true for a folder, false for a file.
        tree.makeRaw(QByteArray("R/B\xe9"), true);
        tree.makeRaw(QByteArray("R/B\xe9/CD \xff"), true);
        tree.makeRaw(QByteArray("R/B\xe9/CD \xff/1 \xe9.mp3"), false);
        const QList<QUrl> roots{tree.url(QStringLiteral("R"))};
        // Paths are compared as bytes, because an ordinary conversion to QString could replace the
        // invalid ones and make different names look equal.
        const QByteArray base = QFile::encodeName(tree.path()) + "/R/";
        const auto nextAfter = [&](const QUrl &current) -> QByteArray {
            const auto found = scanner.nextPlayableFolder(current, roots).result();
            return found ? FileNames::encode(found->folder.id()) : QByteArray("none");
        };
        const auto found = scanner.nextPlayableFolder(tree.url(QStringLiteral("R/A")), roots).result();
        QVERIFY(found.has_value());
        QCOMPARE(FileNames::encode(found->folder.id()), base + "B\xe9/CD \xff");
        QCOMPARE(found->contents.tracks.size(), 1);
        QCOMPARE(FileNames::encode(found->contents.tracks.first().id()), base + "B\xe9/CD \xff/1 \xe9.mp3");
        QCOMPARE(nextAfter(found->folder.url()), base + "C");
    }

    void nestedRootsEnterEachFolderOnce()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("M/Sub/x/1.mp3"), QStringLiteral("M/Sub/y/1.mp3"), QStringLiteral("M/Sub/1.mp3"),
                   QStringLiteral("M/Z/1.mp3")});
        const QStringList roots{QStringLiteral("M"), QStringLiteral("M/Sub")};
        QCOMPARE(next(tree, QStringLiteral("M/Sub/x"), roots), QStringLiteral("M/Sub/y"));
        // M comes first in the list and contains the current folder, so the walk leaves Sub for Z
        // instead of stopping at the edge of the nested root.
        QCOMPARE(next(tree, QStringLiteral("M/Sub/y"), roots), QStringLiteral("M/Z"));
        // After the last folder of /M the later root /M/Sub is searched from
        // its top; it holds playable files itself.
        QCOMPARE(next(tree, QStringLiteral("M/Z"), roots), QStringLiteral("M/Sub"));
    }

    void linksAreNotFollowedAndLinkedRootsEnteredOnce()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("Outside/1.mp3"), QStringLiteral("R2/")});
        tree.link(tree.path(QStringLiteral("Outside")), QStringLiteral("R/B link"));
        // Relative to R/A the target ".." is R itself, so following this link would lead the walk
        // in a circle.
        tree.link(QStringLiteral(".."), QStringLiteral("R/A/up"));
        tree.link(tree.path(QStringLiteral("R2")), QStringLiteral("R2 link"));
        tree.link(QStringLiteral("Loop"), QStringLiteral("Loop"));
        // Links inside a root are not candidates; a root that is a link to a
        // root already walked, or a link loop, ends the walk quietly.
        QCOMPARE(next(tree, QStringLiteral("R/A"),
                      {QStringLiteral("R"), QStringLiteral("R2"), QStringLiteral("R2 link"), QStringLiteral("Loop")}),
                 QStringLiteral("none"));
        // A root that is a link is searched under its own path.
        QCOMPARE(next(tree, QStringLiteral("R/A"), {QStringLiteral("R"), QStringLiteral("R2 link")}),
                 QStringLiteral("none"));
        // With a track behind it the same link now gives a result, so the "none" above came from
        // R2 being empty and not from the root being a link.
        tree.make({QStringLiteral("R2/2.mp3")});
        QCOMPARE(next(tree, QStringLiteral("R/A"), {QStringLiteral("R"), QStringLiteral("R2 link")}),
                 QStringLiteral("R2 link"));
    }

    void unreadableFoldersCountAsEmpty()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/B/1.mp3"), QStringLiteral("R/B/Sub/1.mp3"),
                   QStringLiteral("R/C/1.mp3")});
        tree.setMode(QStringLiteral("R/B"), 0);
        QString why;
        FolderScanner &scanner = this->scanner;
        // Permission bits do not bind a superuser, so the helper may return nothing and put the
        // reason in why; the test is then skipped.
        const auto lines = withPermissionsEnforced(
            tree,
            [&] {
                const auto found =
                    scanner.nextPlayableFolderNow(tree.url(QStringLiteral("R/A")), {tree.url(QStringLiteral("R"))});
                return relativeIds(tree, {found ? found->folder.id() : QStringLiteral("none")});
            },
            &why);
        // Restored before the skip, which returns from the function, so B is readable again on
        // both paths.
        tree.setMode(QStringLiteral("R/B"), 0755);
        if (!lines)
            QSKIP(qPrintable(why));
        QCOMPARE(*lines, QStringList{QStringLiteral("R/C")});
    }

    void listingsAskedForMeanwhileWaitForTheWalk()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/B/C/D/1.mp3")});
        auto walk = scanner.nextPlayableFolder(tree.url(QStringLiteral("R/A")), {tree.url(QStringLiteral("R"))});
        auto listing = scanner.listDirectory(tree.url(QStringLiteral("R")));
        // Only the listing is waited for. It was asked for second, so finding the walk finished at
        // this point shows the order; waiting for the walk as well would hide a listing that
        // overtook it.
        listing.waitForFinished();
        QVERIFY(walk.isFinished());
        QCOMPARE(walk.result()->folder.id(), tree.path(QStringLiteral("R/B/C/D")));
        QCOMPARE(listing.result().folders.size(), 2);
    }

    void cancelledSearchGivesNothing()
    {
        LibraryTree tree;
        tree.make({QStringLiteral("R/A/1.mp3"), QStringLiteral("R/B/1.mp3")});
        CancellationToken token;
        token.cancel();
        QCOMPARE(next(tree, QStringLiteral("R/A"), {QStringLiteral("R")}, token), QStringLiteral("none"));
    }
};

QTEST_GUILESS_MAIN(NextPlayableFolderTest)
#include "tst_nextplayablefolder.moc"
