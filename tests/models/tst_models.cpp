#include "models/FolderItem.h"
#include "models/Track.h"
#include "models/TrackPicture.h"
#include "platform/foundation/FileNames.h"

#include <QtTest>
#include <cmath>
#include <limits>

using OptBytes = std::optional<QByteArray>;
// Needed for optional bytes to serve as a column of test data, which Qt handles by registered
// type.
Q_DECLARE_METATYPE(OptBytes)

namespace {
// A file's picture as a test sets it: what it holds now, how often it was
// read, and the path it was moved to.
struct FileStandIn
{
    // No value means the file has no picture, which is not the same as an empty one.
    std::optional<QByteArray> bytes;
    int reads = 0;
};

// Ways an optional's bytes are had, any of which would read a picture left
// in its file without saying so.
template<typename T>
concept readsLikeAnOptional = requires(const T &p)
{
    *p;
}
|| requires(const T &p)
{
    p->size();
}
|| requires(const T &p)
{
    p.value_or(QByteArray());
};

// Shares its file with the test and with relocated copies, so all of them see a change of the
// bytes and add to one count.
class StandInSource : public TrackPicture::Source
{
public:
    StandInSource(std::shared_ptr<FileStandIn> file, QString path) : m_file(std::move(file)), m_path(std::move(path)) {}
    std::optional<QByteArray> read() const override
    {
        // Allowed in a const method because the counter lies behind the shared pointer and is not
        // part of this object.
        ++m_file->reads;
        return m_file->bytes;
    }
    std::shared_ptr<const Source> relocated(const QString &path) const override
    {
        // The same file under a new path; the original source is left as it was.
        return std::make_shared<StandInSource>(m_file, path);
    }
    const QString &path() const { return m_path; }

private:
    std::shared_ptr<FileStandIn> m_file;
    QString m_path;
};

// A picture left in a stand-in file that holds these bytes.
std::pair<TrackPicture, std::shared_ptr<FileStandIn>> inFile(const QByteArray &bytes)
{
    auto file = std::make_shared<FileStandIn>(FileStandIn{bytes});
    // The bytes are given along with the source, so size and equality can be known without a read.
    // The file is returned too, for tests that change it or look at its count.
    return {TrackPicture::inFile(bytes, std::make_shared<StandInSource>(file, QStringLiteral("/a.mp3"))), file};
}

// Tags left out stay absent, not empty, which is what makes Track put in its defaults. The
// lower-case format lets tests see it turned into upper case.
Track make(const QString &path, std::optional<QString> title = std::nullopt,
           std::optional<QString> artist = std::nullopt, std::optional<QString> album = std::nullopt,
           std::optional<QString> albumArtist = std::nullopt)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path),
                               .title = title,
                               .artist = artist,
                               .album = album,
                               .albumArtist = albumArtist,
                               .format = QStringLiteral("mp3")});
}
} // namespace

class ModelsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultsReplaceOnlyAbsentTexts()
    {
        const Track t = make(QStringLiteral("/Music/Band/07 Song.mp3"));
        QCOMPARE(t.id(), QStringLiteral("/Music/Band/07 Song.mp3"));
        // The title comes from the file name without its extension; the leading track number
        // stays.
        QCOMPARE(t.title, QStringLiteral("07 Song"));
        QCOMPARE(t.artist, QStringLiteral("Unknown Artist"));
        QCOMPARE(t.album, QStringLiteral("Unknown Album"));
        QCOMPARE(t.albumArtist, QStringLiteral("Unknown Artist"));
        QCOMPARE(t.format, QStringLiteral("MP3"));
        QCOMPARE(make(QStringLiteral("/M/live.2019.flac")).title, QStringLiteral("live.2019"));
        // A file name that is not UTF-8 keeps its bytes in the id; its title
        // shows a replacement character for each.
        const QString latin = FileNames::decode(QByteArray("/M/Caf\xe9 \xc3\xa9.mp3"));
        const Track odd = make(latin);
        QCOMPARE(odd.id(), latin);
        // Only the lone E9 byte becomes a replacement character. The pair C3 A9 is valid UTF-8 and
        // reads as é.
        QCOMPARE(odd.title, QStringLiteral("Caf\uFFFD \u00e9"));

        // A missing album artist is taken from the artist, but the next case shows that a missing
        // artist is not taken from the album artist.
        QCOMPARE(make(QStringLiteral("/a.mp3"), std::nullopt, QStringLiteral("A")).albumArtist, QStringLiteral("A"));
        const Track b = make(QStringLiteral("/a.mp3"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("B"));
        QCOMPARE(b.artist, QStringLiteral("Unknown Artist"));
        QCOMPARE(b.albumArtist, QStringLiteral("B"));
        // Empty texts are present, so no default replaces them. The album artist, which is absent,
        // follows the empty artist and does not become "Unknown Artist".
        const Track empty = make(QStringLiteral("/a.mp3"), QString(""), QString(""));
        QCOMPARE(empty.title, QString(""));
        QCOMPARE(empty.artist, QString(""));
        QCOMPARE(empty.albumArtist, QString(""));
    }

    void formattedDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("minus zero") << -0.0 << "0:00";
        // Negative, NaN and infinite lengths are all shown as zero.
        QTest::newRow("negative") << -5.0 << "0:00";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "0:00";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("0.4") << 0.4 << "0:00";
        QTest::newRow("1") << 1.0 << "0:01";
        // Fractions are cut off, not rounded, so 59.9 does not become 1:00.
        QTest::newRow("59.9") << 59.9 << "0:59";
        QTest::newRow("60") << 60.0 << "1:00";
        // Minutes do not roll over into hours: 3725 = 62 * 60 + 5.
        QTest::newRow("3725") << 3725.0 << "62:05";
        QTest::newRow("36000") << 36000.0 << "600:00";
    }
    void formattedDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        Track t = make(QStringLiteral("/a.mp3"));
        t.duration = seconds;
        QCOMPARE(t.formattedDuration(), text);
    }

    void hugeDurationsStillFormat()
    {
        Track t = make(QStringLiteral("/a.mp3"));
        // 1e19 is beyond a signed 64-bit integer, whose limit is about 9.2e18, and converting such
        // a double directly is undefined in C++. Only some text is asked for, not a particular
        // one.
        for (double d : {1e12, 1e19, 1e300}) {
            t.duration = d;
            QVERIFY(!t.formattedDuration().isEmpty());
        }
    }

    void formattedFileSize()
    {
        Track t = make(QStringLiteral("/a.mp3"));
        t.fileSize = 0;
        QVERIFY(t.formattedFileSize().endsWith(QLatin1String("KB")));
        // Megabytes are the largest unit even at 2.5 billion bytes.
        t.fileSize = 2'500'000'000;
        QVERIFY2(t.formattedFileSize().endsWith(QLatin1String("MB")), qPrintable(t.formattedFileSize()));
        // Units are powers of ten: 4200000 / 1000000 = 4.2, where 1024 * 1024 would give about
        // 4.0.
        t.fileSize = 4'200'000;
        QCOMPARE(t.formattedFileSize(), QStringLiteral("4.2 MB"));
        t.fileSize = 12'000;
        QCOMPARE(t.formattedFileSize(), QStringLiteral("12 KB"));
    }

    void relocatedKeepsEverythingButThePath()
    {
        // The fields carry values that differ from the defaults, so one lost in the move makes the
        // comparison below fail. A field added to Track belongs here as well.
        Track::Fields fields{.url = QUrl::fromLocalFile(QStringLiteral("/Old/01 A.mp3")),
                             .title = QStringLiteral("T"),
                             .artist = QStringLiteral("Ar"),
                             .album = QStringLiteral("Al"),
                             .albumArtist = QStringLiteral("AA"),
                             .year = 1999,
                             .genre = QStringLiteral("Jazz"),
                             .trackNumber = 3,
                             .duration = 12.5,
                             .bitrate = 320,
                             .sampleRate = 44100,
                             .format = QStringLiteral("mp3"),
                             .fileSize = 1234,
                             .artworkData = QByteArray("pic")};
        const Track t(fields);
        const Track moved = t.relocated(QStringLiteral("/New/Album/01 A.mp3"));
        QCOMPARE(moved.id(), QStringLiteral("/New/Album/01 A.mp3"));
        // The expected track is built from the same fields with just the URL changed.
        fields.url = QUrl::fromLocalFile(QStringLiteral("/New/Album/01 A.mp3"));
        QCOMPARE(moved, Track(fields));
        QCOMPARE(moved.format, QStringLiteral("MP3"));
    }

    void equalityAndHashing()
    {
        const QString composed = QStringLiteral("Caf\u00e9");
        const QString decomposed = QStringLiteral("Cafe\u0301");
        Track a = make(QStringLiteral("/x/") + composed + QStringLiteral(".mp3"), composed);
        // The titles look alike but differ in their code units, so plain string equality would
        // tell them apart. Track treats them as equal, and its hash must agree or sets and maps
        // would hold both.
        Track b = make(QStringLiteral("/x/") + composed + QStringLiteral(".mp3"), decomposed);
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));

        a.duration = 0.0;
        // 0.0 and -0.0 compare equal but differ in their sign bit; a hash over the raw bits would
        // break the rule that equal tracks hash alike.
        b.duration = -0.0;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));

        // NaN differs from itself, so two tracks alike in everything else are unequal.
        a.duration = b.duration = std::nan("");
        QVERIFY(a != b);

        Track withPicture = make(QStringLiteral("/p.mp3"));
        Track without = withPicture;
        withPicture.artworkData = QByteArray();
        QVERIFY(withPicture != without); // present-but-empty is not absent

        // An id is only the path. Equality looks at the tags as well, so a placeholder differs
        // from the same file once read.
        const Track placeholder = make(QStringLiteral("/p.mp3"), std::nullopt, QString(""));
        const Track read = make(QStringLiteral("/p.mp3"), QStringLiteral("Song"), QStringLiteral("Artist"));
        QCOMPARE(placeholder.id(), read.id());
        QVERIFY(placeholder != read);
    }

    void picturesLeftInTheirFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cover") << QByteArray("\x89PNG picture bytes", 19);
        QTest::newRow("empty but present") << QByteArray();
    }
    void picturesLeftInTheirFiles()
    {
        QFETCH(QByteArray, bytes);
        // Bytes kept from an earlier row or test would answer the request below and leave the read
        // count at 0 where 1 is expected.
        TrackPicture::forgetKeptBytes();
        auto [picture, file] = inFile(bytes);
        // Known without reading: present, its size, equal to the same bytes held.
        QVERIFY(picture.has_value() && picture.isInFile());
        QCOMPARE(picture.size(), bytes.size());
        QCOMPARE(picture, TrackPicture(bytes));
        QCOMPARE(qHash(picture), qHash(TrackPicture(bytes)));
        QVERIFY(picture != TrackPicture(bytes + "x"));
        QVERIFY(picture != TrackPicture());
        QCOMPARE(file->reads, 0);

        // Copies and comparisons read nothing; nothing reads the file unless
        // asked to by name (a view copying a picture on the interface thread
        // must not read it).
        static_assert(!std::is_convertible_v<TrackPicture, std::optional<QByteArray>>);
        // The first half proves that the concept recognizes a real optional; without it a concept
        // that matched nothing would pass unnoticed.
        static_assert(readsLikeAnOptional<std::optional<QByteArray>> && !readsLikeAnOptional<TrackPicture>);
        const TrackPicture copy = picture;
        QCOMPARE(copy, picture);
        // Asks for bytes already in memory and never reads, so a picture left in its file answers
        // with nothing.
        QCOMPARE(copy.heldBytes(), std::nullopt);
        QCOMPARE(TrackPicture(bytes).heldBytes(), std::optional<QByteArray>(bytes));
        QCOMPARE(file->reads, 0);

        // Read when asked for, and kept: a second look reads nothing.
        QCOMPARE(picture.readBytes(), bytes);
        // The copy was made before the first read, yet needs none of its own: the kept bytes are
        // found by the picture, not by the object that read them.
        QCOMPARE(copy.readBytes(), bytes);
        QCOMPARE(file->reads, 1);

        // Another file with the same picture shares the copy already read.
        auto [same, otherFile] = inFile(bytes);
        // Equal pointers show one buffer in memory for both files, not two equal ones.
        QCOMPARE(same.readBytes().constData(), picture.readBytes().constData());
        QCOMPARE(otherFile->reads, 0);

        // Tracks compare by the picture, wherever its bytes are.
        Track held = make(QStringLiteral("/a.mp3"));
        held.artworkData = bytes;
        Track left = held;
        left.artworkData = picture;
        QCOMPARE(left, held);
        QCOMPARE(qHash(left), qHash(held));
    }

    void aPictureChangedInItsFileReadsAsNone_data()
    {
        QTest::addColumn<OptBytes>("now");
        QTest::newRow("another picture") << OptBytes("another");
        QTest::newRow("picture removed") << OptBytes();
    }
    void aPictureChangedInItsFileReadsAsNone()
    {
        QFETCH(OptBytes, now);
        // Were the cover still kept from elsewhere, it could be served from memory and the changed
        // file would go unnoticed.
        TrackPicture::forgetKeptBytes();
        auto [picture, file] = inFile("the cover as read");
        // Changed after the picture was made, as when another program rewrites the tags in the
        // meantime.
        file->bytes = now;
        // Still the picture that was read: present, equal to itself; but
        // never another picture's bytes.
        QVERIFY(picture.has_value());
        QCOMPARE(picture, TrackPicture(QByteArray("the cover as read")));
        // What the file holds now no longer matches what was recorded, so the read yields empty
        // bytes. The picture still counts as present, so callers must be ready for that.
        QCOMPARE(picture.readBytes(), QByteArray());
        QVERIFY(!Track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/a.mp3")), .artworkData = picture})
                     .nsImageArtwork());
    }

    void pictureMovesWithItsTrack()
    {
        TrackPicture::forgetKeptBytes();
        auto [picture, file] = inFile("cover");
        Track track(Track::Fields{.url = QUrl::fromLocalFile(QStringLiteral("/Old/a.mp3")), .artworkData = picture});
        const Track moved = track.relocated(QStringLiteral("/New/a.mp3"));
        QCOMPARE(moved.artworkData, picture);
        // Moving a track does not pull its picture into memory; the bytes can still be read
        // afterwards.
        QVERIFY(moved.artworkData.isInFile());
        QCOMPARE(moved.artworkData.readBytes(), QByteArray("cover"));
        // A held picture moves as it is.
        track.artworkData = QByteArray("held");
        QCOMPARE(track.relocated(QStringLiteral("/New/a.mp3")).artworkData, TrackPicture(QByteArray("held")));
    }

    void keptPicturesStayWithinTheirBudget()
    {
        TrackPicture::forgetKeptBytes();
        // Forty pictures of a megabyte each, all read: a few stay.
        for (int i = 0; i < 40; ++i) {
            // A different fill byte each time makes forty distinct pictures; equal ones would
            // share a single kept copy and never reach the limit.
            auto [picture, file] = inFile(QByteArray(1 << 20, char(i)));
            QCOMPARE(picture.readBytes().size(), 1 << 20);
        }
        const TrackPicture::KeptBytes kept = TrackPicture::keptBytes();
        // Forty megabytes were read and at most sixteen may stay. The lower bound of eight
        // pictures rules out a store that keeps next to nothing.
        QVERIFY2(kept.bytes <= 16 * (1 << 20), qPrintable(QString::number(kept.bytes)));
        QVERIFY(kept.pictures >= 8);
        TrackPicture::forgetKeptBytes();
        QCOMPARE(TrackPicture::keptBytes().bytes, 0);
    }

    void artworkImage()
    {
        Track t = make(QStringLiteral("/a.mp3"));
        QVERIFY(!t.nsImageArtwork());
        t.artworkData = QByteArray("not an image");
        // Bytes that do not decode as an image give no image, the same as having no artwork.
        QVERIFY(!t.nsImageArtwork());
        // A real PNG is made in memory, so the test needs no image file. Its 4 by 4 size must come
        // back unscaled.
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::red);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        t.artworkData = png;
        QVERIFY(t.nsImageArtwork());
        QCOMPARE(t.nsImageArtwork()->size(), QSize(4, 4));
    }

    void folderItem()
    {
        const FolderItem f(QUrl::fromLocalFile(QStringLiteral("/Music/Jazz/")), true);
        // The slash that closes the URL must not reach the id, nor leave the name empty.
        QCOMPARE(f.id(), QStringLiteral("/Music/Jazz"));
        QCOMPARE(f.name(), QStringLiteral("Jazz"));
        QVERIFY(!f.children);

        FolderItem listed = f;
        // An empty list means listed and found empty, no list means not listed yet. Equality keeps
        // the two apart, and the hash is expected to as well.
        listed.children = QList<FolderItem>{};
        QVERIFY(listed != f);
        QVERIFY(qHash(listed) != qHash(f));

        FolderItem deep = listed;
        deep.children->append(FolderItem(QUrl::fromLocalFile(QStringLiteral("/Music/Jazz/A")), true));
        // A copy of its own: changing the grandchildren of deep2 leaves deep alone. The two then
        // differ only one level further down, so equality has to descend the whole tree.
        FolderItem deep2 = deep;
        QCOMPARE(deep, deep2);
        (*deep2.children)[0].children = QList<FolderItem>{};
        QVERIFY(deep != deep2);
    }
};

// A QImage works without a GUI application, so the artwork tests run without a display too.
QTEST_GUILESS_MAIN(ModelsTest)
#include "tst_models.moc"
