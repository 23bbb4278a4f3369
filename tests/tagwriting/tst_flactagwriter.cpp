/*
 * Runs the FLAC tag writer over hand-built files and compares the whole output byte for byte with
 * files built the same way, so a changed order, flag or length shows up at once. Three groups of
 * data-driven tests share one pattern: a _data method fills a table, and the method of the same
 * name runs once per row on a fresh copy in a temporary folder. Damaged or oversized input must
 * raise ID3WriterError and leave the file and its folder as they were. The last tests use real
 * encoded audio and read the result back with TagLib, mutagen, ffprobe and the player's own
 * reader, so the expectations do not rest on the hand-built bytes alone.
 */
#include "Fixtures.h"
#include "TagTestSupport.h"
#include "services/tags/TagReading.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagWriting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <flacfile.h>
#include <flacpicture.h>
#include <xiphcomment.h>

using namespace TagTest;

// QTest keeps table cells in QVariant, which takes a custom struct only once it is declared as a
// metatype; the "fields" columns and their QFETCH need this.
Q_DECLARE_METATYPE(ID3TagFields)

namespace {

// Block type numbers as the FLAC format defines them, placed in the low seven bits of a block
// header. The top bit of that byte is the "last block" flag, which the helpers set separately.
enum : quint8 {
    StreamInfo = 0,
    Padding = 1,
    SeekTable = 3,
    Comments = 4,
    PictureBlock = 6
};

// Stand-in FLAC audio: a frame sync and a pattern, so a misplaced byte shows.
QByteArray audio()
{
    // The length is passed so the array does not depend on where a NUL would end the literal.
    QByteArray bytes("\xFF\xF8\x69\x08", 4);
    for (int i = 0; i < 300; ++i)
        bytes.append(char(i * 13 + 5));
    return bytes;
}

// Pass true only when no other block follows: a FLAC reader takes what comes after the block
// flagged last as audio.
QByteArray streamInfoBlock(bool last = false)
{
    return flacBlock(StreamInfo, streamInfo(), last);
}

// The comments are raw bytes and not QString, so rows can hold broken UTF-8, entries without "="
// and keys in any case.
QByteArray commentsBlock(const QByteArray &vendor, const QList<QByteArray> &comments, bool last = false)
{
    return flacBlock(Comments, vorbisComments(vendor, comments), last);
}

// Title and artist are set even when the string passed is null, and a set but null text means
// "clear this field". texts(QString(), "B") therefore removes the title. The year is different:
// left out, it stays unset and the file's date is not touched.
ID3TagFields texts(const QString &title, const QString &artist, std::optional<qint64> year = std::nullopt)
{
    ID3TagFields fields;
    fields.title = title;
    fields.artist = artist;
    fields.year = year;
    return fields;
}

// Leaves the text fields unset, so a row using it also shows that writing a cover does not touch
// the comments.
ID3TagFields picture(const QByteArray &data, const QString &mime)
{
    ID3TagFields fields;
    fields.artworkData = data;
    fields.artworkMimeType = mime;
    return fields;
}

// The payload expected when the writer has to make a comment block itself: its own vendor string
// and no comments. A file that has a comment block keeps the vendor found there, which is why
// other rows use "x", "y" or "v".
const QByteArray emptyComments = vorbisComments("Orvantis", {});

} // namespace

// Each private slot is a test, apart from the _data ones, which supply rows to the slot they are
// named after. The temporary folder lives as long as the object, so files of earlier rows are
// still in it when later ones run.
class FLACTagWriterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before each use, in place() and in realFiles(), so no two rows write to the same
    // name.
    int m_count = 0;

    // Stops the whole run when the file cannot be written, since a later mismatch would then be
    // blamed on the writer.
    QString place(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.flac").arg(++m_count));
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    // Each row gives an input file, the fields to write and the exact file expected. Joining the
    // parts with + keeps block order visible; a block's "last" flag is part of its bytes, so a row
    // also fails when the flag sits on the wrong block or on two.
    void goldenFiles_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QByteArray>("expected");

        // Eighteen bytes is the size of one seek point, so the block is well formed. Seek points
        // count from the first audio frame, which is why the table can stay as it is when the
        // metadata grows.
        const QByteArray seekTable = flacBlock(SeekTable, QByteArray(18, '\x01'));
        // Flagged last, so in rows ending with it new blocks must go in front and the flag need
        // not move. Its 100 bytes are expected back in full: the writer does not use padding to
        // absorb growth.
        const QByteArray padding = flacBlock(Padding, QByteArray(100, '\0'), true);
        const QByteArray head = "fLaC" + streamInfoBlock() + seekTable;
        // Keys are matched without regard to case. Writing the title puts TITLE=New where
        // "title=Old" stood and drops "TITLE=Older"; "Artist=A" becomes ARTIST=B in its own place,
        // and GENRE keeps its position between them.
        const QByteArray old = commentsBlock("x", {"title=Old", "GENRE=Rock", "TITLE=Older", "Artist=A"});
        QTest::newRow("comments updated in place, duplicates go")
            << head + old + padding + audio() << texts(QStringLiteral("New"), QStringLiteral("B"))
            << head + commentsBlock("x", {"TITLE=New", "GENRE=Rock", "ARTIST=B"}) + padding + audio();
        // A year goes out under two keys, DATE and YEAR. Neither is in the old block, so both are
        // added after the comments already there.
        QTest::newRow("new keys appended in order")
            << head + old + padding + audio() << texts(QStringLiteral("New"), QStringLiteral("B"), 1999)
            << head + commentsBlock("x", {"TITLE=New", "GENRE=Rock", "ARTIST=B", "DATE=1999", "YEAR=1999"}) + padding +
                   audio();

        // Filled by position: title, artist, album, album artist, year, picture data, MIME type.
        // The picture data is nullopt, so no PICTURE block is expected. With no old comments to
        // keep in place, the new ones come out in alphabetical order of their keys, and the "last"
        // flag moves from STREAMINFO to the new block.
        ID3TagFields every{QStringLiteral("T"),
                           QStringLiteral("Ar"),
                           QStringLiteral("Al"),
                           QStringLiteral("AA"),
                           qint64(2020),
                           std::nullopt,
                           QString()};
        QTest::newRow("STREAMINFO only") << "fLaC" + streamInfoBlock(true) + audio() << every
                                         << "fLaC" + streamInfoBlock() +
                                                commentsBlock("Orvantis",
                                                              {"ALBUM=Al", "ALBUMARTIST=AA", "ARTIST=Ar", "DATE=2020",
                                                               "TITLE=T", "YEAR=2020"},
                                                              true) +
                                                audio();
        // A field cleared removes its comments: readers take an empty one for none.
        ID3TagFields cleared;
        // Clearing is an optional that holds a null string, unlike an unset one, which leaves the
        // field alone. Here "album=A" and "ALBUM=B" must both go, while clearing the album artist,
        // which the file lacks, changes nothing.
        cleared.title = QStringLiteral("New");
        cleared.album = QString();
        cleared.albumArtist = QString();
        QTest::newRow("cleared fields remove their comments")
            << head + commentsBlock("x", {"TITLE=Old", "album=A", "GENRE=Rock", "ALBUM=B"}) + padding + audio()
            << cleared << head + commentsBlock("x", {"TITLE=New", "GENRE=Rock"}) + padding + audio();
        // No "ALBUM=" without a value may appear in a block made from scratch: only the title is
        // written.
        QTest::newRow("cleared fields written into a new comment block")
            << "fLaC" + streamInfoBlock(true) + audio() << cleared
            << "fLaC" + streamInfoBlock() + commentsBlock("Orvantis", {"TITLE=New"}, true) + audio();
        QTest::newRow("nothing to write still adds the comment block")
            << "fLaC" + streamInfoBlock(true) + audio() << ID3TagFields()
            << "fLaC" + streamInfoBlock() + flacBlock(Comments, emptyComments, true) + audio();

        // Width and height differ, so swapping them in the PICTURE block would fail the
        // comparison. The same holds for the 7 by 9 JPEG below.
        const QByteArray png = Fixtures::pngCover(5, 3);
        const QByteArray newPicture = flacBlock(PictureBlock, pictureBlock(3, "image/png", png, 5, 3));
        const QByteArray comments = flacBlock(Comments, emptyComments);
        // Two blocks are added at once: the missing comment block after STREAMINFO and the picture
        // after that. Padding stays behind both and keeps the flag.
        QTest::newRow("new picture before the padding")
            << "fLaC" + streamInfoBlock() + padding + audio() << picture(png, QStringLiteral("image/png"))
            << "fLaC" + streamInfoBlock() + comments + newPicture + padding + audio();
        // With no padding to stay last, the flag passes from STREAMINFO over the new comment block
        // to the picture, which now ends the metadata.
        QTest::newRow("new picture last without padding")
            << "fLaC" + streamInfoBlock(true) + audio() << picture(png, QStringLiteral("image/png"))
            << "fLaC" + streamInfoBlock() + comments +
                   flacBlock(PictureBlock, pictureBlock(3, "image/png", png, 5, 3), true) + audio();

        // Only type 3, the front cover, is replaced by a new cover. Types 4 (back cover), 0
        // (other) and 8 (artist) are kept with their data even when the file has no front cover;
        // the new picture then goes after them.
        const QByteArray back = flacBlock(PictureBlock, pictureBlock(4, "image/jpeg", "back"));
        const QByteArray front = flacBlock(PictureBlock, pictureBlock(3, "image/jpeg", "front"));
        const QByteArray other = flacBlock(PictureBlock, pictureBlock(0, "image/jpeg", "other"));
        const QByteArray withComments = "fLaC" + streamInfoBlock() + comments;
        QTest::newRow("front cover replaced, back cover kept")
            << withComments + back + front + padding + audio() << picture(png, QStringLiteral("image/png"))
            << withComments + back + newPicture + padding + audio();
        QTest::newRow("a lone back cover is kept")
            << withComments + back + padding + audio() << picture(png, QStringLiteral("image/png"))
            << withComments + back + newPicture + padding + audio();
        const QByteArray artist = flacBlock(PictureBlock, pictureBlock(8, "image/jpeg", "artist"));
        QTest::newRow("other pictures stay, the cover is added")
            << withComments + back + other + artist + padding + audio() << picture(png, QStringLiteral("image/png"))
            << withComments + back + other + artist + newPicture + padding + audio();
        // Artwork that is set but has no bytes does not clear anything, unlike a null text, which
        // removes its comments.
        QTest::newRow("empty artwork keeps the pictures")
            << withComments + front + padding + audio() << picture(QByteArray(), QStringLiteral("image/jpeg"))
            << withComments + front + padding + audio();
        // The data begins like a PNG but ends before any size can be read. The write goes ahead
        // with width and height 0, which FLAC readers take as unknown.
        QTest::newRow("unreadable picture still written")
            << withComments + padding + audio() << picture("\x89PNGxx", QStringLiteral("image/png"))
            << withComments + flacBlock(PictureBlock, pictureBlock(3, "image/png", "\x89PNGxx", 0, 0)) + padding +
                   audio();
        const QByteArray jpeg = Fixtures::jpegCover(7, 9);
        QTest::newRow("JPEG size") << withComments + padding + audio() << picture(jpeg, QStringLiteral("image/jpeg"))
                                   << withComments +
                                          flacBlock(PictureBlock, pictureBlock(3, "image/jpeg", jpeg, 7, 9)) + padding +
                                          audio();

        // Comments that are not written have to be copied as bytes. Decoding and encoding them
        // again would turn the lone \xC3 and \xF6 into replacement characters, and an entry
        // without "=" has no key to match, so it stays too.
        QTest::newRow("bad UTF-8 and no = kept as they are")
            << "fLaC" + streamInfoBlock() +
                   commentsBlock("v", {"NOEQUALS", "BAD=\xC3(", "COMMENT=Bj\xF6rk", "title=x"}, true) + audio()
            << texts(QStringLiteral("N\u00e9"), QStringLiteral("B"))
            << "fLaC" + streamInfoBlock() +
                   commentsBlock("v", {"NOEQUALS", "BAD=\xC3(", "COMMENT=Bj\xF6rk", "TITLE=N\xC3\xA9", "ARTIST=B"},
                                 true) +
                   audio();
        // Only the key decides whether a comment is replaced, so an old value that cannot be
        // decoded must not keep TITLE from being found.
        QTest::newRow("a value of a written key that is not UTF-8 is replaced")
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=\xE9t\xE9", "GENRE=x"}, true) + audio()
            << texts(QStringLiteral("T"), QStringLiteral("A"))
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=T", "GENRE=x", "ARTIST=A"}, true) + audio();
        // The first comment block is the file's tag. A later one keeps
        // everything but the keys written, which only the first then holds:
        // readers of the first block and readers of every block show each
        // untouched field as before, and the edit alone. A damaged later
        // block keeps the others of the comments that stand whole before the
        // damage (what readers show of it) in a block that parses, and goes
        // when none is left.
        const QByteArray damaged = flacBlock(Comments, "\xFF\xFF\xFF\xFF");
        // The four FF bytes read as a vendor length of 4294967295, so not one comment can be
        // recovered and the block is dropped. The application block (type 2) after it stays and is
        // still the last.
        QTest::newRow("a later comment block whose vendor runs past it goes")
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {}) + damaged + flacBlock(2, "app", true) + audio()
            << texts(QStringLiteral("T"), QStringLiteral("A"))
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"ARTIST=A", "TITLE=T"}) + flacBlock(2, "app", true) +
                   audio();
        // The payload is a 4-byte vendor length, the vendor "y", then the comment count, so offset
        // 4 + 1 is the count's low byte. It now says 3 although only two comments follow, and both
        // stand whole before the damage.
        QByteArray overcounted = vorbisComments("y", {"ALBUM=Old", "GENRE=Jazz"});
        overcounted[4 + 1] = '\x03'; // three comments, two there
        // After the vendor part and the count, 9 bytes, come the 4-byte length and the 10 bytes of
        // "GENRE=Jazz", so offset 23 is the low byte of the album's length. It goes from 9 to 64,
        // more than is left in the block. The genre must come first to stand whole before the
        // damage.
        QByteArray overlong = vorbisComments("y", {"GENRE=Jazz", "ALBUM=Old"});
        overlong[4 + 1 + 4 + 4 + 10] = '\x40'; // the album runs past the block
        // The overcounted block still holds a readable "ALBUM=Old", so the album has to be cleared
        // for it to go. In the row with the overlong comment the album is lost to the damage
        // itself, and no clearing is needed.
        ID3TagFields damagedAlbumCleared = texts(QStringLiteral("T"), QStringLiteral("A"));
        damagedAlbumCleared.album = QString();
        QTest::newRow("a later comment block cut off after its comments")
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=Old"}) + flacBlock(Comments, overcounted) +
                   padding + audio()
            << damagedAlbumCleared
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=T", "ARTIST=A"}) +
                   commentsBlock("y", {"GENRE=Jazz"}) + padding + audio();
        QTest::newRow("a later comment block whose comment runs past it")
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=Old"}) + flacBlock(Comments, overlong) +
                   padding + audio()
            << texts(QStringLiteral("T"), QStringLiteral("A"))
            << "fLaC" + streamInfoBlock() + commentsBlock("v", {"TITLE=T", "ARTIST=A"}) +
                   commentsBlock("y", {"GENRE=Jazz"}) + padding + audio();
        // Holds two keys that the next row writes, one in lower case, and two that it does not.
        // Even "artist=A", equal to the value being written, has to leave this block, since only
        // the first may hold a written key.
        const QByteArray second = commentsBlock("y", {"TITLE=Old", "ALBUM=Alb", "artist=A", "GENRE=Jazz"});
        QTest::newRow("a second comment block loses the written keys")
            << head + commentsBlock("x", {"TITLE=Old", "ARTIST=A", "GENRE=Rock"}) + front + second + padding + audio()
            << texts(QStringLiteral("New"), QStringLiteral("A"))
            << head + commentsBlock("x", {"TITLE=New", "ARTIST=A", "GENRE=Rock"}) + front +
                   commentsBlock("y", {"ALBUM=Alb", "GENRE=Jazz"}) + padding + audio();
        // Nothing in the second block has the key TITLE, so that block must come back unchanged,
        // although its artist and album disagree with the first block's.
        ID3TagFields titleOnly;
        titleOnly.title = QStringLiteral("New");
        const QByteArray otherValues = commentsBlock("y", {"ARTIST=Art B", "ALBUM=Second Album", "GENRE=Jazz"});
        QTest::newRow("a second block holding other values of untouched fields stays")
            << head + commentsBlock("x", {"TITLE=Old", "ARTIST=Art", "ALBUM=Alb"}) + otherValues + padding + audio()
            << titleOnly
            << head + commentsBlock("x", {"TITLE=New", "ARTIST=Art", "ALBUM=Alb"}) + otherValues + padding + audio();
        // The first block has no album, yet clearing it must reach the second one, or readers of
        // all blocks would still show "Alb". The title there is not being written and stays.
        ID3TagFields albumCleared;
        albumCleared.album = QString();
        QTest::newRow("a field only in the second block is cleared")
            << head + commentsBlock("x", {"TITLE=Old"}) + second + padding + audio() << albumCleared
            << head + commentsBlock("x", {"TITLE=Old"}) + commentsBlock("y", {"TITLE=Old", "artist=A", "GENRE=Jazz"}) +
                   padding + audio();
        // Repeated comments, in one block or across blocks, are removed only for keys being
        // written. With no fields set, A=1 twice and "a=1" in another block all stay.
        QTest::newRow("three blocks, nothing written")
            << "fLaC" + streamInfoBlock() + commentsBlock("x", {"A=1", "A=1"}) + commentsBlock("y", {"B=2", "B=2"}) +
                   commentsBlock("z", {"a=1", "B=2", "C=3"}, true) + audio()
            << ID3TagFields()
            << "fLaC" + streamInfoBlock() + commentsBlock("x", {"A=1", "A=1"}) + commentsBlock("y", {"B=2", "B=2"}) +
                   commentsBlock("z", {"a=1", "B=2", "C=3"}, true) + audio();
        // Both comments of the second block are written keys, which leaves it empty. It is kept
        // with its vendor "y" rather than removed, and so still carries the "last" flag.
        QTest::newRow("the last block emptied of written keys stays last")
            << "fLaC" + streamInfoBlock() + commentsBlock("x", {}) + commentsBlock("y", {"DATE=1", "YEAR=1"}, true) +
                   audio()
            << texts(QStringLiteral("T"), QStringLiteral("A"), 2000)
            << "fLaC" + streamInfoBlock() + commentsBlock("x", {"ARTIST=A", "DATE=2000", "TITLE=T", "YEAR=2000"}) +
                   commentsBlock("y", {}, true) + audio();

        // ID3v2 tags before the stream marker, which readers show where the
        // comments lack a field, get the fields into the frames they have:
        // padding, a v2.4 footer, several tags; no frame is added.
        const QByteArray newTitle("\x01\xFF\xFEN\0e\0w\0\0\0", 11); // UTF-16, "New"
        // The new title's frame body is 11 bytes against 7 for the encoding byte and "Ripped". The
        // 40 padding bytes are expected unchanged, so the tag grows by 4 and its size field with
        // it.
        const QByteArray id3 = id3Tag(3, frame23("TIT2", latin1Text("Ripped")) + QByteArray(40, '\0'));
        const QByteArray id3After = id3Tag(3, frame23("TIT2", newTitle) + QByteArray(40, '\0'));
        // An ID3v2.4 footer is the header again with "3DI" for "ID3", so bytes 3 to 9 (version,
        // flags, size) must be repeated from the rewritten tag. Flag 0x10 in the header announces
        // the footer, and the size field does not count it.
        const auto withFooter = [](QByteArray tag) { return tag + "3DI" + tag.mid(3, 7); };
        const QByteArray footed = withFooter(id3Tag(4, frame24("TIT2", latin1Text("Ripped")), 0x10));
        const QByteArray footedAfter = withFooter(id3Tag(4, frame24("TIT2", newTitle), 0x10));
        // Neither block here is flagged last, so rows have to put the padding after it to end the
        // metadata.
        const QByteArray stream = "fLaC" + streamInfoBlock() + commentsBlock("x", {"TITLE=Old", "GENRE=Rock"});
        const QByteArray updated =
            "fLaC" + streamInfoBlock() + commentsBlock("x", {"TITLE=New", "GENRE=Rock", "ARTIST=B"});
        // The artist is written to the comments only, because these tags have no artist frame.
        // With two tags in a row each one's title is updated, otherwise a reader that shows either
        // of them could still find "Ripped".
        for (const auto &[label, leading, after] :
             {std::tuple("an ID3v2.3 tag with padding before the stream", id3, id3After),
              std::tuple("an ID3v2.4 tag with a footer before the stream", footed, footedAfter),
              std::tuple("two ID3v2 tags before the stream", id3 + footed, id3After + footedAfter)}) {
            QTest::newRow(label) << leading + stream + padding + audio()
                                 << texts(QStringLiteral("New"), QStringLiteral("B"))
                                 << after + updated + padding + audio();
        }
        // Every other frame byte for byte, in its place; a cleared field's
        // frames go; the year takes the place of the first date frame; a new
        // cover that of the front cover.
        const QByteArray comment = frame23("COMM", QByteArray("\0eng\0note", 9));
        // An APIC body is the encoding byte, the MIME type with its NUL, the picture type (3,
        // front cover), an empty description's NUL and then the image: 1 + 11 + 1 + 1 = 14 bytes
        // before the data, and 13 for "image/png".
        const QByteArray jpegFront = QByteArray("\0image/jpeg\0\x03\0", 14) + "JPEG";
        const QByteArray pngFront = QByteArray("\0image/png\0\x03\0", 13) + png;
        // The null title is a field set to be cleared, so it removes frames and comments alike;
        // the artist and year are written.
        ID3TagFields many = texts(QString(), QStringLiteral("B"), 1999);
        many.artworkData = png;
        many.artworkMimeType = QStringLiteral("image/png");
        // The literal has to be split after \xFE, as a hex escape would take the "1" behind it as
        // another digit. One encoding byte, a two-byte order mark, four UTF-16 digits and a
        // two-byte terminator make 13.
        const QByteArray year1999("\x01\xFF\xFE"
                                  "1\0"
                                  "9\0"
                                  "9\0"
                                  "9\0\0\0",
                                  13);
        // Title frames stand first and last, and two date frames lie around the picture. Clearing
        // must remove both TIT2 frames, and one year has to replace both TDAT and TYER.
        const QByteArray rich =
            id3Tag(3, frame23("TIT2", latin1Text("Ripped")) + comment + frame23("TDAT", latin1Text("0102")) +
                          frame23("APIC", jpegFront) + frame23("TYER", latin1Text("1980")) +
                          frame23("TIT2", latin1Text("again")) + QByteArray(20, '\0'));
        // TYER stands where TDAT was, just after the comment, and the old TYER behind the picture
        // is gone. The artist has no frame in the tag, so none is added for it.
        const QByteArray richAfter =
            id3Tag(3, comment + frame23("TYER", year1999) + frame23("APIC", pngFront) + QByteArray(20, '\0'));
        QTest::newRow("an ID3v2.3 tag before the stream: cleared, year, cover, others kept")
            << rich + stream + padding + audio() << many
            << richAfter + "fLaC" + streamInfoBlock() +
                   commentsBlock("x", {"GENRE=Rock", "ARTIST=B", "DATE=1999", "YEAR=1999"}) +
                   flacBlock(PictureBlock, pictureBlock(3, "image/png", png, 5, 3)) + padding + audio();
        // The last two bytes passed belong to the frame's header and must also come back
        // unchanged.
        const QByteArray privateFrame = frame24("PRIV", QByteArray("owner\0\x01\x02", 8), QByteArray("\x40\0", 2));
        // ID3v2.4 keeps the date in TDRC, so no TYER may appear here. The whole old value goes,
        // month and day included, because the new field knows only a year.
        QTest::newRow("an ID3v2.4 tag before the stream: the year as a recording time")
            << id3Tag(4, frame24("TDRC", latin1Text("2004-05-06")) + privateFrame) + stream + padding + audio()
            << texts(QStringLiteral("New"), QStringLiteral("B"), 1999)
            << id3Tag(4, frame24("TDRC", year1999) + privateFrame) + "fLaC" + streamInfoBlock() +
                   commentsBlock("x", {"TITLE=New", "GENRE=Rock", "ARTIST=B", "DATE=1999", "YEAR=1999"}) + padding +
                   audio();
        // ID3v2.2 has three-letter frame names and three-byte sizes: 7 is the encoding byte plus
        // "Ripped", 5 the same plus "Jazz". After the rewrite TT2 and TCO have to appear as TIT2
        // and TCON with ID3v2.3 headers.
        const QByteArray v22 = id3Tag(2, "TT2" + QByteArray("\0\0\x07", 3) + latin1Text("Ripped") + "TCO" +
                                             QByteArray("\0\0\x05", 3) + latin1Text("Jazz"));
        QTest::newRow("an ID3v2.2 tag before the stream becomes ID3v2.3")
            << v22 + stream + padding + audio() << texts(QStringLiteral("New"), QStringLiteral("B"))
            << id3Tag(3, frame23("TIT2", newTitle) + frame23("TCON", latin1Text("Jazz"))) + updated + padding + audio();
        // Unsynchronised as a whole: the frames come over without it.
        const QByteArray escapedGenre =
            "TCON" + be32(6) + QByteArray("\0\0", 2) + QByteArray("\0Ja\xFF\0zz", 7); // "\0Ja\xFFzz"
        // Unsynchronisation puts a zero byte after an FF. The genre is stored in 7 bytes but its
        // frame size says 6, the length once the zero is taken out. The expected tag has those 6
        // bytes and no 0x80 flag; keeping the flag would make readers strip bytes again.
        QTest::newRow("an unsynchronised ID3v2.3 tag before the stream becomes a plain one")
            << id3Tag(3, frame23("TIT2", latin1Text("Ripped")) + escapedGenre, 0x80) + stream + padding + audio()
            << texts(QStringLiteral("New"), QStringLiteral("B"))
            << id3Tag(3, frame23("TIT2", newTitle) + frame23("TCON", QByteArray("\0Ja\xFFzz", 6))) + updated + padding +
                   audio();
        // An extended header of an odd size: its frames are read as other
        // readers read them, and the title is written into them.
        QTest::newRow("an ID3v2.3 tag with an extended header of size 2 before the stream")
            << id3Tag(3,
                      be32(2) + QByteArray(2, '\0') + frame23("TIT2", latin1Text("Ripped")) +
                          frame23("TCON", latin1Text("Jazz")),
                      0x40) +
                   stream + padding + audio()
            << texts(QStringLiteral("New"), QStringLiteral("B"))
            << id3Tag(3, frame23("TIT2", newTitle) + frame23("TCON", latin1Text("Jazz"))) + updated + padding + audio();
        // The artist and title go into the comments, but with only a COMM frame in the tag there
        // is nothing to update, so it must come back byte for byte, padding included.
        const QByteArray untouched = id3Tag(3, comment + QByteArray(10, '\0'));
        QTest::newRow("a tag before the stream without the fields stays")
            << untouched + stream + padding + audio() << texts(QStringLiteral("New"), QStringLiteral("B"))
            << untouched + updated + padding + audio();
        // An ID3v1 tag at the end gets the fields, as in an MP3.
        const auto v1 = [](const QByteArray &title) {
            // Only the title varies, so the row below can show that the other ID3v1 fields
            // survive.
            return id3v1Tag(title, "Old artist", "Old album", "1990", "Comment", 7, 0x11);
        };
        // The artist written equals the one in the ID3v1 tag, which leaves the title as its only
        // difference.
        QTest::newRow("an ID3v1 tag at the end")
            << stream + padding + audio() + v1("Old") << texts(QStringLiteral("New"), QStringLiteral("Old artist"))
            << "fLaC" + streamInfoBlock() + commentsBlock("x", {"TITLE=New", "GENRE=Rock", "ARTIST=Old artist"}) +
                   padding + audio() + v1("New");
        // "ID3junk" sits between the last metadata block and the first frame. It belongs to the
        // audio part, so it must not be taken for a tag although it starts like one.
        QTest::newRow("bytes before the first frame stay")
            << "fLaC" + streamInfoBlock(true) + "ID3junk" + audio() << ID3TagFields()
            << "fLaC" + streamInfoBlock() + flacBlock(Comments, emptyComments, true) + "ID3junk" + audio();
    }

    // Compares the whole file first and then the audio part alone, which gives a second, separate
    // check that no frame was touched.
    void goldenFiles()
    {
        QFETCH(QByteArray, input);
        QFETCH(ID3TagFields, fields);
        QFETCH(QByteArray, expected);
        const QString path = place(input);
        FLACTagWriter::write(fields, path);
        // As spaced hex, a mismatch in binary data can be read in the test's output.
        QCOMPARE(readFile(path).toHex(' '), expected.toHex(' '));
        // The audio frames, without an ID3v1 tag after them.
        const qsizetype v1 = input.size() > 128 && input.sliced(input.size() - 128).startsWith("TAG") ? 128 : 0;
        // An ID3v1 tag is always 128 bytes and may rightly change, so it is cut from both sides.
        // The size test comes first because sliced() must not be given a negative position.
        QCOMPARE(flacAudioPart(readFile(path)).chopped(v1), flacAudioPart(input).chopped(v1));
    }

    // Each row expects the exact error text, so a file refused for another reason than the one
    // meant also fails.
    void failuresLeaveTheFile_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QString>("message");

        const ID3TagFields title = texts(QStringLiteral("T"), QStringLiteral("A"));
        QTest::newRow("empty file") << QByteArray() << title << "Invalid FLAC file";
        // A marker and one block header take 8 bytes, so 7 cannot hold a stream.
        QTest::newRow("seven bytes") << QByteArray("fLaC\0\0\0", 7) << title << "Invalid FLAC file";
        QTest::newRow("no marker") << QByteArray("RIFF\0\0\0\0WAVEfLaC") + audio() << title << "Invalid FLAC file";
        const QByteArray tag = id3Tag(3, frame23("TIT2", latin1Text("Ripped")));
        QTest::newRow("an ID3v2 tag and no marker")
            << tag + "RIFF" + audio() << title << "Invalid FLAC file: no FLAC stream follows its ID3v2 tag";
        QTest::newRow("an ID3v2 tag and a marker too close to the end")
            << tag + "fLaC\x80\0\0" << title << "Invalid FLAC file: no FLAC stream follows its ID3v2 tag";
        // Byte 6 is the highest of the four size bytes, which carry 7 bits each. With 7F there the
        // tag claims at least 127 * 2^21 = 266338304 bytes, far more than the file has.
        QTest::newRow("an ID3v2 tag past the end")
            << tag.first(6) + "\x7F" + tag.mid(7) + "fLaC" + streamInfoBlock(true) + audio() << title
            << "Invalid FLAC file: its ID3v2 tag runs past the end of the file";
        // Flag 0x10 promises a 10-byte footer after the tag's body, and only the 3 bytes "3DI" are
        // there.
        QByteArray footerPastEnd = id3Tag(4, QByteArray(4, '\0'), 0x10);
        QTest::newRow("an ID3v2 footer past the end")
            << footerPastEnd + "3DI" << title << "Invalid FLAC file: its ID3v2 tag runs past the end of the file";
        QTest::newRow("a damaged tag in front of a stream")
            << tag + "ID3\x03\0\0\x80\0\0\0" + "fLaC" + streamInfoBlock(true) + audio() << title
            << "Invalid FLAC file: no FLAC stream follows its ID3v2 tag";
        // Two of the four header bytes are present. In the next row the file ends cleanly after a
        // block, but none was flagged last, so the reader still looks for another header.
        QTest::newRow("cut block header")
            << "fLaC" + streamInfoBlock() + QByteArray("\x81\0", 2) << title << "Invalid FLAC metadata";
        QTest::newRow("no last block") << "fLaC" + streamInfoBlock() << title << "Invalid FLAC metadata";
        // The block header gives a length of 0x03E8, 1000 bytes, and 10 follow.
        QTest::newRow("payload past the end")
            << QByteArray("fLaC\x80\0\x03\xE8", 8) + QByteArray(10, 'x') << title << "Invalid FLAC metadata block";
        // Damage in the first comment block is an error, unlike in a later one, which goldenFiles
        // expects to be repaired or dropped. These rows cut the payload at successive points:
        // inside the vendor, its length, the count, then a comment's length.
        QTest::newRow("vendor past the end") << "fLaC" + streamInfoBlock() + flacBlock(Comments, le32(9) + "abc", true)
                                             << title << "Invalid FLAC Vorbis comment";
        QTest::newRow("cut vendor length") << "fLaC" + streamInfoBlock() + flacBlock(Comments, "ab", true) + audio()
                                           << title << "Invalid FLAC Vorbis comment";
        QTest::newRow("cut comment count") << "fLaC" + streamInfoBlock() + flacBlock(Comments, le32(1) + "v", true)
                                           << title << "Invalid FLAC Vorbis comment";
        // The count says two and one whole comment follows, so reading fails at the second one's
        // missing length.
        QTest::newRow("cut comment length")
            << "fLaC" + streamInfoBlock() + flacBlock(Comments, le32(1) + "v" + le32(2) + le32(3) + "A=1", true)
            << title << "Invalid FLAC Vorbis comment";
        // A length that is there but too long (30 for 3 bytes) has its own message, which ends in
        // "entry".
        QTest::newRow("comment past the end")
            << "fLaC" + streamInfoBlock() + flacBlock(Comments, le32(1) + "v" + le32(1) + le32(30) + "A=1", true)
            << title << "Invalid FLAC Vorbis comment entry";
        QTest::newRow("picture too large")
            << "fLaC" + streamInfoBlock(true) + audio()
            << picture(QByteArray(20'000'000, 'p'), QStringLiteral("image/jpeg")) << "FLAC metadata block is too large";
        // A PICTURE block adds 32 bytes of fixed fields and the 10 of "image/jpeg", so this
        // payload is 16777174 + 42 = 16777216, one more than the header's 24-bit length can
        // express. largestPictureFits() covers the other side of the limit.
        QTest::newRow("picture block just too large")
            << "fLaC" + streamInfoBlock(true) + audio()
            << picture(QByteArray(0xFFFFFF - 41, 'p'), QStringLiteral("image/jpeg"))
            << "FLAC metadata block is too large";
    }

    // Besides the error, checks what a failed save leaves behind: the same bytes in the file and
    // no temporary file beside it.
    void failuresLeaveTheFile()
    {
        QFETCH(QByteArray, input);
        QFETCH(ID3TagFields, fields);
        QFETCH(QString, message);
        const QString path = place(input);
        try {
            FLACTagWriter::write(fields, path);
            // Reached only when write() did not throw; it records the failure and returns from the
            // test.
            QFAIL("the write succeeded");
        } catch (const ID3WriterError &error) {
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(readFile(path), input);
        QCOMPARE(leftoverTemporaries(m_dir.path()), QStringList());
    }

    void largestPictureFits()
    {
        // 32 bytes of PICTURE fields and the 10-byte MIME type: the payload is exactly 2^24 - 1.
        const QString path = place("fLaC" + streamInfoBlock(true) + audio());
        FLACTagWriter::write(picture(QByteArray(0xFFFFFF - 42, 'p'), QStringLiteral("image/jpeg")), path);
        // Parsing the result proves that the 24-bit length was not cut or carried into the type
        // byte next to it.
        const std::optional<FlacMetadata> meta = parseFlac(readFile(path));
        QVERIFY(meta);
        QCOMPARE(meta->payload(PictureBlock).size(), 0xFFFFFF);
    }

    // Real FLAC files from ffmpeg, read back by TagLib and ffprobe, audio untouched.
    void realFiles_data()
    {
        QTest::addColumn<bool>("withCover");
        QTest::newRow("with cover") << true;
        QTest::newRow("without cover") << false;
    }

    // Goes through TagWriting::writeMetadata() with a whole Track, not through the FLAC writer
    // directly as the golden rows do. Genre and track number are not given, so the values read
    // back for them must be the file's own.
    void realFiles()
    {
        QFETCH(bool, withCover);
        const Fixtures::AudioRecipe recipe = taggedRecipe(QStringLiteral("flac"), QStringLiteral("Ambient"), withCover);
        const QString path = m_dir.filePath(QStringLiteral("real%1.FLAC").arg(++m_count));
        QString why;
        QVERIFY2(Fixtures::copyAudio(recipe, path, &why), qPrintable(why));
        const QByteArray before = readFile(path);
        const QByteArray pcmBefore = Fixtures::decodeWithFfmpeg(path, 2);
        // Without this, two failed decodes would both give nothing and compare as equal further
        // down.
        QVERIFY(!pcmBefore.isEmpty());

        const QByteArray cover = Fixtures::jpegCover(48, 40);
        // The note sign in the title lies outside the 16-bit range: a surrogate pair in QString
        // that must become one four-byte UTF-8 sequence.
        Track track(Track::Fields{.url = QUrl::fromLocalFile(path),
                                  .title = QStringLiteral("Nouveau \u00e9\U0001F3B5"),
                                  .artist = QStringLiteral("Art\u00efste"),
                                  .album = QStringLiteral("Alb"),
                                  .albumArtist = QStringLiteral("AA"),
                                  .year = 1987,
                                  .format = QStringLiteral("flac"),
                                  .artworkData = cover});
        TagWriting::writeMetadata(track);

        const QByteArray after = readFile(path);
        // Hashes keep a failure's output short where whole files would fill it.
        QCOMPARE(sha256(flacAudioPart(after)), sha256(flacAudioPart(before)));
        QCOMPARE(Fixtures::decodeWithFfmpeg(path, 2), pcmBefore);

        TagLib::FLAC::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid() && file.xiphComment());
        const TagLib::Ogg::FieldListMap fields = file.xiphComment()->fieldListMap();
        // Joins all values of a key, so a duplicate left behind would read "old | new" and fail
        // the comparison.
        auto field = [&fields](const char *key) {
            return fields.contains(key) ? QString::fromStdWString(fields[key].toString(" | ").toWString()) : QString();
        };
        QCOMPARE(field("TITLE"), track.title);
        QCOMPARE(field("ARTIST"), track.artist);
        QCOMPARE(field("ALBUM"), QStringLiteral("Alb"));
        QCOMPARE(field("ALBUMARTIST"), QStringLiteral("AA"));
        QCOMPARE(field("DATE"), QStringLiteral("1987"));
        QCOMPARE(field("YEAR"), QStringLiteral("1987"));
        QCOMPARE(field("GENRE"), QStringLiteral("Ambient"));
        QCOMPARE(field("TRACKNUMBER"), QStringLiteral("3"));
        // The new front cover after the fixture's picture (ffmpeg types it
        // "other"), which stays.
        const TagLib::List<TagLib::FLAC::Picture *> pictures = file.pictureList();
        // The fixture's own picture is not a front cover, so the new one is added and not put in
        // its place: two pictures with a cover in the recipe, one without.
        QCOMPARE(int(pictures.size()), withCover ? 2 : 1);
        if (withCover) {
            QCOMPARE(pictures.front()->type(), TagLib::FLAC::Picture::Other);
            QCOMPARE(QByteArray(pictures.front()->data().data(), int(pictures.front()->data().size())), recipe.cover);
        }
        QCOMPARE(QByteArray(pictures.back()->data().data(), int(pictures.back()->data().size())), cover);
        QCOMPARE(pictures.back()->width(), 48);
        QCOMPARE(pictures.back()->height(), 40);
        QCOMPARE(pictures.back()->type(), TagLib::FLAC::Picture::FrontCover);

        QCOMPARE(missingProbedTags(path, {QStringLiteral("TITLE=") + track.title,
                                          QStringLiteral("ARTIST=") + track.artist, QStringLiteral("ALBUM=Alb"),
                                          QStringLiteral("DATE=1987"), QStringLiteral("GENRE=Ambient")}),
                 QStringList());
    }

    // Two comment blocks, the second holding other values of the fields: the
    // player, mutagen and ffprobe read every untouched field after a save of
    // the title as they did before it, and the new title alone.
    void twoCommentBlocksReadAlike()
    {
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("flac");
        const QString made = m_dir.filePath(QStringLiteral("plain.flac"));
        QVERIFY(Fixtures::copyAudio(plain, made));
        const QByteArray file = readFile(made);
        const std::optional<FlacMetadata> meta = parseFlac(file);
        QVERIFY(meta);
        // Takes only STREAMINFO from the real file and puts its own blocks after it. The audio is
        // appended from where the old metadata ended, so the programs below get a playable file.
        QByteArray blocks = "fLaC" + flacBlock(StreamInfo, meta->payload(StreamInfo)) +
                            commentsBlock("x", {"TITLE=Old", "ARTIST=Art", "ALBUM=Alb"}) +
                            commentsBlock("y", {"ARTIST=Art B", "ALBUM=Second Album", "TITLE=Old B", "GENRE=Jazz"}) +
                            flacBlock(Padding, QByteArray(16, '\0'), true);
        const QString path = place(blocks + file.mid(meta->end));
        // The result has fixed places that the checks below index: 0 to 3 are the player's title,
        // artist, album and genre, 4 to 7 the four lines mutagen prints, and from 8 on whatever
        // ffprobe lists.
        const auto reads = [&path] {
            const Track track = TagReading::readMetadata(QUrl::fromLocalFile(path));
            const QStringList mutagen = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.flac import FLAC
tags = FLAC(sys.argv[1]).tags
for key in ('title', 'artist', 'album', 'genre'):
    print(key + '=' + '|'.join(tags.get(key, [])))
)"),
                                                     path);
            QProcess probe;
            probe.start(QStringLiteral("ffprobe"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("format_tags"), QStringLiteral("-of"), QStringLiteral("flat"), path});
            probe.waitForFinished(60000);
            return QStringList{track.title, track.artist, track.album, track.genre.value_or(QString())} + mutagen +
                   QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        const QStringList before = reads();
        // The genre is empty because "Jazz" stands only in the second block and the player shows
        // the first one's fields.
        QCOMPARE(before.mid(0, 4),
                 (QStringList{QStringLiteral("Old"), QStringLiteral("Art"), QStringLiteral("Alb"), QString()}));
        ID3TagFields title;
        title.title = QStringLiteral("New");
        FLACTagWriter::write(title, path);
        // The expectation is the earlier reading with the title changed in its three places, so
        // differences between the readers themselves do not matter.
        QStringList expected = before;
        expected[0] = QStringLiteral("New");
        expected[4] = QStringLiteral("title=New");
        for (QString &line : expected) {
            if (line.startsWith(QLatin1String("format.tags.TITLE=")))
                line = QStringLiteral("format.tags.TITLE=\"New\"");
        }
        QStringList after = reads();
        // FFmpeg moves a tag that a later block adds to after the others.
        std::sort(after.begin() + 8, after.end());
        // Only the ffprobe part is sorted. The first eight entries keep their order, as their
        // position tells which reader and field they come from.
        std::sort(expected.begin() + 8, expected.end());
        QCOMPARE(after, expected);
    }

    // A file tagged by mutagen (mixed-case keys, several pictures): after a
    // new title and cover, mutagen reads the new values and everything else
    // as it was.
    void mutagenFile()
    {
        // The fields come from newTitleAndCover(), which leaves the artist alone: both of its
        // values must survive, though a written key would keep only one.
        const QString path = m_dir.filePath(QStringLiteral("mutagen.flac"));
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("flac");
        QVERIFY(Fixtures::copyAudio(plain, path));
        const QStringList made = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.flac import FLAC, Picture
audio = FLAC(sys.argv[1])
audio.delete()
audio.clear_pictures()
audio['Title'] = 'Old title'
audio['artist'] = ['One', 'Two \u00e9']
audio['GENRE'] = 'Jazz'
for kind, data in ((4, b'back cover'), (3, b'old front cover'), (8, b'artist photo')):
    picture = Picture()
    picture.type, picture.mime, picture.data = kind, 'image/jpeg', data
    audio.add_picture(picture)
audio.save()
print("made")
)"),
                                              path);
        QCOMPARE(made, QStringList{QStringLiteral("made")});

        const ID3TagFields fields = newTitleAndCover();
        FLACTagWriter::write(fields, path);

        // Prints keys as stored, to show which case they have. The front cover is real image data
        // and printed as hex; the other pictures hold plain text and can be decoded.
        const QStringList read = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.flac import FLAC
audio = FLAC(sys.argv[1])
for key, value in audio.tags:
    print(key + '=' + value)
for picture in audio.pictures:
    print('picture', picture.type, picture.width, picture.height,
          picture.data.hex() if picture.type == 3 else picture.data.decode())
print('seconds', round(audio.info.length, 3))
)"),
                                              path);
        // "Title" becomes TITLE in its old place, while the lower-case artist keys stay as mutagen
        // wrote them. The new cover stands between types 4 and 8, where the old front cover was,
        // and only it has a size, 16 by 16.
        const QStringList expected{QStringLiteral("TITLE=New title \u2605"),
                                   QStringLiteral("artist=One"),
                                   QStringLiteral("artist=Two \u00e9"),
                                   QStringLiteral("GENRE=Jazz"),
                                   QStringLiteral("picture 4 0 0 back cover"),
                                   QStringLiteral("picture 3 16 16 ") +
                                       QString::fromLatin1(fields.artworkData->toHex()),
                                   QStringLiteral("picture 8 0 0 artist photo"),
                                   QStringLiteral("seconds 1.0")};
        QCOMPARE(read, expected);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(FLACTagWriterTest)
#include "tst_flactagwriter.moc"
