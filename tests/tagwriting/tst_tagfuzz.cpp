// Robustness of both writers over damaged files: truncated and corrupted
// headers, sizes and payloads of real fixtures. Every rewrite either fails with
// a clear ioError or gives a parsing file with the input's audio part; a
// failed write through the file leaves it byte for byte.

#include "Fixtures.h"
#include "TagTestSupport.h"
#include "fuzz/TagWriterChecks.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace TagTest;

namespace {

struct Damaged
{
    QString what;
    QByteArray bytes;
};

// Truncations at every length through the metadata, and seeded byte damage inside it.
QList<Damaged> damage(const QByteArray &file, qsizetype metadataEnd, quint32 seed)
{
    QList<Damaged> out;
    // The reach goes 32 bytes past the metadata, so cuts and damage also touch the start of the
    // audio. With metadata ending at 1000 in a file of 5000 bytes it is 1032, which gives 1033
    // cuts, from the empty file up to 1032 bytes.
    const qsizetype reach = std::min(file.size(), metadataEnd + 32);
    for (qsizetype length = 0; length <= reach; ++length)
        out.append({QStringLiteral("cut at %1").arg(length), file.left(length)});
    // A fixed seed gives the same damage on every run, so the number in a failure message can be
    // reproduced. Another order of the draws below would change the inputs.
    QRandomGenerator random(seed);
    static const char values[] = {'\0', '\x7F', '\x80', '\xFF'};
    for (int i = 0; i < 1500; ++i) {
        QByteArray bytes = file;
        const int changes = 1 + random.bounded(3);
        for (int c = 0; c < changes; ++c) {
            // Even rounds hit the first 128 bytes (64 + 64), where the leading headers are; odd
            // rounds hit the whole reach. The bound is exclusive, so the file must not be empty.
            const qsizetype at = random.bounded(int(std::min<qsizetype>(reach, 64 + (i % 2 ? reach : 64))));
            bytes[at] = random.bounded(2) ? values[random.bounded(4)] : char(random.bounded(256));
        }
        out.append({QStringLiteral("damage %1").arg(i), bytes});
    }
    return out;
}

} // namespace

class TagFuzzTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Runs the checks on every damaged file and every field set; writes every
    // 97th through a real file.
    template<typename Check, typename Write>
    void run(const QByteArray &seed, qsizetype metadataEnd, const QString &extension, Check check, Write write)
    {
        const QString path = m_dir.filePath(QStringLiteral("damaged.") + extension);
        int failures = 0, successes = 0, index = 0;
        for (const Damaged &input : damage(seed, metadataEnd, 7)) {
            for (quint8 selector = 0; selector < 5; ++selector) {
                const ID3TagFields fields = TagWriterChecks::fieldsFor(selector);
                const QString problem = check(input.bytes, fields);
                // A failed macro leaves run() but not the slot that called it, so a slot must do
                // nothing more after run().
                QVERIFY2(problem.isEmpty(), qPrintable(input.what + QStringLiteral(": ") + problem));
                // 97 and 5 share no factor, so the sampled writes go through all five field sets:
                // index 97 has selector 1, index 194 selector 3, index 291 selector 0.
                if (++index % 97 != 0)
                    continue;
                QVERIFY(writeFile(path, input.bytes));
                try {
                    write(fields, path);
                    ++successes;
                } catch (const ID3WriterError &error) {
                    // Damage must be reported as an ioError with a text; a notAnMP3 error fails
                    // here too.
                    QVERIFY(error.isIoError() && !error.message().isEmpty());
                    QCOMPARE(readFile(path), input.bytes);
                    ++failures;
                }
            }
        }
        // Both outcomes must occur among the sampled writes, or one of the two branches above
        // would pass without having been run.
        QVERIFY(failures > 0 && successes > 0);
        QCOMPARE(leftoverTemporaries(m_dir.path()), QStringList());
    }

private Q_SLOTS:
    void damagedMP3_data()
    {
        // The two versions store frame sizes differently: as plain 32-bit numbers in v2.3, with
        // seven bits to a byte in v2.4. The same damage thus leads to different sizes.
        QTest::addColumn<int>("id3Version");
        QTest::newRow("v2.3") << 3;
        QTest::newRow("v2.4") << 4;
    }

    void damagedMP3()
    {
        QFETCH(int, id3Version);
        Fixtures::AudioRecipe recipe = taggedRecipe(QStringLiteral("mp3"), QStringLiteral("G\u00e9nre"), true);
        recipe.id3Version = id3Version;
        recipe.cover = Fixtures::pngCover(8, 8);
        const QByteArray seed = readFile(Fixtures::cachedAudio(recipe));
        QVERIFY(seed.size() > 1000);
        // The metadata's end is the file length less the audio part: 5000 bytes with 4200 of audio
        // give 800. This holds as long as nothing follows the audio in the seed.
        run(seed, seed.size() - mp3AudioPart(seed).size(), QStringLiteral("mp3"), TagWriterChecks::checkID3Rewrite,
            [](const ID3TagFields &f, const QString &p) { ID3Writer::write(f, p); });
    }

    // Damaged tags at the end (APE, Lyrics3v2, ID3v1): left as they are or
    // rewritten whole, the audio before them untouched.
    void damagedTrailer()
    {
        const QByteArray lyrics = lyrics3v2("Lyrics");
        const QByteArray trailer = apeTag({apeItem("Title", "Old"), apeItem("Genre", "Jazz")}, true) + lyrics +
                                   apeTag({apeItem("Artist", "A")}, false) +
                                   id3v1Tag("Old", "A", "B", "1999", "C", 3, 17);
        QByteArray audio("\xFF\xFB\x90\x64", 4);
        // Neighbouring bytes differ by 7 (modulo 256), so an audio part shifted by a byte would
        // not compare equal.
        for (int i = 0; i < 300; ++i)
            audio.append(char(i * 7 + 1));
        const QByteArray seed = id3Tag(3, frame23("TCON", latin1Text("Jazz"))) + audio + trailer;
        const QString path = m_dir.filePath(QStringLiteral("trailer.mp3"));
        QRandomGenerator random(11);
        // The digits are for the Lyrics3v2 size, which is decimal text: a changed digit gives a
        // well-formed but wrong size.
        static const char values[] = {'\0', '\x7F', '\x80', '\xFF', '0', '9'};
        for (int i = 0; i < 3000; ++i) {
            QByteArray bytes = seed;
            // Positions count back from the last byte. A trailer of 400 bytes gives offsets 0 to
            // 399, the last being the trailer's first byte, so the audio is not hit.
            for (int c = 1 + random.bounded(3); c > 0; --c)
                bytes[bytes.size() - 1 - random.bounded(int(trailer.size()))] =
                    random.bounded(2) ? values[random.bounded(6)] : char(random.bounded(256));
            const ID3TagFields fields = TagWriterChecks::fieldsFor(quint8(i % 5));
            const QString problem = TagWriterChecks::checkID3Rewrite(bytes, fields);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("damage %1: ").arg(i) + problem));
            if (i % 97 != 0)
                continue;
            QVERIFY(writeFile(path, bytes));
            // Unlike in run(), no error is accepted: whatever the trailer holds, the write must go
            // through and match the rewrite computed in memory.
            ID3Writer::write(fields, path);
            QCOMPARE(readFile(path), TagFile::assemble(bytes, ID3Writer::rewrite(bytes, fields)));
        }
        QCOMPARE(leftoverTemporaries(m_dir.path()), QStringList());
    }

    void damagedFLAC()
    {
        Fixtures::AudioRecipe recipe = taggedRecipe(QStringLiteral("flac"), QStringLiteral("G\u00e9nre"), true);
        recipe.cover = Fixtures::pngCover(8, 8);
        const QByteArray seed = readFile(Fixtures::cachedAudio(recipe));
        QVERIFY(parseFlac(seed));
        run(seed, parseFlac(seed)->end, QStringLiteral("flac"), TagWriterChecks::checkFLACRewrite,
            [](const ID3TagFields &f, const QString &p) { FLACTagWriter::write(f, p); });
    }
};

QTEST_GUILESS_MAIN(TagFuzzTest)
#include "tst_tagfuzz.moc"
