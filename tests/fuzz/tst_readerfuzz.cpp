// Robustness of the readers over damaged inputs, a short run of what the
// fuzzers (fuzz_mediareader, fuzz_stores) do for hours: small real files of
// every format and real stores, cut short and corrupted, each read whole.
// With ORVANTIS_FUZZ_SEEDS set to a folder, the undamaged inputs are also
// saved there as the fuzzers' seeds (media/ and stores/, selector byte first).

#include "Fixtures.h"
#include "ReaderChecks.h"
#include "models/Playlist.h"
#include "services/playlists/PlaylistManager.h"
#include "services/relocation/RelocationStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file that cannot be opened and an empty file both give empty bytes, so media() needs a single
// check to catch a fixture that was not made and one that cannot be read.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Cuts at a spread of lengths, and seeded damage of one to three bytes, mostly
// in the first head bytes where the headers and tags are.
QList<QByteArray> damaged(const QByteArray &seed, qsizetype head, int count, quint32 salt)
{
    // The cuts come first in the result, then the corrupted copies. Callers number the inputs in
    // this order, so an index from 0 to 23 in a failure message is a cut and a higher one a
    // corrupted copy.
    QList<QByteArray> out;
    // A seed of 1000 bytes is cut to 40, 80 and so on up to 960. The division rounds down, so a
    // seed under 25 bytes also gives an empty input, and a seed that is not empty never appears
    // here at full length.
    for (int i = 1; i <= 24; ++i)
        out.append(seed.left(seed.size() * i / 25));
    // The same seed bytes and salt repeat the same damage, so a failing index can be run again.
    QRandomGenerator random(salt);
    static const char values[] = {'\0', '\x7F', '\x80', '\xFF'};
    // Kept within the seed so that the index below stays in bounds, and at least 1 because
    // bounded() needs a positive limit. A head of 2048 with a seed of 500 bytes gives 500.
    const qsizetype reach = std::max<qsizetype>(1, std::min(head, seed.size()));
    for (int i = 0; i < count; ++i) {
        QByteArray bytes = seed;
        const int changes = 1 + random.bounded(3);
        for (int c = 0; c < changes && !bytes.isEmpty(); ++c) {
            // Copies 3, 7, 11 and so on are hit anywhere in the seed, the others within reach.
            // With 120 copies, 30 may be damaged past the head.
            const qsizetype at = i % 4 == 3 ? random.bounded(int(bytes.size())) : random.bounded(int(reach));
            // About half the changes write a value at the edge of the signed or unsigned byte
            // range, which lengths and flags tend to mishandle; the rest write a random byte. The
            // new byte may equal the old one, so a copy can turn out undamaged.
            bytes[at] = random.bounded(2) ? values[random.bounded(4)] : char(random.bounded(256));
        }
        out.append(bytes);
    }
    return out;
}

// Does nothing unless the environment variable is set. The selector goes in front because the fuzz
// targets take their first byte as the choice of extension or store and read the rest as the file.
void keepSeed(const QString &kind, const QString &name, int selector, const QByteArray &bytes)
{
    const QString folder = qEnvironmentVariable("ORVANTIS_FUZZ_SEEDS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder + QLatin1Char('/') + kind);
    QFile file(folder + QLatin1Char('/') + kind + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray(1, char(selector)) + bytes);
}

// The recipe shared by the media rows and the relocation track. The title holds a non-ASCII
// letter, so the tag text does not fit in plain ASCII.
Fixtures::AudioRecipe small(const QString &format)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.samples = 4410;
    recipe.title = QStringLiteral("T\u00eftle");
    recipe.artist = QStringLiteral("Artist");
    recipe.album = QStringLiteral("Album");
    recipe.albumArtist = QStringLiteral("AA");
    recipe.year = 2001;
    recipe.trackNumber = 2;
    return recipe;
}

} // namespace

// Each data row is one undamaged seed, and its test function derives the damaged inputs from it:
// 24 cuts and 120 copies for a media row, 24 and 1500 for a store row. An input passes when the
// ReaderChecks function returns an empty string.
class ReaderFuzzTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void media_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("id3Version");
        QTest::addColumn<bool>("cover");
        QTest::newRow("mp3 v2.3") << QStringLiteral("mp3") << 3 << true;
        QTest::newRow("mp3 v2.4") << QStringLiteral("mp3") << 4 << false;
        QTest::newRow("m4a") << QStringLiteral("m4a") << 3 << true;
        QTest::newRow("alac") << QStringLiteral("alac") << 3 << false;
        QTest::newRow("flac") << QStringLiteral("flac") << 3 << true;
        QTest::newRow("ogg") << QStringLiteral("ogg") << 3 << false;
        QTest::newRow("wav") << QStringLiteral("wav") << 3 << false;
        QTest::newRow("aiff") << QStringLiteral("aiff") << 3 << false;
        QTest::newRow("aac") << QStringLiteral("aac") << 3 << false;
    }

    // Each damaged file read under its own extension and under another one.
    void media()
    {
        QFETCH(QString, format);
        QFETCH(int, id3Version);
        QFETCH(bool, cover);
        Fixtures::AudioRecipe recipe = small(format);
        recipe.id3Version = id3Version;
        if (cover)
            recipe.cover = Fixtures::pngCover(8, 8);
        QString why;
        // cachedAudio() is handed why to explain a failure, and the check below prints it when no
        // bytes could be read.
        const QByteArray seed = readAll(Fixtures::cachedAudio(recipe, &why));
        QVERIFY2(!seed.isEmpty(), qPrintable(why));
        const QStringList &extensions = ReaderChecks::mediaExtensions();
        // The row name becomes the file name with dashes for spaces, as in media/mp3-v2.3. The
        // selector is the position in mediaExtensions(), the list fuzz_mediareader indexes with
        // that byte.
        keepSeed(QStringLiteral("media"),
                 QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')),
                 int(extensions.indexOf(Fixtures::defaultExtension(format))), seed);
        int index = 0;
        // The ID3 version is part of the salt, so the two mp3 rows are damaged in different
        // places.
        for (const QByteArray &input : damaged(seed, 2048, 120, quint32(qHash(format) + id3Version))) {
            // Inputs 4, 9, 14 and so on take an extension from the list by their index, so the
            // content often disagrees with the name.
            const QString extension =
                index % 5 == 4 ? extensions[index % extensions.size()] : Fixtures::defaultExtension(format);
            const QString path = m_dir.filePath(QStringLiteral("input.") + extension);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(input), input.size());
            // Closed before the check, since QFile buffers its writes and the reader could
            // otherwise see a shorter file.
            file.close();
            const QString problem = ReaderChecks::checkMediaFile(path);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("input %1: ").arg(index) + problem));
            QFile::remove(path);
            ++index;
        }
    }

    void stores_data()
    {
        QTest::addColumn<int>("store");
        QTest::addColumn<QByteArray>("seed");

        // The file names hold a space, accented letters and a #, which would begin a fragment if
        // it stood unescaped in a URL. The second playlist covers one without tracks.
        const QList<Playlist> playlists{Playlist(QUuid::createUuid(), QStringLiteral("Favorites"),
                                                 {QUrl::fromLocalFile(QStringLiteral("/Music/a b.flac")),
                                                  QUrl::fromLocalFile(QStringLiteral("/Music/\u00e9t\u00e9/c#d.mp3"))}),
                                        Playlist(QUuid::createUuid(), QStringLiteral("Empty"), {})};
        QTest::newRow("playlists.json") << int(ReaderChecks::Store::playlists) << PlaylistManager::encode(playlists);

        // Real records, bookmarks and fingerprints included.
        const QString music = m_dir.filePath(QStringLiteral("Music"));
        QVERIFY(QDir().mkpath(music + QStringLiteral("/Album")));
        const QString track = music + QStringLiteral("/Album/01.flac");
        QVERIFY(Fixtures::copyAudio(small(QStringLiteral("flac")), track));
        const QList<RelocationStore::Record> records =
            RelocationStore::prepared({}, {track}, {music, music + QStringLiteral("/Album")});
        QTest::newRow("relocation.json") << int(ReaderChecks::Store::relocation) << RelocationStore::encode(records);

        // Mixes LF and CRLF line ends, spaces around an entry, a comment, a blank line and a path
        // through "..". The last name contains U+2028, a line separator that must not be confused
        // with the file's own line ends.
        QTest::newRow("m3u") << int(ReaderChecks::Store::m3u)
                             << QByteArray("#EXTM3U\n/Music/a.flac\r\n  relative/b.mp3  \n#comment\n\n"
                                           "../up/\xc3\xa9.ogg\n/x/\xe2\x80\xa8y.wav\n");
        // Found by the fuzzer: a relative line that begins with ':' was kept relative.
        QTest::newRow("m3u, relative line beginning with a colon")
            << int(ReaderChecks::Store::m3u)
            << QByteArray::fromHex("234558544d33550a2f4d04756c61630d0a20203a92939e8b6976652f622e6d90ccdfdff5dc9c9f6d6d"
                                   "656e740a0a2e2e2f75702fc3a92e7967670a2f782fe280a8792f782fe280a8792e775d760a");
    }

    void stores()
    {
        QFETCH(int, store);
        QFETCH(QByteArray, seed);
        const QString folder = m_dir.filePath(QStringLiteral("stores"));
        QVERIFY(QDir().mkpath(folder));
        keepSeed(QStringLiteral("stores"), QString::fromLatin1(QTest::currentDataTag()), store, seed);
        // The undamaged seed goes first, so a fault in reading good input is reported as such and
        // not as the result of damage.
        const QString whole = ReaderChecks::checkStore(ReaderChecks::Store(store), seed, folder);
        QVERIFY2(whole.isEmpty(), qPrintable(QStringLiteral("the seed: ") + whole));
        int index = 0;
        // Passing the full size as head spreads the damage evenly, since a text store has no
        // header where it would matter more.
        for (const QByteArray &input : damaged(seed, seed.size(), 1500, quint32(store) + 11)) {
            const QString problem = ReaderChecks::checkStore(ReaderChecks::Store(store), input, folder);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("input %1: ").arg(index) + problem));
            ++index;
        }
    }
};

QTEST_GUILESS_MAIN(ReaderFuzzTest)
#include "tst_readerfuzz.moc"
