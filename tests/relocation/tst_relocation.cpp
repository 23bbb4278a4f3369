/*
 * Exercises RelocationStore, RelocationSupport and RelocationWatch against real files in temporary
 * folders. The cases follow the path a record takes: it is prepared from files and folders on
 * disk, encoded to JSON, saved and merged with what another store wrote, then used to find where a
 * moved item went and to judge whether a folder really is the moved one. Expected values come from
 * outside the tested code where possible: QJsonDocument for the text, the sha256sum command for
 * the fingerprints. Saves run beside the caller, so a test calls finishSaves before it reads or
 * deletes the stored file. Slots ending in _data supply the rows for the slot of the same name.
 */
#include "services/relocation/RelocationStore.h"
#include "services/relocation/RelocationSupport.h"
#include "services/relocation/RelocationWatch.h"

#include "platform/files/Bookmark.h"
#include "platform/foundation/FileNames.h"

#include "files/TestFiles.h"
#include <QProcess>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

using Record = RelocationStore::Record;
using Moves = RelocationStore::Moves;

namespace {

// Sets a file's modification time, seconds since 1970.
bool setModified(const QString &path, qint64 seconds)
{
    // utimes takes the access time first and the modification time second. Both get the same whole
    // second with no microseconds, so a date set here can be compared exactly later.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Test content that does not repeat with a period of 256. The product i * 131 alone does, so
// windows at offsets 0 and 65536 would hold the same bytes and a wrong offset could go unnoticed.
// The i / 251 term shifts the pattern: byte 0 is 0, while byte 65536 is (0 + 261) & 0xff = 5.
QByteArray patterned(qint64 size)
{
    // Left uninitialized because the loop below writes each byte. A size of 0 gives an empty
    // array.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// The size and what the sha256sum command makes of the windows' bytes.
QString expectedFingerprint(const QByteArray &content, const QList<qint64> &offsets)
{
    // The windows are joined in the order given, and bytes covered by two overlapping windows go
    // in twice. mid() stops at the end of the content, so a file of 5 bytes contributes 5 bytes
    // and not a padded window.
    QByteArray sampled;
    for (qint64 offset : offsets)
        sampled += content.mid(offset, 65536);
    // The digest comes from a separate program, so a mistake in the tested hashing cannot also be
    // in the expected value.
    QProcess sha256sum;
    sha256sum.start(QStringLiteral("sha256sum"), {QStringLiteral("-b"), QStringLiteral("-")});
    // Failures are returned as text. They can't equal a fingerprint, so the caller's comparison
    // fails and shows the reason.
    if (!sha256sum.waitForStarted())
        return QStringLiteral("sha256sum did not start");
    sha256sum.write(sampled);
    // sha256sum reads standard input to its end, so the channel has to be closed or the command
    // would wait for more until the timeout below.
    sha256sum.closeWriteChannel();
    if (!sha256sum.waitForFinished(60000) || sha256sum.exitCode() != 0)
        return QStringLiteral("sha256sum failed");
    // The number in front is the size of the whole content, not of the sampled bytes. The command
    // prints the 64 hex digits first and then the input's name, which left(64) cuts off.
    return QString::number(content.size()) + QLatin1Char(':') +
           QString::fromLatin1(sha256sum.readAllStandardOutput().left(64));
}

// A record with each optional member set, so that a member lost in writing or reading shows up.
// The id is new on each call, which lets one test put several of these in one list without a
// clash.
Record fullRecord()
{
    // The accent and the quotation marks in the path need correct encoding and escaping in JSON.
    Record r(QUuid::createUuid(), QStringLiteral("/Music/Caf\u00e9 \"Live\"/Disc 1"), true);
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end. It counts 4 raw bytes and the 9 characters of " bookmark", 13 in all.
    r.bookmark = QByteArray("\x00\x01\xfe\xff bookmark", 13);
    r.fingerprint = QStringLiteral("5:") + QString(64, QLatin1Char('a'));
    r.children = QStringList{QStringLiteral("01.flac"), QStringLiteral("cover.jpg")};
    // The 123 milliseconds check that the fraction of a second survives storing.
    r.modified = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    // A witness is keyed by its path relative to the record's folder, with the fingerprint as the
    // value.
    r.witnesses = RelocationStore::Witnesses{{QStringLiteral("CD1/01.flac"), QStringLiteral("9:abc")}};
    return r;
}

// Compares member by member so that a failure names the one that differs. QCOMPARE returns from
// this helper only: the calling test is marked as failed but goes on with its next line.
void compareRecords(const Record &a, const Record &b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.path, b.path);
    QCOMPARE(a.isDirectory, b.isDirectory);
    QCOMPARE(a.bookmark, b.bookmark);
    QCOMPARE(a.fingerprint, b.fingerprint);
    QCOMPARE(a.children, b.children);
    QCOMPARE(a.modified, b.modified);
    QCOMPARE(a.witnesses, b.witnesses);
}

// Keeps the order of the records, so tests that compare the result also fix the order in which the
// store holds them.
QStringList pathsOf(const QList<Record> &records)
{
    QStringList paths;
    for (const Record &r : records)
        paths.append(r.path);
    return paths;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and for a slot with a _data
// partner once for each row. The tests share no members, so each one builds the files and stores
// it needs and can be run on its own.
class RelocationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // --- the file ---

    void recordsRoundTrip()
    {
        // The second record has no optional member set, so the round trip also has to bring back
        // "not set" and not an empty value.
        const QList<Record> records{fullRecord(), Record(QUuid::createUuid(), QStringLiteral("/a b/c.mp3"), false)};
        const QByteArray json = RelocationStore::encode(records);
        // The encoded text is a single line, even with a path that needs escapes.
        QVERIFY(!json.contains('\n'));
        const auto decoded = RelocationStore::decode(json);
        // Has to hold before the result is dereferenced; a failing QVERIFY leaves the test at
        // once.
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), 2);
        compareRecords(decoded->at(0), records[0]);
        compareRecords(decoded->at(1), records[1]);
        // Encoding what was decoded gives the same bytes. The store depends on equal records
        // having equal text when it leaves out writes that would change nothing.
        QCOMPARE(RelocationStore::encode(*decoded), json);
    }

    // The file's text is what a document of the same objects writes.
    void recordsAreWrittenAsDocumentsWriteThem()
    {
        Record integral = fullRecord();
        // This date is exactly 1000000000 seconds after the start of 2001, so the stored number
        // has no fraction. Whole and fractional numbers both have to be written the way
        // QJsonDocument writes them.
        integral.modified = QDateTime(QDate(2032, 9, 9), QTime(1, 46, 40), Qt::UTC);
        // Listed out of order on purpose. QJsonObject writes its keys sorted, so the text has to
        // have "Z" (U+005A), "a" (U+0061) and then the accented capital (U+00C9).
        integral.witnesses = RelocationStore::Witnesses{{QStringLiteral("\u00c9/1.flac"), QStringLiteral("1:a")},
                                                        {QStringLiteral("Z/2.flac"), QStringLiteral("2:b")},
                                                        {QStringLiteral("a/3.flac"), QStringLiteral("3:c")}};
        // Members that are set but empty. These still have to appear in the text, unlike members
        // that are not set.
        Record emptyOnes(QUuid::createUuid(), QStringLiteral("/e"), true);
        emptyOnes.children = QStringList();
        emptyOnes.witnesses = RelocationStore::Witnesses();
        emptyOnes.fingerprint = QString();
        const QList<Record> records{fullRecord(), Record(QUuid::createUuid(), QStringLiteral("/a b/c.mp3"), false),
                                    integral, emptyOnes};
        // Builds by hand the document that the encoder has to match byte for byte.
        QJsonArray documents;
        for (const Record &r : records) {
            QJsonObject o;
            // Ids are stored in upper case without braces.
            o.insert(QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces).toUpper());
            o.insert(QStringLiteral("path"), r.path);
            o.insert(QStringLiteral("isDirectory"), r.isDirectory);
            // An optional that is not set gets no member at all here, so the encoder may not write
            // it as null either.
            if (r.bookmark)
                o.insert(QStringLiteral("bookmark"), QString::fromLatin1(r.bookmark->toBase64()));
            if (r.fingerprint)
                o.insert(QStringLiteral("fingerprint"), *r.fingerprint);
            if (r.children)
                o.insert(QStringLiteral("children"), QJsonArray::fromStringList(*r.children));
            // Dates are stored as seconds with a fraction, counted from the start of 2001 in UTC.
            // The date in fullRecord is 1700000000123 ms since 1970, which becomes (1700000000123
            // - 978307200000) / 1000 = 721692800.123.
            if (r.modified)
                o.insert(QStringLiteral("modified"), (r.modified->toMSecsSinceEpoch() - 978307200000LL) / 1000.0);
            if (r.witnesses) {
                QJsonObject w;
                for (auto it = r.witnesses->cbegin(); it != r.witnesses->cend(); ++it)
                    w.insert(it.key(), it.value());
                o.insert(QStringLiteral("witnesses"), w);
            }
            documents.append(o);
        }
        // Compared as bytes and not as parsed objects, so member order, escapes and number format
        // all count.
        QCOMPARE(RelocationStore::encode(records), QJsonDocument(documents).toJson(QJsonDocument::Compact));
        QCOMPARE(RelocationStore::encode({}), QByteArray("[]"));
    }

    void recordMembersAreTheStoredOnes()
    {
        // The id is given in lower case and expected in upper case further down, so the encoder
        // has to convert it.
        Record bare(QUuid(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")), QStringLiteral("/x"), false);
        Record full = fullRecord();
        // One and a half seconds into 2001, which has to be stored as the number 1.5. This fixes
        // the unit and the starting point of the stored dates.
        full.modified = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
        const QJsonArray array = QJsonDocument::fromJson(RelocationStore::encode({bare, full})).array();
        const QJsonObject b = array[0].toObject();
        // QJsonObject::keys() returns sorted names. A record without optionals has these three
        // members and no others.
        QCOMPARE(b.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("isDirectory"), QStringLiteral("path")}));
        QCOMPARE(b.value(QStringLiteral("id")).toString(), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
        const QJsonObject f = array[1].toObject();
        QCOMPARE(f.value(QStringLiteral("modified")).toDouble(), 1.5);
        QCOMPARE(f.value(QStringLiteral("bookmark")).toString(), QString::fromLatin1(full.bookmark->toBase64()));
        QCOMPARE(f.value(QStringLiteral("witnesses")).toObject().value(QStringLiteral("CD1/01.flac")).toString(),
                 QStringLiteral("9:abc"));
    }

    void decodingIsAllOrNothing_data()
    {
        // Rows of JSON text and the number of records it should give. Besides -1 for text that is
        // refused, 0 is a valid result: an empty array decodes to an empty list.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count"); // -1: not decodable
        const QByteArray id = "\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\"";
        QTest::newRow("empty array") << QByteArray("[]") << 0;
        QTest::newRow("required only") << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true}]" << 1;
        // For an optional member null means the same as leaving it out. A required one may not be
        // null, as the "null path" row shows.
        QTest::newRow("null optionals")
            << "[{" + id +
                   ",\"path\":\"/a\",\"isDirectory\":false,\"fingerprint\":null,"
                   "\"bookmark\":null,\"children\":null,\"modified\":null,\"witnesses\":null}]"
            << 1;
        // Members with unknown names are passed over and do not make the file unreadable.
        QTest::newRow("unknown members ignored") << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true,\"x\":1}]" << 1;
        // Either case is accepted on reading, although writing uses upper case.
        QTest::newRow("lower-case id")
            << QByteArray("[{\"id\":\"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\"path\":\"/a\",\"isDirectory\":true}]")
            << 1;
        QTest::newRow("escaped slash") << "[{" + id + ",\"path\":\"\\/a\\u00e9\",\"isDirectory\":true}]" << 1;
        // A member given twice is read in order: the first of a wrong form
        // fails the file, though a document would have kept only the last.
        QTest::newRow("a member twice, the first of a wrong form")
            << "[{" + id + ",\"path\":5,\"path\":\"/a\",\"isDirectory\":true}]" << -1;
        QTest::newRow("null path") << "[{" + id + ",\"path\":null,\"isDirectory\":true}]" << -1;
        // One bad record refuses the whole list, including the good one before it. Returning just
        // the readable records would let the next save drop the others without notice.
        QTest::newRow("one lacks isDirectory")
            << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true},{" + id + ",\"path\":\"/b\"}]" << -1;
        // Braces are a form that QUuid itself can parse, so the decoder has to check the form of
        // the text and can't rely on QUuid alone.
        QTest::newRow("id in braces")
            << QByteArray("[{\"id\":\"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}\",\"path\":\"/a\",\"isDirectory\":true}]")
            << -1;
        QTest::newRow("id not a uuid") << QByteArray("[{\"id\":\"not-a-uuid\",\"path\":\"/a\",\"isDirectory\":true}]")
                                       << -1;
        // Invalid base64 has to be detected. A lenient decoder would skip the odd characters and
        // hand back a wrong bookmark.
        QTest::newRow("bad base64") << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true,\"bookmark\":\"@@@\"}]" << -1;
        QTest::newRow("fingerprint of wrong type")
            << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":false,\"fingerprint\":5}]" << -1;
        // Values inside the witnesses object are checked for their type as well, not just the
        // object itself.
        QTest::newRow("witness of wrong type")
            << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true,\"witnesses\":{\"a\":1}}]" << -1;
        QTest::newRow("isDirectory as text") << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":\"true\"}]" << -1;
        QTest::newRow("an object, not an array") << "{" + id + "}" << -1;
        QTest::newRow("truncated") << QByteArray("[{\"id\":") << -1;
        // The explicit length of 10 keeps the leading zero byte as part of the input.
        QTest::newRow("not json") << QByteArray("\x00\xff garbage", 10) << -1;
        // JSON allows control characters in strings only escaped.
        for (int c = 0; c < 0x20; ++c)
            QTest::addRow("raw U+%04X in a path", c)
                << "[{" + id + ",\"path\":\"/a" + char(c) + "b\",\"isDirectory\":true}]" << -1;
        // The zero byte is added as a QByteArray of length 1, since a string literal would end
        // there. This row and the next show that the rule covers child names and witness keys as
        // well as paths.
        QTest::newRow("raw NUL in a child name")
            << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true,\"children\":[\"x" + QByteArray(1, '\0') + "\"]}]"
            << -1;
        QTest::newRow("raw newline in a witness's name")
            << "[{" + id + ",\"path\":\"/a\",\"isDirectory\":true,\"witnesses\":{\"a\nb.mp3\":\"1:ab\"}}]" << -1;
        // The same kinds of characters are accepted once they are escaped, even U+0000.
        QTest::newRow("escaped control characters")
            << "[{" + id + ",\"path\":\"/a\\u0000\\t\\\"\\\\\",\"isDirectory\":true}]" << 1;
    }

    void decodingIsAllOrNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        const auto decoded = RelocationStore::decode(json);
        // Maps "not decoded" to -1, so one comparison covers the refused and the accepted rows.
        QCOMPARE(decoded ? int(decoded->size()) : -1, count);
        // No accepted row with one record carries a real fingerprint, so both a missing member and
        // a null one have to come out as not set.
        if (decoded && count == 1)
            QCOMPARE(decoded->at(0).fingerprint, std::nullopt);
    }

    // --- the store ---

    void newStoreWritesNothingUntilItSaves()
    {
        QTemporaryDir root;
        // The folder Orvantis does not exist yet. Opening the store must not create it, and the
        // first save has to.
        const QString path = root.path() + QStringLiteral("/Orvantis/relocation.json");
        RelocationStore store(QUrl::fromLocalFile(path));
        QVERIFY(store.records().isEmpty());
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/Orvantis")));
        // Installing an empty list still writes, because this store has not written anything so
        // far.
        store.install({});
        store.finishSaves();
        QCOMPARE(TestFiles::read(path), QByteArray("[]"));
    }

    void identicalBytesAreWrittenOncePerProcess()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/relocation.json");
        // One list is used throughout, since a new fullRecord would have another id and therefore
        // other bytes.
        const QList<Record> records{fullRecord()};
        {
            // Inside a block so that this store is gone before the second one opens the same file.
            RelocationStore store(QUrl::fromLocalFile(path));
            store.install(records);
            store.finishSaves();
            QVERIFY(QFile::remove(path)); // a second write would bring it back
            store.install(records);
            // No record lies below this folder, so the remap changes nothing and must not lead to
            // a write.
            store.remap(Moves{{QStringLiteral("/Elsewhere"), QStringLiteral("/New")}});
            store.finishSaves();
            QVERIFY(!QFileInfo::exists(path));
            // Other content than the last bytes written, so this time the file has to come back.
            store.install({});
            store.finishSaves();
            QCOMPARE(TestFiles::read(path), QByteArray("[]"));
        }
        QVERIFY(TestFiles::write(path, RelocationStore::encode(records)));
        // Having read the bytes does not count as having written them: a new store writes its
        // first save even when the content equals what it loaded.
        RelocationStore restarted(QUrl::fromLocalFile(path));
        QCOMPARE(restarted.records().size(), 1);
        QVERIFY(QFile::remove(path));
        restarted.install(restarted.records());
        restarted.finishSaves();
        QCOMPARE(TestFiles::read(path), RelocationStore::encode(records));
    }

    void failedWritesAreRetried()
    {
        QTemporaryDir root;
        const QString blocker = root.path() + QStringLiteral("/Orvantis");
        const QString path = blocker + QStringLiteral("/relocation.json");
        // With a plain file at that place, creating the folder fails whatever permissions the test
        // runs with.
        QVERIFY(TestFiles::write(blocker)); // a file where the folder should be
        RelocationStore store(QUrl::fromLocalFile(path));
        const QList<Record> records{fullRecord()};
        store.install(records);
        store.finishSaves();
        // A failed write does not take the records away from memory.
        QCOMPARE(store.records().size(), 1);
        QVERIFY(QFile::remove(blocker));
        // The list is the same as before, and yet it has to be written now. Content may be
        // remembered as written only after the write succeeded, or this second install would be
        // skipped as a repeat.
        store.install(records);
        store.finishSaves();
        QCOMPARE(TestFiles::read(path), RelocationStore::encode(records));
    }

    void corruptStoreSurvivesASave()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/relocation.json");
        // Valid JSON whose only record lacks isDirectory, so decoding refuses it.
        const QByteArray damaged = "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"path\":\"/a\"}]";
        QVERIFY(TestFiles::write(path, damaged));
        RelocationStore store(QUrl::fromLocalFile(path));
        QVERIFY(store.records().isEmpty());
        QCOMPARE(TestFiles::read(path), damaged); // loading touches nothing
        // The save needs the place of the damaged file. That file has to be moved aside first,
        // with its bytes unchanged, under a name starting with "relocation.json.unreadable-".
        store.install({fullRecord()});
        store.finishSaves();
        const QStringList aside = QDir(root.path()).entryList({QStringLiteral("relocation.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestFiles::read(root.path() + QLatin1Char('/') + aside[0]), damaged);
        // The new file holds the installed record alone; nothing is taken over from the damaged
        // one.
        QCOMPARE(RelocationStore::decode(TestFiles::read(path))->size(), 1);
    }

    void remapMovesPathsAndRemakesBookmarks()
    {
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music");
        // On disk are New/Disc 1 and Older. New/Disc 2 is absent, so the three records cover the
        // three outcomes for a bookmark: remade, dropped and left alone.
        QVERIFY(QDir().mkpath(music + QStringLiteral("/New/Disc 1")));
        QVERIFY(QDir().mkpath(music + QStringLiteral("/Older")));
        Record disc(QUuid::createUuid(), music + QStringLiteral("/Old/Disc 1"), true);
        disc.bookmark = QByteArray("stale");
        disc.fingerprint = QStringLiteral("kept");
        Record gone(QUuid::createUuid(), music + QStringLiteral("/Old/Disc 2"), true);
        gone.bookmark = QByteArray("stale");
        // "Older" begins with the letters of "Old" but is not inside it, so the remap must not
        // touch this record, not even its meaningless bookmark.
        Record older(QUuid::createUuid(), music + QStringLiteral("/Older"), true);
        older.bookmark = QByteArray("untouched");

        const QString path = root.path() + QStringLiteral("/relocation.json");
        RelocationStore store(QUrl::fromLocalFile(path));
        store.install({disc, gone, older});
        store.remap(Moves{{music + QStringLiteral("/Old"), music + QStringLiteral("/New")}});
        store.finishSaves();

        const QList<Record> &records = store.records();
        QCOMPARE(pathsOf(records),
                 (QStringList{music + QStringLiteral("/New/Disc 1"), music + QStringLiteral("/New/Disc 2"),
                              music + QStringLiteral("/Older")}));
        // A move keeps the id and the fingerprint: it is the same item with the same content at a
        // new place.
        QCOMPARE(records[0].id, disc.id);
        QCOMPARE(records[0].fingerprint, disc.fingerprint);
        QVERIFY(records[0].bookmark);
        // The "stale" bytes were replaced by a bookmark made at the new path, which resolves to
        // that path.
        QCOMPARE(Bookmark::resolve(*records[0].bookmark),
                 std::optional<QString>(music + QStringLiteral("/New/Disc 1")));
        // Nothing exists at New/Disc 2 from which a bookmark could be made. The old one is
        // dropped, while the record itself stays with its new path.
        QCOMPARE(records[1].bookmark, std::nullopt);
        QCOMPARE(records[2].bookmark, older.bookmark);
        QCOMPARE(RelocationStore::decode(TestFiles::read(path))->at(0).path, music + QStringLiteral("/New/Disc 1"));
    }

    // A store that reads its file on a worker is empty until it is told the
    // records arrived, writes nothing before, and then keeps both what was
    // installed meanwhile and the file's records, moved as asked meanwhile.
    void changesWhileTheFileIsReadJoinIt()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/relocation.json");
        Record kept(QUuid::createUuid(), QStringLiteral("/Music/Old/a.flac"), false);
        // Kept to check later that the file has not been written before its records arrived.
        const QByteArray stored = RelocationStore::encode({kept});
        QVERIFY(TestFiles::write(path, stored));
        RelocationStore store(QUrl::fromLocalFile(path), RelocationStore::Loading::InBackground);
        QVERIFY(!store.isLoaded());
        QVERIFY(store.records().isEmpty());
        bool told = false;
        store.whenLoaded([&] { told = true; });
        const Record added(QUuid::createUuid(), QStringLiteral("/Music/Old/b.flac"), false);
        // Both changes are asked for while the file's record is not in the list yet. They have to
        // be remembered and applied to it on arrival.
        store.install({added});
        store.remap(Moves{{QStringLiteral("/Music/Old"), QStringLiteral("/Music/New")}});
        QCOMPARE(TestFiles::read(path), stored);
        // QTRY_VERIFY runs the event loop while it waits, which a plain QVERIFY would not do.
        QTRY_VERIFY(told);
        QVERIFY(store.isLoaded());
        // The record from the file comes first and the installed one after it. Both lie under New,
        // so the earlier remap also reached the record that was still being read.
        QCOMPARE(pathsOf(store.records()),
                 (QStringList{QStringLiteral("/Music/New/a.flac"), QStringLiteral("/Music/New/b.flac")}));
        store.finishSaves();
        // value_or turns an unreadable file into an empty list, so the size comparison fails and
        // no empty optional is dereferenced.
        QCOMPARE(RelocationStore::decode(TestFiles::read(path)).value_or(QList<Record>()).size(), 2);

        // Waited for where the records are needed at once.
        RelocationStore again(QUrl::fromLocalFile(path), RelocationStore::Loading::InBackground);
        // After this call the records can be used directly, without the test running the event
        // loop.
        again.waitUntilLoaded();
        QCOMPARE(pathsOf(again.records()), pathsOf(store.records()));
    }

    // Two stores on one file: a save takes in what the other wrote since,
    // record by record, and each one's own change wins.
    void anotherStoresChangesAreMerged()
    {
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/relocation.json");
        const Record a(QUuid::createUuid(), QStringLiteral("/Music/A"), true);
        const Record b(QUuid::createUuid(), QStringLiteral("/Music/B"), true);
        const Record c(QUuid::createUuid(), QStringLiteral("/Music/C"), false);
        RelocationStore first(QUrl::fromLocalFile(path));
        first.install({a, b});
        first.finishSaves();
        // Opened after the first save, so both stores start from the same version with a and b.
        // Later differences are judged against that version.
        RelocationStore second(QUrl::fromLocalFile(path));

        Record changedA = a;
        changedA.children = QStringList{QStringLiteral("01.flac")};
        // install replaces the whole list, so leaving b out removes it.
        first.install({changedA, c}); // changes a, removes b, adds c
        first.finishSaves();
        // The second store has not seen the first one's save. It writes its own move of b and
        // takes in the changed a and the new c at the same time.
        second.remap(Moves{{QStringLiteral("/Music/B"), QStringLiteral("/Music/B2")}});
        second.finishSaves();
        // The second moved b, which the first had removed: its own change wins.
        QCOMPARE(pathsOf(second.records()),
                 (QStringList{QStringLiteral("/Music/A"), QStringLiteral("/Music/B2"), QStringLiteral("/Music/C")}));
        // The second store did not touch a, so it gets the children that the first one set.
        QCOMPARE(second.records().at(0).children, changedA.children);
        // After a save, the memory and the file hold the same merged list.
        QCOMPARE(pathsOf(*RelocationStore::decode(TestFiles::read(path))), pathsOf(second.records()));

        // Untouched here, removed there: gone.
        first.install({changedA, c}); // what it holds, merged with the second's move
        first.finishSaves();
        // The first store's own records come first and the one it took in, B2, is added at the
        // end. The second store has the same records in another order.
        QCOMPARE(pathsOf(first.records()),
                 (QStringList{QStringLiteral("/Music/A"), QStringLiteral("/Music/C"), QStringLiteral("/Music/B2")}));
        // Leaves out the record at index 1, B2, which removes it.
        second.install({second.records().at(0), second.records().at(2)});
        second.finishSaves();
        // The first store installs its list unchanged, still with B2 in it. As it made no change
        // to B2 since the last common version, the removal by the second store counts.
        first.install(first.records());
        first.finishSaves();
        QCOMPARE(pathsOf(first.records()), (QStringList{QStringLiteral("/Music/A"), QStringLiteral("/Music/C")}));
    }

    void mergedByRecord_data()
    {
        // base is the version both sides started from. It tells a removal on one side from an
        // addition on the other, which two lists alone could not.
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("ours");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QStringList>("expected");
        // Records by id letter; a second letter is a changed version.
        QTest::newRow("nothing changed there")
            << QStringList{"a", "b"} << QStringList{"a", "c"} << QStringList{"a", "b"} << QStringList{"a", "c"};
        QTest::newRow("added there") << QStringList{"a"} << QStringList{"a"} << QStringList{"a", "d"}
                                     << QStringList{"a", "d"};
        QTest::newRow("changed there") << QStringList{"a"} << QStringList{"a"} << QStringList{"a2"}
                                       << QStringList{"a2"};
        QTest::newRow("removed there") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{"b"}
                                       << QStringList{"b"};
        // When both sides changed the same record, ours is taken as a whole.
        QTest::newRow("changed both: ours")
            << QStringList{"a"} << QStringList{"a1"} << QStringList{"a2"} << QStringList{"a1"};
        QTest::newRow("changed here, removed there")
            << QStringList{"a"} << QStringList{"a1"} << QStringList{} << QStringList{"a1"};
        // Our removal also wins over their change, as our change wins over their removal in the
        // row above.
        QTest::newRow("removed here, changed there")
            << QStringList{"a", "b"} << QStringList{"b"} << QStringList{"a2", "b"} << QStringList{"b"};
        // The order is fixed as well: our records first, then those added on the other side.
        QTest::newRow("added both") << QStringList{} << QStringList{"c"} << QStringList{"d"} << QStringList{"c", "d"};
    }

    void mergedByRecord()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, ours);
        QFETCH(QStringList, theirs);
        QFETCH(QStringList, expected);
        // One id per letter; the version is kept in the path.
        QHash<QChar, QUuid> ids;
        // Makes a list of records from names. "a", "a1" and "a2" share the id of the letter a and
        // differ in their paths "/a", "/a1" and "/a2", so they count as versions of one record.
        // The ids are shared by the three lists below; separate ones would turn each record into
        // an unrelated addition.
        const auto records = [&](const QStringList &names) {
            QList<Record> list;
            for (const QString &name : names) {
                if (!ids.contains(name.at(0)))
                    ids.insert(name.at(0), QUuid::createUuid());
                list.append(Record(ids.value(name.at(0)), QLatin1Char('/') + name, true));
            }
            return list;
        };
        const QList<Record> b = records(base), o = records(ours), t = records(theirs);
        QStringList got;
        // Removes the slash that the lambda put in front of the name.
        for (const Record &r : RelocationStore::merged(b, o, t))
            got.append(r.path.mid(1));
        QCOMPARE(got, expected);
    }

    void synchronizePreparesAndSaves()
    {
        QTemporaryDir root;
        const QString file = root.path() + QStringLiteral("/Music/a.mp3");
        QVERIFY(TestFiles::write(file, "abc"));
        const QString path = root.path() + QStringLiteral("/relocation.json");
        RelocationStore store(QUrl::fromLocalFile(path));
        // The files come first and the folders second. Neither has a record yet, so both are made
        // here.
        store.synchronize({file}, {root.path() + QStringLiteral("/Music")});
        store.finishSaves();
        // The folder's record is placed before the file's.
        QCOMPARE(pathsOf(store.records()), (QStringList{root.path() + QStringLiteral("/Music"), file}));
        QCOMPARE(RelocationStore::decode(TestFiles::read(path))->size(), 2);
    }

    // --- paths ---

    void inside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("expected");
        // A folder counts as inside itself, so a move of a folder also applies to the folder's own
        // record.
        QTest::newRow("itself") << "/Music/Old"
                                << "/Music/Old" << true;
        QTest::newRow("below") << "/Music/Old/a"
                               << "/Music/Old" << true;
        // Comparing the start of the text is not enough; the match has to end at a slash or at the
        // end of the path.
        QTest::newRow("longer name") << "/Music/Older"
                                     << "/Music/Old" << false;
        QTest::newRow("above") << "/Music"
                               << "/Music/Old" << false;
        // "/" already ends in a slash. Adding another one before comparing would look for "//" and
        // find nothing inside.
        QTest::newRow("everything is inside /") << "/x/y"
                                                << "/" << true;
        // One side has the accented letter as a single character, the other as "e" with a
        // combining accent. They name the same folder for this comparison.
        QTest::newRow("canonically equivalent") << "/Caf\u00e9/a"
                                                << "/Cafe\u0301" << true;
    }

    void inside()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(bool, expected);
        QCOMPARE(RelocationStore::inside(path, root), expected);
    }

    void remapped_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Moves>("moves");
        QTest::addColumn<QString>("expected");
        // Two keys of which one lies inside the other. For /A/B/c both match, and the longer one
        // decides: /Y/c and not /X/B/c.
        const Moves nested{{QStringLiteral("/A"), QStringLiteral("/X")},
                           {QStringLiteral("/A/B"), QStringLiteral("/Y")}};
        QTest::newRow("longest key wins") << "/A/B/c" << nested << "/Y/c";
        QTest::newRow("shorter key") << "/A/C" << nested << "/X/C";
        QTest::newRow("the key itself") << "/A" << nested << "/X";
        QTest::newRow("outside every key") << "/B/c" << nested << "/B/c";
        QTest::newRow("no moves") << "/A/B" << Moves{} << "/A/B";
        const Moves xa{{QStringLiteral("/x/a"), QStringLiteral("/z")}};
        QTest::newRow("below the key") << "/x/a/t" << xa << "/z/t";
        // /x/ab starts with the text /x/a but is a sibling and not something below it.
        QTest::newRow("a longer name is not below") << "/x/ab" << xa << "/x/ab";
        QTest::newRow("spaces kept") << "/Music/Old/Disc 1"
                                     << Moves{{QStringLiteral("/Music/Old"), QStringLiteral("/Volumes/B/Old")}}
                                     << "/Volumes/B/Old/Disc 1";
        // The key has 6 characters and the matching part of the path only 5, so the rest can't be
        // cut off by the key's length. Cutting 6 from the path would leave "a" and give "/Na" in
        // place of "/N/a".
        QTest::newRow("decomposed key") << "/Caf\u00e9/a"
                                        << Moves{{QStringLiteral("/Cafe\u0301"), QStringLiteral("/N")}} << "/N/a";
    }

    void remapped()
    {
        QFETCH(QString, path);
        QFETCH(Moves, moves);
        QFETCH(QString, expected);
        QCOMPARE(RelocationStore::remapped(path, moves), expected);
    }

    // --- evidence ---

    void fingerprintWindows_data()
    {
        // A window has 65536 bytes. Files up to that size have one at offset 0; larger ones also
        // have one that ends at the file's end and one halfway, rounded down. For 100000 the last
        // offset is 100000 - 65536 = 34464 and the middle one 34464 / 2 = 17232.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("offsets");
        QTest::newRow("empty") << qint64(0) << QList<qint64>{0};
        QTest::newRow("1") << qint64(1) << QList<qint64>{0};
        QTest::newRow("5") << qint64(5) << QList<qint64>{0};
        QTest::newRow("65535") << qint64(65535) << QList<qint64>{0};
        QTest::newRow("65536") << qint64(65536) << QList<qint64>{0};
        // The last offset is 1 and the middle one 1 / 2 = 0, which equals the first. A repeated
        // offset is hashed once, so two windows remain.
        QTest::newRow("65537") << qint64(65537) << QList<qint64>{0, 1};
        QTest::newRow("100000") << qint64(100000) << QList<qint64>{0, 17232, 34464};
        QTest::newRow("131071") << qint64(131071) << QList<qint64>{0, 32767, 65535};
        // Around twice the window size the rounding matters: sizes 131071, 131072 and 131073 have
        // their last window at 65535, 65536 and 65537 and their middle one at 32767, 32768 and
        // 32768.
        QTest::newRow("131072") << qint64(131072) << QList<qint64>{0, 32768, 65536};
        QTest::newRow("131073") << qint64(131073) << QList<qint64>{0, 32768, 65537};
        QTest::newRow("196609") << qint64(196609) << QList<qint64>{0, 65536, 131073};
        QTest::newRow("10000000") << qint64(10000000) << QList<qint64>{0, 4967232, 9934464};
    }

    void fingerprintWindows()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, offsets);
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/f.flac");
        const QByteArray content = patterned(size);
        QVERIFY(TestFiles::write(path, content));
        QCOMPARE(RelocationStore::fingerprint(path), std::optional<QString>(expectedFingerprint(content, offsets)));
    }

    void fingerprintSeesOnlyItsWindows()
    {
        QTemporaryDir root;
        // At 200000 bytes the windows start at 0, 67232 and 134464. Bytes 65536 to 67231 and
        // 132768 to 134463 lie in none of them.
        const QByteArray base = patterned(200000);
        const QString a = root.path() + QStringLiteral("/a"), b = root.path() + QStringLiteral("/b"),
                      c = root.path() + QStringLiteral("/c");
        QByteArray inWindow = base, outsideWindows = base;
        // Byte 70000 is in the middle window and byte 66000 in the first gap. Flipping one bit is
        // enough to tell whether a byte is read.
        inWindow[70000] = char(inWindow[70000] ^ 1);
        outsideWindows[66000] = char(outsideWindows[66000] ^ 1);
        QVERIFY(TestFiles::write(a, base) && TestFiles::write(b, inWindow) && TestFiles::write(c, outsideWindows));
        QVERIFY(RelocationStore::fingerprint(a) != RelocationStore::fingerprint(b));
        QCOMPARE(RelocationStore::fingerprint(a), RelocationStore::fingerprint(c));
        // Six digits for 200000, the colon and 64 hex digits.
        QCOMPARE(RelocationStore::fingerprint(a)->size(), 6 + 1 + 64);

        QVERIFY(TestFiles::write(a, QByteArray()));
        // An empty file has a fingerprint too: size 0 and the SHA-256 of no data. It is not
        // treated like a missing file.
        QCOMPARE(*RelocationStore::fingerprint(a),
                 QStringLiteral("0:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void onlyRegularFilesHaveFingerprints()
    {
        QTemporaryDir root;
        QCOMPARE(RelocationStore::fingerprint(root.path()), std::nullopt);
        QCOMPARE(RelocationStore::fingerprint(root.path() + QStringLiteral("/missing")), std::nullopt);
        const QString fifo = root.path() + QStringLiteral("/pipe.mp3");
        // Opening a pipe for reading normally waits for a writer, and there is none here. The type
        // has to be checked without such an open, or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(RelocationStore::fingerprint(fifo), std::nullopt); // and does not block
        // Kernel files pass for regular ones: none is read, not even through a link.
        QCOMPARE(RelocationStore::fingerprint(QStringLiteral("/proc/self/mem")), std::nullopt);
        QCOMPARE(RelocationStore::fingerprint(QStringLiteral("/proc/self/status")), std::nullopt);
        QCOMPARE(RelocationStore::fingerprint(QStringLiteral("/sys/kernel/uevent_seqnum")), std::nullopt);
        const QString link = root.path() + QStringLiteral("/status.mp3");
        // The link has a music file's name and lies in an ordinary folder, so the check has to
        // look at the file the link leads to.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), link));
        QCOMPARE(RelocationStore::fingerprint(link), std::nullopt);
    }

    void childrenAreSortedByCodePoints()
    {
        QTemporaryDir root;
        for (const QString &name :
             {QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"), QStringLiteral(".hidden"),
              QStringLiteral("Cafe\u0301"), QStringLiteral("Cafz"), QStringLiteral("10"), QStringLiteral("9")})
            QVERIFY(TestFiles::write(root.path() + QLatin1Char('/') + name));
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Folder")));
        // Digits go by character, so "10" precedes "9", and capitals precede small letters. "Cafz"
        // precedes the accented name because the comparison uses the composed letter U+00E9, which
        // is above "z"; as stored, with a plain "e", it would come first. The name itself is
        // returned in its stored form. Folders are listed, hidden names are not.
        QCOMPARE(*RelocationStore::childrenAt(root.path()),
                 (QStringList{QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("B"), QStringLiteral("Cafz"),
                              QStringLiteral("Cafe\u0301"), QStringLiteral("Folder"), QStringLiteral("a"),
                              QStringLiteral("b")}));
        // No list for a file or a missing path, but an empty list for an empty folder below.
        // Callers can thus tell "nothing in it" from "could not be listed".
        QCOMPARE(RelocationStore::childrenAt(root.path() + QStringLiteral("/a")), std::nullopt);
        QCOMPARE(RelocationStore::childrenAt(root.path() + QStringLiteral("/missing")), std::nullopt);
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Empty")));
        QCOMPARE(RelocationStore::childrenAt(root.path() + QStringLiteral("/Empty")),
                 std::optional<QStringList>(QStringList{}));
    }

    // Scalar values, not UTF-16 units: a character beyond the BMP sorts
    // after U+FF21 although its first unit is smaller; a lone surrogate
    // sorts as U+FFFD; names equal in canonical form keep their order.
    void sortsByScalarValues()
    {
        const QString emoji = QString::fromUcs4(U"x\U0001F600");
        const QString wide = QStringLiteral("x\uFF21");
        // A lone surrogate can't be written in the literal, so it is added as a single QChar.
        const QString lone = QString(QStringLiteral("x")) + QChar(0xD800);
        const QString below = QStringLiteral("x\uFFFC");
        const QString above = QStringLiteral("x\uFFFE");
        const QString composed = QStringLiteral("Caf\u00E9");
        const QString decomposed = QStringLiteral("Cafe\u0301");
        // The decomposed name stands before the composed one here, and the expected list keeps
        // them that way, which requires a stable sort.
        QStringList names{emoji, above, lone, wide, decomposed, below, composed, QStringLiteral("x")};
        RelocationSupport::sortByScalarOrder(names);
        // After "x" the order follows the values U+FF21, U+FFFC, U+FFFD for the lone surrogate,
        // U+FFFE and U+1F600. By UTF-16 units the last one, starting with 0xD83D, would come
        // before U+FF21.
        QCOMPARE(names, (QStringList{decomposed, composed, QStringLiteral("x"), wide, below, lone, above, emoji}));
    }

    void witnessesPickAFewAudioFiles()
    {
        QTemporaryDir root, outside;
        const QString folder = root.path() + QStringLiteral("/Album");
        for (int i = 1; i <= 5; ++i)
            QVERIFY(TestFiles::write(folder + QStringLiteral("/CD/%1.mp3").arg(i), QByteArray::number(i)));
        const auto five = RelocationStore::witnesses(folder);
        // Three are kept even though five files qualify. Which three is left open; the loop checks
        // just that each key is relative to the folder and each value is that file's fingerprint.
        QCOMPARE(five.size(), 3);
        for (auto it = five.cbegin(); it != five.cend(); ++it) {
            QVERIFY(it.key().startsWith(QStringLiteral("CD/")));
            QCOMPARE(std::optional<QString>(it.value()),
                     RelocationStore::fingerprint(folder + QLatin1Char('/') + it.key()));
        }

        const QString mixed = root.path() + QStringLiteral("/Mixed");
        // The one entry that qualifies, which also shows that the suffix is matched regardless of
        // case. Hidden files, files in hidden folders, other file types and links to files or
        // folders are all left out.
        QVERIFY(TestFiles::write(mixed + QStringLiteral("/SONG.FLAC")));
        QVERIFY(TestFiles::write(mixed + QStringLiteral("/.hidden.mp3")));
        QVERIFY(TestFiles::write(mixed + QStringLiteral("/.Hidden/a.mp3")));
        QVERIFY(TestFiles::write(mixed + QStringLiteral("/notes.txt")));
        QVERIFY(TestFiles::write(outside.path() + QStringLiteral("/linked.mp3")));
        // The linked folder holds an audio file, so following the link would add "Link/linked.mp3"
        // to the result.
        QVERIFY(QFile::link(outside.path(), mixed + QStringLiteral("/Link")));
        QVERIFY(QFile::link(outside.path() + QStringLiteral("/linked.mp3"), mixed + QStringLiteral("/file-link.mp3")));
        QCOMPARE(RelocationStore::witnesses(mixed).keys(), QStringList{QStringLiteral("SONG.FLAC")});
        QVERIFY(RelocationStore::witnesses(root.path() + QStringLiteral("/missing")).isEmpty());
    }

    void witnessesLookAtMost256Entries_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("found");
        // With 255 folders the song is entry 256 and still looked at; with 256 folders it is entry
        // 257 and left out.
        QTest::newRow("found within 256 entries") << 255 << 1;
        QTest::newRow("beyond 256 entries") << 256 << 0;
    }

    void witnessesLookAtMost256Entries()
    {
        // A chain of folders makes the visiting order certain: each folder
        // is one entry met before the audio file at the bottom.
        QFETCH(int, depth);
        QFETCH(int, found);
        QTemporaryDir root;
        QString path = root.path();
        for (int i = 0; i < depth; ++i)
            path += QStringLiteral("/d");
        QVERIFY(TestFiles::write(path + QStringLiteral("/song.mp3")));
        QCOMPARE(RelocationStore::witnesses(root.path()).size(), found);
    }

    // --- prepared ---

    void preparedReconcilesRecords()
    {
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music");
        const QString a = music + QStringLiteral("/a.mp3"), b = music + QStringLiteral("/b.mp3");
        QVERIFY(TestFiles::write(a, "aa") && TestFiles::write(b, "bb"));
        // Two records for the same path b, and one for a path that is not wanted.
        Record first(QUuid::createUuid(), b, false), second(QUuid::createUuid(), b, false),
            unwanted(QUuid::createUuid(), music + QStringLiteral("/gone.mp3"), false);
        // This folder is wanted but absent from disk, for example on a drive that is not
        // connected. Its evidence is what could identify it later, so it has to stay as it is.
        Record missing(QUuid::createUuid(), music + QStringLiteral("/Lost"), true);
        missing.bookmark = QByteArray("kept");
        missing.children = QStringList{QStringLiteral("x.mp3")};
        missing.modified = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
        missing.witnesses = RelocationStore::Witnesses{{QStringLiteral("x.mp3"), QStringLiteral("1:00")}};

        const QList<Record> result =
            RelocationStore::prepared({first, unwanted, second, missing}, {a, b, music}, {music, missing.path});
        // Kept records stay in their order, then come new folders and then new files. Of the two
        // records for b the first remains, and the unwanted one is gone.
        QCOMPARE(pathsOf(result), (QStringList{b, missing.path, music, a}));
        QCOMPARE(result[0].id, first.id);
        QCOMPARE(result[0].fingerprint, RelocationStore::fingerprint(b)); // filled in with its bookmark
        QVERIFY(result[0].bookmark);
        compareRecords(result[1], missing);

        const Record &folder = result[2];
        QVERIFY(folder.isDirectory);
        QVERIFY(folder.bookmark);
        QCOMPARE(folder.children,
                 std::optional<QStringList>(QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}));
        QCOMPARE(folder.witnesses->size(), 2);
        // Folders have children and witnesses but no fingerprint; for files, checked below, it is
        // the other way round.
        QCOMPARE(folder.fingerprint, std::nullopt);
        const Record &file = result[3];
        QVERIFY(!file.isDirectory);
        QCOMPARE(file.fingerprint, RelocationStore::fingerprint(a));
        // Dates are kept in UTC, so the expected one is converted before comparing.
        QCOMPARE(file.modified, QFileInfo(a).lastModified().toUTC());
        QCOMPARE(file.children, std::nullopt);
        QCOMPARE(file.witnesses, std::nullopt);
    }

    // The steady state: every record wanted, nothing changed on disk. The
    // list of a large store is then neither copied by the reconciling nor by
    // the refreshing, and a record below a folder that is gone keeps its
    // evidence.
    void aLookThatFindsNothingCopiesNothing()
    {
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music");
        const QString a = music + QStringLiteral("/a.mp3");
        const QString gone = root.path() + QStringLiteral("/Gone/Album/x.mp3");
        QVERIFY(TestFiles::write(a, "aa"));
        Record away(QUuid::createUuid(), gone, false);
        away.bookmark = QByteArray("kept");
        away.fingerprint = QStringLiteral("2:00");
        away.modified = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
        // The first preparation fills in what is missing: the kept record for the absent file,
        // then the new ones for music and a.mp3.
        const QList<Record> records = RelocationStore::prepared({away}, {a, gone}, {music});
        QCOMPARE(records.size(), 3);

        std::vector<bool> made;
        QList<Record> again = RelocationStore::reconciled(records, {a, gone}, {music}, &made);
        // QList shares its data until one of the copies is changed. The same data pointer
        // therefore proves that nothing was written into the list, not even an equal value.
        QVERIFY(again.constData() == records.constData());
        QVERIFY(std::none_of(made.cbegin(), made.cend(), [](bool m) { return m; }));
        // The list of numbers names the records to look at. The result false says that none of
        // them changed, so a caller has no reason to save.
        QVERIFY(!RelocationStore::refresh(again, {0, 1, 2}));
        QVERIFY(again.constData() == records.constData());
        compareRecords(again.at(pathsOf(again).indexOf(gone)), away);
    }

    void newRecordsOfMissingPaths()
    {
        QTemporaryDir root;
        const QString folder = root.path() + QStringLiteral("/NotYet"),
                      file = root.path() + QStringLiteral("/not-yet.mp3");
        const QList<Record> result = RelocationStore::prepared({}, {file}, {folder});
        QCOMPARE(pathsOf(result), (QStringList{folder, file}));
        QCOMPARE(result[0].bookmark, std::nullopt);
        QCOMPARE(result[0].children, std::nullopt);
        // A missing folder gets an empty set of witnesses and a date, while its bookmark and
        // children stay unset. A missing file gets neither fingerprint nor date.
        QCOMPARE(result[0].witnesses, std::optional<RelocationStore::Witnesses>(RelocationStore::Witnesses{}));
        QVERIFY(result[0].modified);
        QCOMPARE(result[1].fingerprint, std::nullopt);
        QCOMPARE(result[1].modified, std::nullopt);

        // Once the items appear they get bookmarks and evidence.
        QVERIFY(TestFiles::write(folder + QStringLiteral("/x.mp3")));
        QVERIFY(TestFiles::write(file));
        // Starts from the records made while the items were missing. They are completed in place
        // and keep their ids.
        const QList<Record> later = RelocationStore::prepared(result, {file}, {folder});
        QCOMPARE(later[0].id, result[0].id);
        QVERIFY(later[0].bookmark && later[1].bookmark);
        QCOMPARE(later[0].children, std::optional<QStringList>(QStringList{QStringLiteral("x.mp3")}));
        QCOMPARE(later[0].witnesses->keys(), QStringList{QStringLiteral("x.mp3")});
        QCOMPARE(later[1].fingerprint, RelocationStore::fingerprint(file));
    }

    void folderEvidenceIsRefreshedOnlyOnChange()
    {
        QTemporaryDir root;
        const QString folder = root.path() + QStringLiteral("/Album");
        QVERIFY(TestFiles::write(folder + QStringLiteral("/01.mp3"), "one"));
        // An old date, so that the file is clearly older than the record's date set below.
        QVERIFY(setModified(folder + QStringLiteral("/01.mp3"), 1000000000));
        QList<Record> records = RelocationStore::prepared({}, {}, {folder});
        const auto witnessed = records[0].witnesses;
        const auto when = QDateTime::fromMSecsSinceEpoch(1500000000000LL, Qt::UTC);
        // Set by hand to a value no refresh would produce, so any recomputation shows in the date.
        records[0].modified = when;

        // Unchanged: witnesses and date stay.
        records = RelocationStore::prepared(records, {}, {folder});
        QCOMPARE(records[0].witnesses, witnessed);
        QCOMPARE(records[0].modified, std::optional<QDateTime>(when));

        // A witness newer than the date: recomputed.
        QVERIFY(TestFiles::write(folder + QStringLiteral("/01.mp3"), "changed"));
        // Second 1600000000 is after the record's 1500000000. The list of children is still the
        // same, so the date of the witness alone has to cause the refresh.
        QVERIFY(setModified(folder + QStringLiteral("/01.mp3"), 1600000000));
        records = RelocationStore::prepared(records, {}, {folder});
        QVERIFY(records[0].modified > when);
        QCOMPARE(records[0].witnesses->value(QStringLiteral("01.mp3")),
                 *RelocationStore::fingerprint(folder + QStringLiteral("/01.mp3")));

        // A new child: recomputed, children updated.
        records[0].modified = when.addYears(10);
        QVERIFY(TestFiles::write(folder + QStringLiteral("/02.mp3"), "two"));
        records = RelocationStore::prepared(records, {}, {folder});
        QVERIFY(records[0].modified < when.addYears(10));
        QCOMPARE(records[0].witnesses->size(), 2);
        QCOMPARE(records[0].children->size(), 2);
    }

    void fileFingerprintFollowsItsDate()
    {
        QTemporaryDir root;
        const QString file = root.path() + QStringLiteral("/a.mp3");
        QVERIFY(TestFiles::write(file, "one"));
        QVERIFY(setModified(file, 1000000000));
        QList<Record> records = RelocationStore::prepared({}, {file}, {});
        // A value no file could yield. As long as it is there, the fingerprint has not been
        // computed again.
        records[0].fingerprint = QStringLiteral("remembered");
        records = RelocationStore::prepared(records, {file}, {});
        QCOMPARE(records[0].fingerprint, std::optional<QString>(QStringLiteral("remembered"))); // date unchanged
        // One second later with the content untouched: the date alone decides whether the file is
        // read again, and any difference counts.
        QVERIFY(setModified(file, 1000000001));
        records = RelocationStore::prepared(records, {file}, {});
        QCOMPARE(records[0].fingerprint, RelocationStore::fingerprint(file));
        QCOMPARE(records[0].modified, QFileInfo(file).lastModified().toUTC());
    }

    void replacedFileGetsAFreshBookmark()
    {
        QTemporaryDir root;
        const QString file = root.path() + QStringLiteral("/a.mp3");
        QVERIFY(TestFiles::write(file, "one"));
        QVERIFY(setModified(file, 1000000000));
        QList<Record> records = RelocationStore::prepared({}, {file}, {});
        // Replaced the way tag writers do it: a new file renamed over the old one.
        QVERIFY(TestFiles::write(file + QStringLiteral(".new"), "two"));
        // After the rename the path is the same but the file behind it is another one, so the
        // bookmark no longer fits it.
        QVERIFY(TestFiles::move(file + QStringLiteral(".new"), file));
        // With all limits at zero, resolving may not search for the file and has to rely on what
        // the bookmark says directly.
        const Bookmark::Limits noSearch{0, 0, std::chrono::milliseconds(0)};
        QCOMPARE(Bookmark::resolve(*records[0].bookmark, noSearch), std::nullopt);
        // The path is unchanged, so the refresh has to notice that the bookmark no longer leads
        // there and make a new one.
        records = RelocationStore::prepared(records, {file}, {});
        QCOMPARE(Bookmark::resolve(*records[0].bookmark, noSearch), std::optional<QString>(file));
        QCOMPARE(records[0].fingerprint, RelocationStore::fingerprint(file));
    }

    // --- the watch over the records' folders ---

    void watchLooksOnlyBelowChangedFolders_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("lookedAt"); // relative to the root
        QTest::newRow("nothing") << "" << QStringList{};
        // A rename changes the folder that contains the file. Looked at are that folder's record
        // and the records of files in it, under their old paths, but not the library folder or B.
        QTest::newRow("a file renamed") << "rename A/1.mp3 A/1b.mp3" << QStringList{"A", "A/1.mp3", "A/2.mp3"};
        // The new file has no record, so it does not appear. B and the file already known in it
        // are looked at.
        QTest::newRow("a file added") << "write B/4.mp3" << QStringList{"B", "B/3.mp3"};
        // Making Gone changes the library folder. Its own record, the folders directly in it and
        // both records below Gone are looked at, but not the files in A and B, whose folders did
        // not change.
        QTest::newRow("a missing folder made")
            << "mkdir Gone" << QStringList{"", "A", "B", "Gone/5.mp3", "Gone/Deeper/6.mp3"};
        // B/3.mp3 is looked at too, since the folder it was in no longer exists. The files in A
        // stay out again.
        QTest::newRow("a folder removed")
            << "remove B" << QStringList{"", "A", "B", "B/3.mp3", "Gone/5.mp3", "Gone/Deeper/6.mp3"};
    }
    void watchLooksOnlyBelowChangedFolders()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, lookedAt);
        QTemporaryDir temp;
        const QString root = temp.path() + QStringLiteral("/Music");
        // An empty name stands for the library folder itself, without a slash at its end.
        const auto at = [&](const QString &relative) {
            return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
        };
        for (const char *file : {"A/1.mp3", "A/2.mp3", "B/3.mp3"})
            QVERIFY(TestFiles::write(at(file)));
        QList<Record> records;
        for (const char *folder : {"", "A", "B"})
            records.append(Record(QUuid::createUuid(), at(folder), true));
        // Gone is not on disk, so these two records have no folder of their own to watch, one of
        // them two levels deep.
        for (const char *file : {"A/1.mp3", "A/2.mp3", "B/3.mp3", "Gone/5.mp3", "Gone/Deeper/6.mp3"})
            records.append(Record(QUuid::createUuid(), at(file), false));

        RelocationWatch watch(std::chrono::milliseconds(0));
        // Without a remembered state each of the eight records counts as changed. Only the second
        // look can come back empty.
        QCOMPARE(watch.changedRecords(records)->size(), records.size()); // the first look sees everything
        QVERIFY(watch.changedRecords(records)->isEmpty());
        // Held by other lists, the same records are no news either.
        QList<Record> copy = records;
        // Gives the copy its own memory, so the watch can't recognise the list just by its
        // address.
        copy.detach();
        QVERIFY(watch.changedRecords(copy)->isEmpty());
        QVERIFY(watch.mappedRecords());
        // Two folders stand for the eight records: both missing ones hang on
        // the library folder.
        QCOMPARE(watch.foldersRead(), 4); // the library folder's own folder too

        // File times advance in steps. A change in the same step as the first look would leave the
        // folder's time as it was and go unseen.
        QTest::qWait(20); // past the file system clock's tick
        // The change is a verb followed by paths relative to the library folder, separated by
        // spaces. The empty text gives one empty word, which matches no verb.
        const QStringList words = change.split(QLatin1Char(' '));
        if (words[0] == "rename")
            QVERIFY(TestFiles::move(at(words[1]), at(words[2])));
        else if (words[0] == "write")
            QVERIFY(TestFiles::write(at(words[1])));
        else if (words[0] == "mkdir")
            QVERIFY(QDir().mkpath(at(words[1])));
        else if (words[0] == "remove")
            QVERIFY(QDir(at(words[1])).removeRecursively());
        QStringList seen;
        const std::optional<QList<qsizetype>> changed = watch.changedRecords(copy);
        // The watch returns positions in the list it was given, so they have to be looked up in
        // that same list.
        for (const qsizetype i : *changed)
            seen.append(copy.at(i).path);
        QStringList expected;
        for (const QString &relative : lookedAt)
            expected.append(at(relative));
        // The order in which changed records are reported is not part of the test, so both sides
        // are sorted.
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(seen, expected);
        // A look also remembers the new state, so the same change is not reported twice.
        QVERIFY(watch.changedRecords(copy)->isEmpty());
    }

    void watchStopsWhenAsked()
    {
        QTemporaryDir temp;
        const QList<Record> records{Record(QUuid::createUuid(), temp.path() + QStringLiteral("/a.mp3"), false)};
        RelocationWatch watch(std::chrono::milliseconds(0));
        // Set before the look begins. The result has to be "not finished", which differs from an
        // empty list, since that would say nothing changed.
        const std::atomic_bool stop = true;
        QCOMPARE(watch.changedRecords(records, &stop), std::nullopt);
        // What was not looked at is looked at next time.
        QCOMPARE(watch.changedRecords(records)->size(), 1);
    }

    // --- resolvedMoves ---

    void resolvedMovesFollowBookmarks()
    {
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music");
        const QString renamed = music + QStringLiteral("/Renamed"), stays = music + QStringLiteral("/Stays"),
                      deleted = music + QStringLiteral("/Deleted"), file = music + QStringLiteral("/Stays/a.mp3"),
                      trashed = music + QStringLiteral("/.Trash/x"), noMark = music + QStringLiteral("/NoMark");
        for (const QString &p : {renamed, stays, deleted, trashed, noMark})
            QVERIFY(QDir().mkpath(p));
        QVERIFY(TestFiles::write(file));
        // The bookmarks have to be made while everything is still at its old place.
        const QList<Record> records = RelocationStore::prepared({}, {file}, {renamed, stays, deleted, trashed});
        QList<Record> withUnmarked = records;
        // A record without a bookmark offers nothing to follow, so the move of NoMark to Marked
        // must not be found.
        withUnmarked.append(Record(QUuid::createUuid(), noMark, true));

        QVERIFY(TestFiles::move(renamed, music + QStringLiteral("/Renamed (Deluxe)")));
        // The folder Stays remains where it is, so the renamed file needs an entry of its own.
        QVERIFY(TestFiles::move(file, music + QStringLiteral("/Stays/b.mp3")));
        QVERIFY(QDir(deleted).removeRecursively());
        QVERIFY(
            TestFiles::move(trashed, music + QStringLiteral("/.Trash/y"))); // a move inside a trash is no relocation
        QVERIFY(TestFiles::move(noMark, music + QStringLiteral("/Marked")));

        // Two entries are left. The deleted folder resolves to nothing, Stays has not moved, and
        // the move within the trash and the record without a bookmark are left out.
        QCOMPARE(RelocationStore::resolvedMoves(withUnmarked),
                 (Moves{{renamed, music + QStringLiteral("/Renamed (Deluxe)")},
                        {file, music + QStringLiteral("/Stays/b.mp3")}}));
    }

    // An album whose names are not UTF-8 (an old archive) is remembered,
    // stored and followed to its new name like any other.
    void namesThatAreNotUTF8AreRememberedAndFollowed()
    {
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music/");
        // FileNames::decode turns the raw bytes into a QString from which the same bytes can be
        // recovered. The byte 0xE9 alone is not valid UTF-8, so the usual conversion would lose
        // it.
        const QString album = music + FileNames::decode("Caf\xe9");
        const QString song = album + FileNames::decode("/01 \xe9t\xe9.mp3");
        const QByteArray content = patterned(200000);
        QVERIFY(TestFiles::write(song, content));
        QVERIFY(TestFiles::write(album + FileNames::decode("/Disc \xff/x.flac"), "flac"));

        const QList<Record> records = RelocationStore::prepared({}, {song}, {album});
        QCOMPARE(pathsOf(records), (QStringList{album, song}));
        QCOMPARE(records[0].children,
                 std::optional<QStringList>({FileNames::decode("01 \xe9t\xe9.mp3"), FileNames::decode("Disc \xff")}));
        QCOMPARE(records[0].witnesses->keys(),
                 (QStringList{FileNames::decode("01 \xe9t\xe9.mp3"), FileNames::decode("Disc \xff/x.flac")}));
        // For 200000 bytes the last window starts at 200000 - 65536 = 134464 and the middle one at
        // 67232.
        QCOMPARE(records[1].fingerprint, std::optional<QString>(expectedFingerprint(content, {0, 67232, 134464})));
        QCOMPARE(Bookmark::resolve(*records[0].bookmark), std::optional<QString>(album));

        // The stored file gives every record back.
        const QString path = root.path() + QStringLiteral("/relocation.json");
        {
            // The block ends without finishSaves, so the store has to complete its save while it
            // is destroyed; the next store reads the file straight away.
            RelocationStore store(QUrl::fromLocalFile(path));
            store.install(records);
        }
        RelocationStore store(QUrl::fromLocalFile(path));
        QCOMPARE(store.records().size(), 2);
        compareRecords(store.records()[0], records[0]);
        compareRecords(store.records()[1], records[1]);

        const QString renamed = music + FileNames::decode("Caf\xe9 (\xa9 1999)");
        QVERIFY(TestFiles::move(album, renamed));
        const QString movedSong = renamed + FileNames::decode("/01 \xe9t\xe9.mp3");
        const Moves moves = RelocationStore::resolvedMoves(store.records());
        // Both the folder and the song in it get an entry, each with its full new path.
        QCOMPARE(moves, (Moves{{album, renamed}, {song, movedSong}}));
        // The old folder no longer exists at this point. Validation compares the remembered
        // evidence with the new place and does not need the old one.
        QVERIFY(RelocationStore::validate(store.records(), album, renamed));
        store.remap(moves);
        QCOMPARE(pathsOf(store.records()), (QStringList{renamed, movedSong}));
        for (const Record &r : store.records()) {
            QVERIFY2(r.bookmark, qPrintable(FileNames::display(r.path)));
            // After the remap each bookmark has been made again at the new path and leads there.
            QCOMPARE(Bookmark::resolve(*r.bookmark), std::optional<QString>(r.path));
        }
        // The remap's save runs on a worker and may still be writing into the folder.
        store.finishSaves();
        // Removes the tree by the raw bytes of its path, as the names in it are not UTF-8. Without
        // the wait above, a save could add a file while the folder is being emptied.
        std::filesystem::remove_all(FileNames::encode(root.path()).toStdString());
    }

    // Hard links of one file are as many names as the folder lists: renamed
    // with their folder, each name follows to its own new path, whichever
    // name the bookmarks of the others find.
    void linkedNamesFollowTheirFolderByName_data()
    {
        QTest::addColumn<int>("links");    // names of one file
        QTest::addColumn<int>("distinct"); // files of their own beside them
        QTest::addColumn<bool>("folderRecord");
        QTest::addColumn<bool>("linkOutside"); // one more name of the file in another folder, remembered too
        // Each mix is run with and without the folder's record. With it, the folder's move could
        // cover the files; without it, each name has to be followed from the records of the files
        // alone.
        for (const bool folderRecord : {true, false}) {
            const char *with = folderRecord ? "with the folder's record" : "files only";
            QTest::addRow("21 links, %s", with) << 21 << 0 << folderRecord << false;
            QTest::addRow("7 links, %s", with) << 7 << 0 << folderRecord << false;
            QTest::addRow("a pair among 7 files, %s", with) << 2 << 5 << folderRecord << false;
        }
        // Here one name of the same file does not move at all, so the bookmarks can lead to a
        // place outside the renamed folder.
        QTest::addRow("7 links and one in another folder") << 7 << 0 << true << true;
    }
    void linkedNamesFollowTheirFolderByName()
    {
        QFETCH(int, links);
        QFETCH(int, distinct);
        QFETCH(bool, folderRecord);
        QFETCH(bool, linkOutside);
        QTemporaryDir root;
        const QString music = root.path() + QStringLiteral("/Music");
        const QString album = music + QStringLiteral("/Album");
        const QString first = album + QStringLiteral("/linked00.flac");
        QVERIFY(TestFiles::write(first, patterned(100000)));
        QStringList names{QStringLiteral("linked00.flac")};
        const auto link = [&](const QString &to) {
            // The link call returns 0 on success, which becomes true so that QVERIFY can use it.
            return ::link(QFile::encodeName(first).constData(), QFile::encodeName(to).constData()) == 0;
        };
        for (int i = 1; i < links; ++i) {
            // Numbers are padded to two digits: linked01.flac, linked02.flac and so on, continuing
            // linked00.flac.
            names.append(QStringLiteral("linked%1.flac").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(link(album + QLatin1Char('/') + names.constLast()));
        }
        for (int i = 0; i < distinct; ++i) {
            names.append(QStringLiteral("own%1.flac").arg(i));
            // The sizes 1000, 1001 and so on make each of these files differ from the others and
            // from the linked one.
            QVERIFY(TestFiles::write(album + QLatin1Char('/') + names.constLast(), patterned(1000 + i)));
        }
        QStringList files;
        for (const QString &name : std::as_const(names))
            files.append(album + QLatin1Char('/') + name);
        const QString outside = music + QStringLiteral("/Elsewhere/copy.flac");
        if (linkOutside) {
            QVERIFY(QDir().mkpath(music + QStringLiteral("/Elsewhere")));
            QVERIFY(link(outside));
            files.append(outside);
        }
        const QList<Record> records = RelocationStore::prepared({}, QSet<QString>(files.cbegin(), files.cend()),
                                                                folderRecord ? QSet<QString>{album} : QSet<QString>());

        const QString renamed = music + QStringLiteral("/Renamed");
        QVERIFY(TestFiles::move(album, renamed));
        const Moves moves = RelocationStore::resolvedMoves(records);
        QStringList followed;
        // Checks where each old path ends up and not the entries themselves, so a single entry for
        // the folder and one for each file are equally good.
        for (const QString &file : std::as_const(files))
            followed.append(RelocationStore::remapped(file, moves));
        QStringList expected;
        for (const QString &name : std::as_const(names))
            expected.append(renamed + QLatin1Char('/') + name);
        // This name was not in the renamed folder, so it has to map to itself although its file is
        // the same as the others.
        if (linkOutside)
            expected.append(outside);
        QCOMPARE(followed, expected);
    }

    void movesIntoTheHomeTrashAreNotRelocations()
    {
        QTemporaryDir root;
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // The home trash is the folder Trash below XDG_DATA_HOME. Pointing the variable at the
        // temporary folder gives the test a trash of its own and leaves the user's alone.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/share")));
        // The album also lies below XDG_DATA_HOME, but outside Trash. Only its destination makes
        // the move one into the trash.
        const QString album = root.path() + QStringLiteral("/share/Music/Album");
        QVERIFY(QDir().mkpath(album));
        const QList<Record> records = RelocationStore::prepared({}, {}, {album});
        QVERIFY(TestFiles::move(album, root.path() + QStringLiteral("/share/Trash/files/Album")));
        const Moves moves = RelocationStore::resolvedMoves(records);
        // Put back before the check, since a failing QVERIFY returns at once and would leave the
        // changed value to the tests that follow.
        qputenv("XDG_DATA_HOME", previous);
        QVERIFY(moves.isEmpty());
    }

    // --- validate ---

    void validate_data()
    {
        QTest::addColumn<QString>("change"); // what happens to the copy at New before validating
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a faithful copy") << ""
                                         << "New" << true;
        // The new folder may hold more than was remembered; what counts is that nothing remembered
        // is missing or different.
        QTest::newRow("extra entries are fine") << "add New/extra.txt"
                                                << "New" << true;
        QTest::newRow("a remembered child missing") << "remove New/cover.jpg"
                                                    << "New" << false;
        // The name is still there, so the list of children matches and just the fingerprint of the
        // witness tells the difference.
        QTest::newRow("a witness differs") << "rewrite New/CD1/01.mp3"
                                           << "New" << false;
        // cover.jpg is not an audio file and so no witness. It has a record of its own, whose
        // fingerprint has to match at the new place.
        QTest::newRow("a remembered file differs") << "rewrite New/cover.jpg"
                                                   << "New" << false;
        // The name cover.jpg still exists in the folder, so a comparison of names alone would
        // accept it.
        QTest::newRow("a folder where a file was") << "folder New/cover.jpg"
                                                   << "New" << false;
        // In this row and the next two, one place is the other or contains it. Such a pair is
        // refused whatever the evidence says.
        QTest::newRow("new is old") << ""
                                    << "Old" << false;
        QTest::newRow("new inside old") << ""
                                        << "Old/CD1" << false;
        QTest::newRow("new contains old") << ""
                                          << "." << false;
        QTest::newRow("nothing there") << ""
                                       << "Nowhere" << false;
    }

    void validate()
    {
        QFETCH(QString, change);
        QFETCH(QString, newPath);
        QFETCH(bool, expected);
        QTemporaryDir root;
        const QString base = root.path() + QLatin1Char('/');
        QVERIFY(TestFiles::write(base + QStringLiteral("Old/CD1/01.mp3"), patterned(70000)));
        QVERIFY(TestFiles::write(base + QStringLiteral("Old/cover.jpg"), "cover"));
        // One record for a file and two for nested folders, so children, witnesses and a file's
        // fingerprint all take part in the decision.
        const QList<Record> records =
            RelocationStore::prepared({}, {base + QStringLiteral("Old/cover.jpg")},
                                      {base + QStringLiteral("Old"), base + QStringLiteral("Old/CD1")});
        QVERIFY(QDir().mkpath(base + QStringLiteral("Copy")));
        // Copying "Old/." puts the contents directly into New. The -a option keeps the dates, so
        // the copy matches in more than its bytes.
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), base + QStringLiteral("Old/."),
                                                          base + QStringLiteral("New")}),
                 0);

        // The first word is the verb and the rest is the path relative to the temporary folder. An
        // empty change gives an empty verb and leaves the copy as it is.
        const QString verb = change.section(QLatin1Char(' '), 0, 0);
        const QString target = base + change.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("add"))
            QVERIFY(TestFiles::write(target));
        else if (verb == QLatin1String("remove"))
            QVERIFY(QFile::remove(target));
        else if (verb == QLatin1String("rewrite"))
            QVERIFY(TestFiles::write(target, "other content"));
        else if (verb == QLatin1String("folder"))
            QVERIFY(QFile::remove(target) && QDir().mkpath(target));

        // "." stands for the temporary folder itself, which contains Old.
        const QString chosen = newPath == QLatin1String(".") ? root.path() : base + newPath;
        QCOMPARE(RelocationStore::validate(records, base + QStringLiteral("Old"), chosen), expected);
    }

    void validateNeedsEvidence()
    {
        QTemporaryDir root;
        const QString base = root.path() + QLatin1Char('/');
        // Text files are not picked as witnesses, so the folder's record has a list of children
        // but nothing that proves content.
        QVERIFY(TestFiles::write(base + QStringLiteral("Old/readme.txt")));
        QVERIFY(TestFiles::write(base + QStringLiteral("New/readme.txt")));
        // Folders without witnesses prove nothing.
        const QList<Record> folders = RelocationStore::prepared({}, {}, {base + QStringLiteral("Old")});
        QVERIFY(folders[0].witnesses->isEmpty());
        // The names match in both folders, and that alone is not accepted: equal names are common
        // among unrelated folders.
        QVERIFY(!RelocationStore::validate(folders, base + QStringLiteral("Old"), base + QStringLiteral("New")));
        // No record inside old.
        QVERIFY(!RelocationStore::validate(folders, base + QStringLiteral("Other"), base + QStringLiteral("New")));
        // One matching file fingerprint is evidence.
        const QList<Record> withFile =
            RelocationStore::prepared({}, {base + QStringLiteral("Old/readme.txt")}, {base + QStringLiteral("Old")});
        // The same two folders are accepted now. The only difference is the file's own record,
        // whose fingerprint is the same at the new place.
        QVERIFY(RelocationStore::validate(withFile, base + QStringLiteral("Old"), base + QStringLiteral("New")));
    }
};

// Gives the tests a QCoreApplication, and with it an event loop for the background loading,
// without needing a display.
QTEST_GUILESS_MAIN(RelocationTest)
#include "tst_relocation.moc"
