/*
 * Exercises the ID3 writer end to end by building tagged MP3 bytes by hand, saving new field
 * values over them and comparing the whole resulting file byte for byte. Most tests are table
 * driven: a data slot lists rows of old bytes, fields and expected bytes, and the matching slot
 * places the input in a shared temporary directory, calls the writer and reads the file back.
 * Expected tags are put together from small frame builders that do not go through the writer, so
 * both sides must agree on the layout. The later tests start from real encoded files and read the
 * result back with independent tag readers, also checking that the decoded audio is unchanged. A
 * refused save has to throw and leave the input bytes as they were.
 */
#include "Fixtures.h"
#include "TagTestSupport.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagWriting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <apetag.h>
#include <attachedpictureframe.h>
#include <chapterframe.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <mpegfile.h>

using namespace TagTest;

// Lets the fields struct travel through QVariant, which the QTest columns and QFETCH need. The
// macro has to stand at global scope, outside the unnamed namespace, and before the first column
// of this type.
Q_DECLARE_METATYPE(ID3TagFields)

namespace {

// Stand-in MPEG audio: a frame sync and a pattern, so a misplaced byte shows.
QByteArray audio()
{
    // The sync bytes come first, so a writer that leaves tag bytes in front of the audio, or eats
    // some of it, moves them from their expected place.
    QByteArray bytes("\xFF\xFB\x90\x64", 4);
    // 7 is odd, so i * 7 + 1 runs through all 256 byte values before it repeats: 01, 08, 0F and so
    // on. A shift of up to 255 bytes therefore changes the content. With the four sync bytes the
    // block is 404 bytes long.
    for (int i = 0; i < 400; ++i)
        bytes.append(char(i * 7 + 1));
    return bytes;
}

// Encodes without a byte order mark, which QStringEncoder adds only when asked. Callers put FF FE
// in front themselves, because some frames hold several strings and each needs its own mark.
QByteArray utf16le(const QString &text)
{
    QStringEncoder encoder(QStringConverter::Utf16LE);
    return encoder.encode(text);
}

// The text frame the writer must produce, built from the layout alone.
QByteArray textFrame(const QByteArray &id, const QString &text)
{
    // Encoding byte 01, mark, text, two-byte terminator. "Ab" gives 01 FF FE 41 00 62 00 00 00,
    // and an empty text still gives the five bytes 01 FF FE 00 00.
    const QByteArray body = QByteArray("\x01\xFF\xFE", 3) + utf16le(text) + QByteArray(2, '\0');
    return frame23(id, body);
}

// A v2.3 tag body's UTF-16 text list: each value with mark and terminator.
QByteArray utf16Texts(const QStringList &values)
{
    // One encoding byte serves the whole list, while the mark and terminator repeat for each
    // value. {"A", "B"} gives 01, then FF FE 41 00 00 00, then FF FE 42 00 00 00. Rows whose
    // frames have other fields between the encoding byte and the text take mid(1) of this and
    // place the 01 themselves.
    QByteArray body(1, '\x01');
    for (const QString &v : values)
        body += QByteArray("\xFF\xFE", 2) + utf16le(v) + QByteArray(2, '\0');
    return body;
}

// qCompress puts the uncompressed length in four bytes before the zlib stream. A tag frame keeps
// that length in its own header data, so a row using this has to state the size itself, synchsafe
// for v2.4 and plain for v2.3.
QByteArray zlib(const QByteArray &bytes)
{
    return qCompress(bytes).mid(4); // without Qt's size prefix
}

// The shape expected of every saved tag: version 2.3, no flags and no padding, whatever the
// version of the old tag was. Rows only have to list the frames and their order.
QByteArray newTag(const QByteArray &frames)
{
    return id3Tag(3, frames);
}

// The other fields stay unset, which means "keep what the file has". A null QString passed here
// still sets the title, and so asks for it to be cleared; the two cases have different results in
// each kind of tag.
ID3TagFields titleOnly(const QString &title)
{
    ID3TagFields fields;
    fields.title = title;
    return fields;
}

// Aggregate initialisation, so the values must follow the member order of the struct: title,
// artist, album, album artist, year, picture, MIME type. The texts all differ, so two swapped
// members would put a wrong text into a frame.
ID3TagFields allFields(const QByteArray &picture, const QString &mime)
{
    return ID3TagFields{QStringLiteral("T"),
                        QStringLiteral("Ar"),
                        QStringLiteral("Al"),
                        QStringLiteral("AA"),
                        qint64(1999),
                        picture,
                        mime};
}

// The eight signature bytes and some text are enough here, because the tests that use it compare
// bytes and do not decode the picture. The MIME type is passed beside it as a field of its own.
const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "not really a picture";

} // namespace

// Qt Test runs the private slots one by one and calls a slot once per row of the slot named like
// it with _data added. All of them share one temporary directory, so file names must not collide,
// and a temporary file left by any earlier save would still be there for the check in
// failuresLeaveTheFile.
class ID3WriterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before each use, so names start at 1 and stay distinct across tests. The tests on
    // real files draw from the same counter with other name prefixes.
    int m_count = 0;

    // Writes the bytes to a new file and returns its path. It ends the run with qFatal on failure,
    // since the QVERIFY macros return without a value and cannot be used in a function that
    // returns a string.
    QString place(const QByteArray &bytes, const QString &extension = QStringLiteral("mp3"))
    {
        // An empty extension leaves a name ending in a dot, such as "f12.", because the dot is
        // part of the pattern. The test that needs a name without extension strips it.
        const QString path = m_dir.filePath(QStringLiteral("f%1.").arg(++m_count) + extension);
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void helpers()
    {
        // Seven bits per byte: 300 is 2 * 128 + 44, so the last two bytes are 02 and 2C.
        QCOMPARE(ID3Writer::synchsafe(300), QByteArray::fromHex("0000022c"));
        // Four bytes of seven bits hold 28 bits. A larger number loses its top four bits, so the
        // result is 7F in all places and no byte has its high bit set.
        QCOMPARE(ID3Writer::synchsafe(0xFFFFFFFF), QByteArray::fromHex("7f7f7f7f"));
        // mid(10) steps over the frame header, so these checks cover the body alone: encoding
        // byte, mark, text and terminator.
        QCOMPARE(ID3Writer::textFrame("TIT2", QStringLiteral("Ab")).mid(10), QByteArray::fromHex("01fffe410062000000"));
        QCOMPARE(ID3Writer::textFrame("TIT2", QString()).mid(10), QByteArray::fromHex("01fffe0000"));
        // The length is given because the literal holds zero bytes, at which a plain conversion
        // from a C string would stop. Here it is 1 + 9 + 1 + 1 + 1 + 3 = 16: encoding, MIME type,
        // its terminator, picture type 3, empty description, data.
        QCOMPARE(ID3Writer::apicFrame(QStringLiteral("image/png"), "IMG").mid(10),
                 QByteArray("\0image/png\0\x03\0IMG", 16));
        // The MIME type is stored one byte per character, and U+017C does not fit in Latin-1. The
        // writer then falls back to image/jpeg instead of writing a damaged type.
        QCOMPARE(ID3Writer::apicFrame(QStringLiteral("image/\u017cpg"), "IMG").mid(10),
                 QByteArray("\0image/jpeg\0\x03\0IMG", 17));
        // The size bytes 02 01 are synchsafe, 2 * 128 + 1 = 257, and do not count the ten-byte
        // header. The result is the offset at which the audio starts.
        QCOMPARE(ID3Writer::existingID3v2TagSize(QByteArray("ID3\x03\0\0\0\0\x02\x01", 10)), 10 + 257);
        // Too short to hold a whole header, so it counts as no tag and gives 0, just as audio
        // without the "ID3" mark does below.
        QCOMPARE(ID3Writer::existingID3v2TagSize("ID3\x03"), 0);
        QCOMPARE(ID3Writer::existingID3v2TagSize(audio()), 0);
    }

    // Each row gives the file before, the fields to write and the file after. In the expected tag
    // the written frames come first, in the fixed order TIT2, TPE1, TALB, TPE2, TYER, APIC, and
    // the kept frames follow in their old order. A row for a save that must be refused has an
    // empty expected value.
    void goldenFiles_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray titleAb = textFrame("TIT2", QStringLiteral("Ab"));
        QTest::newRow("no tag") << audio() << titleOnly(QStringLiteral("Ab")) << newTag(titleAb) + audio();
        QTest::newRow("empty file") << QByteArray() << titleOnly(QStringLiteral("Ab")) << newTag(titleAb);
        // A set but empty title is still written, as a frame with mark and terminator and no text.
        // The frame is not left out.
        QTest::newRow("empty title") << audio() << titleOnly(QString())
                                     << newTag(frame23("TIT2", QByteArray::fromHex("01fffe0000"))) + audio();

        const QByteArray genre = frame23("TCON", latin1Text("Rock"));
        const QByteArray comment = frame23("COMM", QByteArray("\0eng\0Nice", 9));
        const QByteArray oldTitle = frame23("TIT2", latin1Text("Old"));
        const QByteArray allNew = textFrame("TIT2", QStringLiteral("T")) + textFrame("TPE1", QStringLiteral("Ar")) +
                                  textFrame("TALB", QStringLiteral("Al")) + textFrame("TPE2", QStringLiteral("AA")) +
                                  textFrame("TYER", QStringLiteral("1999")) +
                                  frame23("APIC", QByteArray("\0image/png\0\x03\0", 13) + png);
        // The old title is replaced, the genre and comment move behind the new frames, and the 512
        // bytes of padding are not carried over. The new tag is exactly as long as its frames.
        QTest::newRow("v2.3 with padding, every field")
            << id3Tag(3, oldTitle + genre + comment + QByteArray(512, '\0')) + audio()
            << allFields(png, QStringLiteral("image/png")) << newTag(allNew + genre + comment) + audio();

        // The same date text under both header forms. The sizes are small enough that only the tag
        // version around them decides how the date is treated.
        const QByteArray tdrc24 = frame24("TDRC", latin1Text("2001"));
        const QByteArray tdrc23 = frame23("TDRC", latin1Text("2001"));
        ID3TagFields year;
        year.year = 1999;
        QTest::newRow("year replaces TDRC")
            << id3Tag(4, tdrc24 + frame24("TIT2", latin1Text("Keep"))) + audio() << year
            << newTag(textFrame("TYER", QStringLiteral("1999")) + frame23("TIT2", latin1Text("Keep"))) + audio();
        // TDAT and TIME complete the year of the old date. If they stayed beside a new year, the
        // tag would claim 6 May 1999 at 07:08, a date nobody entered.
        QTest::newRow("year replaces the day and time of the old date")
            << id3Tag(3, frame23("TYER", latin1Text("2001")) + frame23("TDAT", latin1Text("0605")) +
                             frame23("TIME", latin1Text("0708")) + genre) +
                   audio()
            << year << newTag(textFrame("TYER", QStringLiteral("1999")) + genre) + audio();
        // TDRC in a v2.3 tag is left as it stands when no year is written. Splitting it into v2.3
        // date frames is done for frames of a v2.4 tag, as v24Frames shows.
        QTest::newRow("no year keeps TYER and TDRC")
            << id3Tag(3, frame23("TYER", latin1Text("2001")) + tdrc23) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + frame23("TYER", latin1Text("2001")) + tdrc23) + audio();
        // The year goes out as signed decimal text, without padding or clamping.
        ID3TagFields negative;
        negative.year = -44;
        QTest::newRow("negative year") << audio() << negative
                                       << newTag(textFrame("TYER", QStringLiteral("-44"))) + audio();

        // 257 is the point of this row: it needs more than seven bits, so its synchsafe form 00 00
        // 02 01 and its plain form 00 00 01 01 differ. Copying the old header unchanged would give
        // v2.3 readers a size of 513.
        QByteArray priv(257, 'p');
        QTest::newRow("v2.4 synchsafe frame size")
            << id3Tag(4, QByteArray("PRIV\0\0\x02\x01\0\0", 10) + priv) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + QByteArray("PRIV\0\0\x01\x01\0\0", 10) + priv) + audio();

        // Some encoders wrote v2.4 frame sizes as plain numbers: read by
        // synchsafe sizes, every frame after the first large one is cut.
        const QByteArray longComment = QByteArray("\0eng\0", 5) + QByteArray(175, 'c');
        // The chapter's fixed part: its id with terminator, then four big-endian numbers for
        // start, end and two offsets. The embedded frames begin right behind these 20 bytes.
        const QByteArray chapter = QByteArray("ch1\0", 4) + be32(0) + be32(500) + be32(0) + be32(0);
        // v2.3 headers inside what will be marked as a v2.4 tag. The comment body is 5 + 175 = 180
        // bytes, so its plain size byte is B4, with the high bit set, which a synchsafe number
        // cannot have. The TPE1 frame behind it is the one that a wrong reading would lose.
        const QByteArray plainSized = frame23("TIT2", latin1Text("Old")) + frame23("COMM", longComment) +
                                      frame23("TPE1", latin1Text("Some Artist"));
        const QByteArray plainKept =
            titleAb + frame23("COMM", longComment) + frame23("TPE1", latin1Text("Some Artist"));
        QTest::newRow("v2.4 plain frame sizes")
            << id3Tag(4, plainSized) + audio() << titleOnly(QStringLiteral("Ab")) << newTag(plainKept) + audio();
        // With padding the frames do not end at the tag's end. The plain reading must be accepted
        // when only zero bytes follow the last frame.
        QTest::newRow("v2.4 plain frame sizes, then padding")
            << id3Tag(4, plainSized + QByteArray(64, '\0')) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(plainKept) + audio();
        // The chapter's own header is synchsafe, while the frames inside have plain sizes: the
        // TIT3 body is 131 bytes, size byte 83. The way sizes are read is thus settled for the
        // embedded frames apart from the frames around them.
        QTest::newRow("v2.4 plain frame sizes in a chapter")
            << id3Tag(4, frame24("CHAP", chapter + frame23("TIT3", latin1Text(QByteArray(130, 's'))) +
                                             frame23("TIT2", latin1Text("One")))) +
                   audio()
            << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + frame23("CHAP", chapter + frame23("TIT3", latin1Text(QByteArray(130, 's'))) +
                                                    frame23("TIT2", latin1Text("One")))) +
                   audio();
        // Frames of size 0 hold nothing; readers stop at them.
        QTest::newRow("v2.3 zero-length frames go")
            << id3Tag(3, frame23("TALB", "") + genre + frame23("TXXX", "") + comment) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + genre + comment) + audio();
        QTest::newRow("v2.4 zero-length frames go")
            << id3Tag(4, frame24("TXXX", "") + frame24("TCON", latin1Text("Rock")) + frame24("TALB", "")) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + genre) + audio();
        QTest::newRow("v2.2 zero-length frames go")
            << id3Tag(2, QByteArray("TAL\0\0\0", 6) + QByteArray("TP1\0\0\x02\0A", 8)) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("TPE1", latin1Text("A"))) + audio();

        // v2.2 frame headers have six bytes, a three-letter id and a three-byte size without
        // flags. 00 00 04 covers the encoding byte and "Old". TT2 counts as the old title and
        // goes, while TP1 takes its v2.3 id TPE1.
        QTest::newRow("v2.2 tag converted")
            << id3Tag(2, QByteArray("TT2\0\0\x04\0Old", 10) + QByteArray("TP1\0\0\x02\0A", 8)) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("TPE1", latin1Text("A"))) + audio();

        const QByteArray frames24 = frame24("TCON", latin1Text("Jazz"));
        // A footer repeats the header with the mark reversed, and its ten bytes lie outside the
        // tag's declared size. If only the declared size were removed, these ten bytes would
        // remain in front of the audio.
        const QByteArray footer = QByteArray("3DI\x04\0\x10", 6) + synchsafe32(quint32(frames24.size()));
        QTest::newRow("v2.4 footer goes with its tag")
            << id3Tag(4, frames24, 0x10) + footer + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + frame23("TCON", latin1Text("Jazz"))) + audio();

        // The flag alone is not enough to step over ten more bytes. Without the "3DI" mark behind
        // the tag, those bytes are the beginning of the audio and have to stay.
        QTest::newRow("v2.4 footer flag without a footer")
            << id3Tag(4, frames24, 0x10) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + frame23("TCON", latin1Text("Jazz"))) + audio();
        // The size 6 leaves out its own four bytes, so ten bytes lie between the tag header and
        // the first frame. The new tag has no extended header and its flag is clear.
        QTest::newRow("v2.3 extended header") << id3Tag(3, be32(6) + QByteArray(6, '\0') + genre, 0x40) + audio()
                                              << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + genre) + audio();
        // Also size 6, but in v2.4 that includes the four size bytes: only two more follow before
        // the first frame. Read by the v2.3 rule, the walk would start four bytes inside TCON.
        QTest::newRow("v2.4 extended header")
            << id3Tag(4, synchsafe32(6) + QByteArray("\x01\0", 2) + frames24, 0x40) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("TCON", latin1Text("Jazz"))) + audio();
        // As the tag reader walks it: the v2.2 frames some v2.3 tags hold
        // take their v2.3 form (the one the title replaces goes), and the
        // frames after them stay.
        QTest::newRow("v2.3 tag holding v2.2 frames")
            << id3Tag(3, frame23(QByteArray("TP1\0", 4), latin1Text("A")) +
                             frame23(QByteArray("TT2\0", 4), latin1Text("Old")) + genre) +
                   audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("TPE1", latin1Text("A")) + genre) + audio();
        // A v2.3 extended header's size leaves out its own four bytes: the
        // frames start right after a size of 0 to 5, as other readers take it.
        QTest::newRow("v2.3 extended header of size 0")
            << id3Tag(3, be32(0) + genre + comment, 0x40) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + genre + comment) + audio();
        // Four size bytes and three more, so the genre frame starts seven bytes behind the tag
        // header.
        QTest::newRow("v2.3 extended header of size 3")
            << id3Tag(3, be32(3) + QByteArray(3, '\0') + genre + comment, 0x40) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + genre + comment) + audio();
        // In v2.4 it counts them, synchsafe.
        QTest::newRow("v2.4 extended header of size 5")
            << id3Tag(4, synchsafe32(5) + QByteArray(1, '\0') + frames24, 0x40) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("TCON", latin1Text("Jazz"))) + audio();
        // Some taggers set the flag and write no extended header.
        QTest::newRow("extended header flag without one")
            << id3Tag(3, genre + comment, 0x40) + audio() << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + genre + comment) + audio();

        // Three mark bytes and 125 more make the fixed 128-byte trailer. The title fills the start
        // of its field and zeros fill the rest.
        const QByteArray v1 = QByteArray("TAG") + QByteArray("Old title").leftJustified(125, '\0');
        // "Ab" is shorter than "Old title", so the rest of the old text has to be overwritten with
        // zeros. Otherwise the field would read "Abd title".
        const QByteArray v1After = QByteArray("TAGAb").leftJustified(128, '\0');
        QTest::newRow("ID3v1 trailer gets the title")
            << id3Tag(3, genre) + audio() + v1 << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + genre) + audio() + v1After;

        // Artwork that is set but empty neither adds a picture nor removes one, unlike a set but
        // empty title, which is written out. Type 4 marks it as a back cover.
        const QByteArray apic = frame23("APIC", QByteArray("\0image/jpeg\0\x04\0", 14) + "back");
        ID3TagFields emptyArt = titleOnly(QStringLiteral("Ab"));
        emptyArt.artworkData = QByteArray();
        QTest::newRow("empty artwork keeps pictures")
            << id3Tag(3, apic) + audio() << emptyArt << newTag(titleAb + apic) + audio();

        // What the walk cannot account for is not written over (expected
        // empty: the save is refused, the file byte for byte).
        QTest::newRow("frame past the tag end refused")
            << id3Tag(3, genre + QByteArray("TALB\0\0\x01\0\0\0x", 11) + comment) + audio()
            << titleOnly(QStringLiteral("Ab")) << QByteArray();
        // 01 cannot stand in a frame id, and it is not padding either, so the walk cannot tell
        // what follows. Ending the tag there would drop the comment behind it, so the save is
        // refused instead.
        QTest::newRow("no frame id refused")
            << id3Tag(3, genre + QByteArray("T\x01LB\0\0\0\x01\0\0x", 11) + comment) + audio()
            << titleOnly(QStringLiteral("Ab")) << QByteArray();
        // 4000 bytes run past the end of this tag. Taking the flag as set by mistake does not work
        // either, because 00 00 0F A0 is no frame id, so no reading of the tag is left.
        QTest::newRow("v2.3 extended header of no size that fits refused")
            << id3Tag(3, be32(4000) + genre + comment, 0x40) + audio() << titleOnly(QStringLiteral("Ab"))
            << QByteArray();
        // One frame's size written plain among synchsafe ones: read each way
        // that runs to the end of the tag, as other readers do.
        const QByteArray privBody = "owner" + QByteArray(1, '\0') + QByteArray(294, 'p');
        // 5 + 251 = 256, whose plain size 00 00 01 00 is also a valid synchsafe number, meaning
        // 128. The PRIV body has 300 bytes, stored synchsafe as 00 00 02 2C, which read plain
        // would be 556. Either rule used for the whole tag lands inside the comment, so the sizes
        // have to be settled frame by frame.
        const QByteArray comment256 = QByteArray("\0eng\0", 5) + QByteArray(251, 'c');
        QTest::newRow("v2.4 one plain frame size among synchsafe ones")
            << id3Tag(4, frame24("PRIV", privBody) + frame23("COMM", comment256) +
                             frame24("TALB", latin1Text("Album")) + QByteArray(30, '\0')) +
                   audio()
            << titleOnly(QStringLiteral("Ab"))
            << newTag(titleAb + frame23("PRIV", privBody) + frame23("COMM", comment256) +
                      frame23("TALB", latin1Text("Album"))) +
                   audio();
        // The same frames with padding alone are accepted above. Bytes that are neither a frame
        // nor zeros make the difference: they could be data, so they are not dropped silently.
        QTest::newRow("v2.4 plain frame sizes, then junk before the padding refused")
            << id3Tag(4, plainSized + QByteArray("\x81junk", 5) + QByteArray(64, '\0')) + audio()
            << titleOnly(QStringLiteral("Ab")) << QByteArray();

        // 0xFF 0x00 is how an unsynchronised tag hides 0xFF.
        QTest::newRow("v2.3 unsynchronised tag undone")
            << id3Tag(3, QByteArray("PRIV\0\0\0\x03\0\0\xFF\0\xE0\x01", 14), 0x80) + audio()
            << titleOnly(QStringLiteral("Ab")) << newTag(titleAb + frame23("PRIV", "\xFF\xE0\x01")) + audio();
    }

    // Saves the row's fields over its input and compares the whole file, audio included, so a byte
    // too many or too few shows up anywhere.
    void goldenFiles()
    {
        QFETCH(QByteArray, input);
        QFETCH(ID3TagFields, fields);
        QFETCH(QByteArray, expected);
        const QString path = place(input);
        // An empty expected value marks a refusal only if there was input, since a save to any
        // real file leaves bytes behind. Both halves of the refusal are checked: the exception,
        // and the file content afterwards.
        if (expected.isEmpty() && !input.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ID3WriterError, ID3Writer::write(fields, path));
            QCOMPARE(readFile(path), input);
            return;
        }
        ID3Writer::write(fields, path);
        // Compared as spaced hex, so a failure prints readable bytes in place of raw binary data.
        QCOMPARE(readFile(path).toHex(' '), expected.toHex(' '));
        // The file was just found equal to the expected bytes, so parsing those checks the written
        // tag too. It also guards the row itself against an expected tag that is no valid one.
        QVERIFY(parseWrittenID3(expected));
    }

    // Frames kept from a v2.4 tag become valid v2.3 frames, or go.
    void v24Frames_data()
    {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("kept"); // empty: dropped

        // Three characters, two of them beyond ASCII, so each encoding gives other bytes: C3 89 74
        // C3 A9 in UTF-8 and C9 00 74 00 E9 00 in UTF-16LE. All of them fit in Latin-1, yet
        // converted text is expected as UTF-16.
        const QString e = QStringLiteral("\u00c9t\u00e9");
        const QByteArray eUtf8 = e.toUtf8();
        QTest::newRow("latin1 text as is")
            << frame24("TCON", latin1Text("Rock")) << frame23("TCON", latin1Text("Rock"));
        // Encoding 01 with a mark is valid in v2.3 too, so the body is copied. It has no
        // terminator here and gets none.
        QTest::newRow("UTF-16 text as is")
            << frame24("TCON", QByteArray("\x01\xFF\xFEX\0", 5)) << frame23("TCON", QByteArray("\x01\xFF\xFEX\0", 5));
        // Encodings 02 and 03 came with v2.4 and are unknown to v2.3 readers, so such text is
        // encoded anew as UTF-16 with mark and terminator.
        QTest::newRow("UTF-8 text") << frame24("TCON", QByteArray(1, '\x03') + eUtf8)
                                    << frame23("TCON", utf16Texts({e}));
        // The zero after the last value ends it and does not start a third, empty one. Two values
        // go in and two come out.
        QTest::newRow("UTF-8 text list") << frame24("TPE1", QByteArray(1, '\x03') + "A" + '\0' + eUtf8 + '\0')
                                         << frame23("TPE1", utf16Texts({QStringLiteral("A"), e}));
        // No text at all: an empty ISO-8859-1 frame, not UTF-16 without its mark.
        QTest::newRow("empty UTF-8 text") << frame24("TCON", "\x03") << frame23("TCON", latin1Text(""));
        QTest::newRow("empty UTF-16 text without a mark") << frame24("TCON", "\x01") << frame23("TCON", latin1Text(""));
        // Ids starting with W mostly hold a bare Latin-1 address without an encoding byte. This
        // one begins with an encoding byte and is converted like a text frame.
        QTest::newRow("UTF-8 podcast feed") << frame24("WFED", QByteArray(1, '\x03') + "http://f/" + eUtf8)
                                            << frame23("WFED", utf16Texts({QStringLiteral("http://f/") + e}));
        QTest::newRow("UTF-16BE text") << frame24("TIT3", QByteArray("\x02\0X\0Y", 5))
                                       << frame23("TIT3", utf16Texts({QStringLiteral("XY")}));
        QTest::newRow("UTF-8 user text") << frame24("TXXX", QByteArray(1, '\x03') + "KEY" + '\0' + eUtf8)
                                         << frame23("TXXX", utf16Texts({QStringLiteral("KEY"), e}));
        // The language sits between the encoding byte and the two strings. The empty description
        // must become a full empty UTF-16 string, FF FE 00 00, or a reader would take the comment
        // text as the description.
        QTest::newRow("UTF-8 comment") << frame24("COMM", QByteArray(1, '\x03') + "eng" + '\0' + eUtf8)
                                       << frame23("COMM",
                                                  QByteArray(1, '\x01') + "eng" + utf16Texts({QString(), e}).mid(1));
        // Just the description changes its encoding. The MIME type stays one byte per character
        // with a one-byte terminator, and the picture data is copied to the end without being
        // searched for zeros.
        QTest::newRow("UTF-8 picture description")
            << frame24("APIC", QByteArray(1, '\x03') + "image/png" + '\0' + '\x03' + eUtf8 + '\0' + "IMG")
            << frame23("APIC", QByteArray(1, '\x01') + "image/png" + '\0' + '\x03' + utf16Texts({e}).mid(1) + "IMG");
        // The encoding byte covers the description alone. The address behind it stays as plain
        // bytes, without mark or terminator.
        QTest::newRow("UTF-8 URL description") << frame24("WXXX", QByteArray(1, '\x03') + eUtf8 + '\0' + "http://x")
                                               << frame23("WXXX", utf16Texts({e}) + "http://x");
        // Every frame with an encoding byte, by its own layout.
        const QByteArray eUtf16 = utf16Texts({e}).mid(1);
        // After the language, two single bytes and a description, the frame is a run of text,
        // terminator and four-byte time. The times are full of zero bytes, so they must be stepped
        // over by count; a search for the next terminator would end inside 00 00 00 0A.
        QTest::newRow("UTF-8 synchronised lyrics")
            << frame24("SYLT", QByteArray(1, '\x03') + "eng\x02\x01" + eUtf8 + '\0' + "la" + '\0' + be32(10) + eUtf8 +
                                   '\0' + be32(2000))
            << frame23("SYLT", QByteArray(1, '\x01') + "eng\x02\x01" + eUtf16 +
                                   utf16Texts({QStringLiteral("la")}).mid(1) + be32(10) + eUtf16 + be32(2000));
        // The last text ends together with the frame, leaving no four bytes for its time. The run
        // cannot be rebuilt, so the whole frame goes.
        QTest::newRow("synchronised lyrics without a time")
            << frame24("SYLT", QByteArray(1, '\x03') + "eng\x02\x01" + eUtf8 + '\0' + "la" + '\0' + "\0\0")
            << QByteArray();
        QTest::newRow("UTF-8 terms of use") << frame24("USER", QByteArray(1, '\x03') + "eng" + eUtf8)
                                            << frame23("USER", QByteArray(1, '\x01') + "eng" + eUtf16);
        // Price, terminator, a date of exactly eight characters and then the seller's name up to
        // the end. The date has no terminator, so the name is found by counting.
        QTest::newRow("UTF-8 ownership") << frame24("OWNE", QByteArray(1, '\x03') + "EUR1" + '\0' + "20240102" + eUtf8)
                                         << frame23("OWNE",
                                                    QByteArray(1, '\x01') + "EUR1" + '\0' + "20240102" + eUtf16);
        // Two strings in the middle are converted, the seller and the description. Price, date,
        // address, the byte 01, the MIME type and the logo around them are copied as they are, so
        // every field's end has to be found by its own rule.
        QTest::newRow("UTF-8 commercial frame with a logo")
            << frame24("COMR", QByteArray(1, '\x03') + "EUR1" + '\0' + "20991231" + "http://s" + '\0' + '\x01' + eUtf8 +
                                   '\0' + "desc" + '\0' + "image/png" + '\0' + "LOGO")
            << frame23("COMR", QByteArray(1, '\x01') + "EUR1" + '\0' + "20991231" + "http://s" + '\0' + '\x01' +
                                   eUtf16 + utf16Texts({QStringLiteral("desc")}).mid(1) + "image/png" + '\0' + "LOGO");
        // Here the description runs to the end of the frame without a terminator. It gains one in
        // UTF-16, and no empty MIME type or logo is added.
        QTest::newRow("UTF-8 commercial frame without a logo")
            << frame24("COMR", QByteArray(1, '\x03') + "EUR1" + '\0' + "20991231" + "http://s" + '\0' + '\x01' + eUtf8 +
                                   '\0' + "desc")
            << frame23("COMR", QByteArray(1, '\x01') + "EUR1" + '\0' + "20991231" + "http://s" + '\0' + '\x01' +
                                   eUtf16 + utf16Texts({QStringLiteral("desc")}).mid(1));
        QTest::newRow("UTF-8 grouping of another tool")
            << frame24("GRP1", QByteArray(1, '\x03') + eUtf8) << frame23("GRP1", utf16Texts({e}));
        // 07 is no known encoding, so the text cannot be read or converted. Such a frame is
        // dropped, while the rest of the tag is still saved.
        QTest::newRow("no such encoding") << frame24("TCON", QByteArray("\x07"
                                                                        "Rock",
                                                                        5))
                                          << QByteArray();
        QTest::newRow("picture without its terminator")
            << frame24("APIC", QByteArray(1, '\x03') + "image/png") << QByteArray();
        // Flag 02 marks this one frame as unsynchronised. The zero behind FF goes, while the zero
        // after "o" is data and stays, so the body shrinks from five bytes to four and the header
        // size must follow.
        QTest::newRow("unsynchronised frame")
            << frame24("PRIV", QByteArray("o\0\xFF\0\xE0", 5), QByteArray("\0\x02", 2))
            << frame23("PRIV", QByteArray("o\0\xFF\xE0", 4));
        // Flag 01 announces four extra bytes with the data length. v2.3 has no such field, so the
        // bytes and the flag both go. Left in place, they would be read as part of the data.
        QTest::newRow("data-length indicator")
            << frame24("PRIV", synchsafe32(3) + "abc", QByteArray("\0\x01", 2)) << frame23("PRIV", "abc");
        // Compressed frames are opened; what cannot be opened stays compressed.
        const QByteArray comment = QByteArray(1, '\x03') + "eng" + '\0' + eUtf8;
        // 09 is compression 08 plus data length 01. The text inside needs a new encoding, so the
        // frame is opened, converted and written uncompressed with its flags cleared.
        QTest::newRow("compressed UTF-8 comment")
            << frame24("COMM", synchsafe32(quint32(comment.size())) + zlib(comment), QByteArray("\0\x09", 2))
            << frame23("COMM", QByteArray(1, '\x01') + "eng" + utf16Texts({QString(), e}).mid(1));
        // 4B is 40 grouping, 08 compression, 02 unsynchronisation and 01 data length. Only
        // grouping survives, as 20 in v2.3, and its group byte 07 stays at the front. The literal
        // is split after 07 because "abc" are hex digits and would be taken into the escape.
        QTest::newRow("compressed, unsynchronised and grouped")
            << frame24("PRIV", "\x07" + synchsafe32(3) + zlib("abc"), QByteArray("\0\x4B", 2))
            << frame23("PRIV",
                       "\x07"
                       "abc",
                       QByteArray("\0\x20", 2));
        // An opaque frame can move over without being opened. The full size changes from synchsafe
        // to plain, and the compression flag becomes 80, where v2.3 has it.
        QTest::newRow("compressed data that does not open")
            << frame24("PRIV", synchsafe32(3) + "xyz", QByteArray("\0\x09", 2))
            << frame23("PRIV", be32(3) + "xyz", QByteArray("\0\x80", 2));
        // One byte more than 16 MiB when opened, though a run of one letter compresses to very
        // little, so the test file stays small. A size like this is declared by the file itself,
        // and the frame is carried over compressed without being unpacked.
        const QByteArray large(16 * 1024 * 1024 + 1, 'z');
        QTest::newRow("compressed frame too large to open")
            << frame24("PRIV", synchsafe32(quint32(large.size())) + zlib(large), QByteArray("\0\x09", 2))
            << frame23("PRIV", be32(quint32(large.size())) + zlib(large), QByteArray("\0\x80", 2));
        // The same broken data as in the PRIV row, but a comment holds text whose encoding cannot
        // be seen. It could be one v2.3 does not know, so the frame is dropped.
        QTest::newRow("compressed texts that do not open")
            << frame24("COMM", synchsafe32(3) + "xyz", QByteArray("\0\x09", 2)) << QByteArray();
        // Flag 08 without 01 gives no full size. A compressed v2.3 frame has to state it, so this
        // one can neither be opened nor carried over.
        QTest::newRow("compressed without its full size")
            << frame24("PRIV", "xyz", QByteArray("\0\x08", 2)) << QByteArray();
        // The encryption flag moves from 04 to 40. The method byte 80 leads the data in both
        // versions, and the content is left untouched, since it cannot be read.
        QTest::newRow("encrypted") << frame24("PRIV", QByteArray("\x80xyz", 4), QByteArray("\0\x04", 2))
                                   << frame23("PRIV", QByteArray("\x80xyz", 4), QByteArray("\0\x40", 2));
        // v2.4 has the method byte before the length and v2.3 has it after, so the two change
        // places. The length 300 also turns from 00 00 02 2C into 00 00 01 2C, and the flags 08
        // and 04 become 80 and 40.
        QTest::newRow("compressed and encrypted")
            << frame24("PRIV", QByteArray("\x80", 1) + synchsafe32(300) + "xyz", QByteArray("\0\x0D", 2))
            << frame23("PRIV", be32(300) + QByteArray("\x80xyz", 4), QByteArray("\0\xC0", 2));
        // The three status bits sit one place higher in v2.3: 40, 20 and 10 become 80, 40 and 20,
        // so 70 turns into E0.
        QTest::newRow("status flags") << frame24("PRIV", "a", QByteArray("\x70\0", 2))
                                      << frame23("PRIV", "a", QByteArray("\xE0\0", 2));
        QTest::newRow("grouping") << frame24("PRIV",
                                             QByteArray("\x07"
                                                        "a",
                                                        2),
                                             QByteArray("\0\x40", 2))
                                  << frame23("PRIV",
                                             QByteArray("\x07"
                                                        "a",
                                                        2),
                                             QByteArray("\0\x20", 2));
        // The group byte comes first and the length after it. The length has to be cut out from
        // behind the group byte; it is 2 for the encoding byte and "R".
        QTest::newRow("grouping and data length")
            << frame24("TCON", QByteArray("\x07", 1) + synchsafe32(2) + latin1Text("R"), QByteArray("\0\x41", 2))
            << frame23("TCON", QByteArray("\x07", 1) + latin1Text("R"), QByteArray("\0\x20", 2));

        // Chapters and tables of contents: their embedded frames follow the
        // same rules (a title long enough for its synchsafe size to differ).
        const QString longTitle = e.repeated(30);
        // Thirty repeats make 150 UTF-8 bytes, 151 with the encoding byte, stored synchsafe as 01
        // 17. In UTF-16 the body has 185 bytes, stored plain as B9. The chapter around it grows as
        // well, so its own size must be computed after its content is converted.
        const QByteArray title24 = frame24("TIT2", QByteArray(1, '\x03') + longTitle.toUtf8());
        const QByteArray title23 = frame23("TIT2", utf16Texts({longTitle}));
        const QByteArray chapter = QByteArray("ch1\0", 4) + be32(0) + be32(500) + be32(0xFFFFFFFF) + be32(0xFFFFFFFF);
        // Id, flags 03, a count of 2, then as many ids with terminators. The embedded frames have
        // no mark of their own, so their start is found only by counting the ids.
        const QByteArray contents = QByteArray("toc\0\x03\x02", 6) + QByteArray("ch1\0ch2\0", 8);
        QTest::newRow("chapter title") << frame24("CHAP", chapter + title24) << frame23("CHAP", chapter + title23);
        QTest::newRow("table of contents title")
            << frame24("CTOC", contents + title24) << frame23("CTOC", contents + title23);
        // The chapter's title lies two levels down, and both enclosing sizes have to follow its
        // new length.
        QTest::newRow("chapter in a table of contents")
            << frame24("CTOC", contents + frame24("CHAP", chapter + title24))
            << frame23("CTOC", contents + frame23("CHAP", chapter + title23));
        // Descent into embedded frames has a limit: the inner table keeps its own fields and loses
        // the chapter inside it. The outer frame is still valid, and a deeply nested tag cannot
        // drive the conversion without end.
        QTest::newRow("chapters nested deeper go")
            << frame24("CTOC", contents + frame24("CTOC", contents + frame24("CHAP", chapter + title24)))
            << frame23("CTOC", contents + frame23("CTOC", contents));
        // One bad embedded frame costs only itself. The chapter and the title after it are kept.
        QTest::newRow("embedded frames that cannot be converted go")
            << frame24("CHAP",
                       chapter + frame24("TCON", QByteArray("\x07Rock", 5)) + frame24("TIT2", latin1Text("One")))
            << frame23("CHAP", chapter + frame23("TIT2", latin1Text("One")));
        // 7F 00 is a synchsafe size of 127 * 128 = 16256 with a single byte behind it. Inside a
        // chapter the readable frames are kept and the rest is cut, while the same fault among a
        // tag's own frames refuses the save.
        QTest::newRow("embedded frames up to the first that does not fit")
            << frame24("CHAP", chapter + frame24("TIT2", latin1Text("One")) + QByteArray("TALB\0\0\x7f\0\0\0x", 11))
            << frame23("CHAP", chapter + frame23("TIT2", latin1Text("One")));
        // Frames that v2.3 names otherwise take its names.
        const auto latin1 = [](const char *id, const QByteArray &text) { return frame23(id, latin1Text(text)); };
        // One v2.4 timestamp becomes separate v2.3 frames. TDAT holds the day before the month, so
        // 2004-05-06 gives 0605.
        QTest::newRow("recording date") << frame24("TDRC", latin1Text("2004-05-06"))
                                        << latin1("TYER", "2004") + latin1("TDAT", "0605");
        // TIME has room for hours and minutes, so the seconds are lost. The UTF-8 digits come out
        // in Latin-1, whatever encoding the timestamp used.
        QTest::newRow("recording time") << frame24("TDRC", QByteArray(1, '\x03') + "2004-05-06T07:08:09")
                                        << latin1("TYER", "2004") + latin1("TDAT", "0605") + latin1("TIME", "0708");
        // An hour without minutes is filled up to 0700, since TIME takes four digits.
        QTest::newRow("recording hour") << frame24("TDRC", latin1Text("2004-05-06T07"))
                                        << latin1("TYER", "2004") + latin1("TDAT", "0605") + latin1("TIME", "0700");
        // TDAT needs a day as well as a month. With the month alone nothing true can be written
        // there, so only the year is kept.
        QTest::newRow("recording year and month") << frame24("TDRC", latin1Text("2004-05")) << latin1("TYER", "2004");
        QTest::newRow("recording year in UTF-16")
            << frame24("TDRC", utf16Texts({QStringLiteral("1987")})) << latin1("TYER", "1987");
        QTest::newRow("first of several recording times") << frame24("TDRC", latin1Text(QByteArray("2001-02-03\0"
                                                                                                   "2002",
                                                                                                   15)))
                                                          << latin1("TYER", "2001") + latin1("TDAT", "0302");
        // A v2.4 tag's date is its recording time; v2.3 date frames beside it
        // are leftovers, which would make a date that never was.
        QTest::newRow("a stale year beside the recording time goes")
            << frame24("TYER", latin1Text("1999")) + frame24("TDRC", latin1Text("2004-05-06"))
            << latin1("TYER", "2004") + latin1("TDAT", "0605");
        // The same rule with the frames in the other order: the recording time wins by its id, and
        // its place in the tag does not matter.
        QTest::newRow("a stale year after the recording time goes")
            << frame24("TDRC", latin1Text("2011-02-03")) + frame24("TYER", latin1Text("1990"))
            << latin1("TYER", "2011") + latin1("TDAT", "0302");
        // A bare year replaces the full set of old date frames. Kept beside 2004, they would make
        // it 1 January 2004 at noon.
        QTest::newRow("a stale day and time beside a recording year go")
            << frame24("TDAT", latin1Text("0101")) + frame24("TDRC", latin1Text("2004")) +
                   frame24("TIME", latin1Text("1200"))
            << latin1("TYER", "2004");
        QTest::newRow("a stale original year goes")
            << frame24("TORY", latin1Text("1960")) + frame24("TDOR", latin1Text("1971")) << latin1("TORY", "1971");
        // The old date frames give way only to a timestamp that could be read. Here TYER may be
        // the one usable date, so both frames stay.
        QTest::newRow("a year beside a time that does not parse stays")
            << frame24("TYER", latin1Text("1999")) + frame24("TDRC", latin1Text("spring"))
            << latin1("TYER", "1999") + latin1("TDRC", "spring");
        QTest::newRow("recording time that does not parse stays")
            << frame24("TDRC", latin1Text("spring 2004")) << frame23("TDRC", latin1Text("spring 2004"));
        // The new frame takes over the status flags of the one it replaces, moved to their v2.3
        // place: 40 becomes 80.
        QTest::newRow("status flags go with the date") << frame24("TDRC", latin1Text("2004"), QByteArray("\x40\0", 2))
                                                       << frame23("TYER", latin1Text("2004"), QByteArray("\x80\0", 2));
        QTest::newRow("original release date") << frame24("TDOR", latin1Text("1971-11-08")) << latin1("TORY", "1971");
        // The last role has no name, so the list ends with an empty string. Joining gives "mix"
        // and one zero, and the row adds the final terminator. The empty name must survive, or the
        // musicians appended behind it would shift by one and pair up wrongly.
        const QStringList involved{QStringLiteral("producer"), QStringLiteral("J\u00f6rg"), QStringLiteral("mix"),
                                   QString()};
        const QStringList musicians{QStringLiteral("piano"), QStringLiteral("Ana")};
        // v2.3 has one list for both kinds of people, so the musicians join the involved people at
        // the first frame's place, and the second frame disappears. The genre between them keeps
        // its order.
        QTest::newRow("involved people and musicians")
            << frame24("TIPL", QByteArray(1, '\x03') + involved.join(QChar(0)).toUtf8() + '\0') +
                   frame24("TCON", latin1Text("Jazz")) + frame24("TMCL", latin1Text(QByteArray("piano\0Ana", 9)))
            << frame23("IPLS", utf16Texts(involved + musicians)) + frame23("TCON", latin1Text("Jazz"));
        QTest::newRow("musicians alone") << frame24("TMCL", latin1Text(QByteArray("piano\0Ana", 9)))
                                         << frame23("IPLS", utf16Texts(musicians));
        // An embedded frame can turn into two, so the chapter is rebuilt from the converted frames
        // and not patched in place.
        QTest::newRow("date in a chapter")
            << frame24("CHAP", chapter + frame24("TDRC", latin1Text("2004-05-06")))
            << frame23("CHAP", chapter + latin1("TYER", "2004") + latin1("TDAT", "0605"));
        // After the id only two of the sixteen bytes of times and offsets are left.
        QTest::newRow("chapter cut short") << frame24("CHAP", QByteArray("ch1\0\0\0", 6)) << QByteArray();
        // The count promises two ids, but the second ends without its terminator, so the end of
        // the list is not certain and the frame goes.
        QTest::newRow("contents cut short") << frame24("CTOC", QByteArray("toc\0\x03\x02"
                                                                          "ch1\0ch2",
                                                                          13))
                                            << QByteArray();
    }

    void v24Frames()
    {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, kept);
        // Follows the frame under test in every row. It has to come out unchanged right after the
        // converted frames, which shows that the walk resumed at the right byte even when the
        // frame was dropped.
        const QByteArray marker = frame24("TCOP", latin1Text("c"));
        const QString path = place(id3Tag(4, old + marker) + audio());
        ID3Writer::write(titleOnly(QStringLiteral("Ab")), path);
        const QByteArray expected =
            newTag(textFrame("TIT2", QStringLiteral("Ab")) + kept + frame23("TCOP", latin1Text("c"))) + audio();
        QCOMPARE(readFile(path).toHex(' '), expected.toHex(' '));
    }

    // Frames of a v2.2 tag come over under their v2.3 ids; a picture's
    // image format becomes a MIME type.
    void v22Frames_data()
    {
        QTest::addColumn<QByteArray>("old"); // the v2.2 frame area
        QTest::addColumn<quint8>("flags");
        QTest::addColumn<QByteArray>("kept");

        // Three-letter id, then the size in three bytes: the first byte of the four-byte number is
        // cut off. There are no flags, so the header has six bytes.
        const auto frame22 = [](const QByteArray &id, const QByteArray &body) {
            return id + be32(quint32(body.size())).mid(1) + body;
        };
        const auto latin1 = [](const char *id, const QByteArray &text) { return frame23(id, latin1Text(text)); };
        QTest::newRow("texts") << frame22("TP1", latin1Text("Artist")) + frame22("TAL", latin1Text("Album")) +
                                      frame22("TP2", latin1Text("Band")) + frame22("TYE", latin1Text("1999")) +
                                      frame22("TCO", latin1Text("(17)")) + frame22("TRK", latin1Text("3/9"))
                               << quint8(0)
                               << latin1("TPE1", "Artist") + latin1("TALB", "Album") + latin1("TPE2", "Band") +
                                      latin1("TYER", "1999") + latin1("TCON", "(17)") + latin1("TRCK", "3/9");
        // Mark, text and terminator without an encoding byte, so it can serve both as the
        // description and as the text of the comment. The COM body has the same layout as COMM and
        // is copied under the new id.
        const QByteArray utf16 = QByteArray("\xFF\xFE", 2) + utf16le(QStringLiteral("\u00e9")) + QByteArray(2, '\0');
        QTest::newRow("UTF-16 comment") << frame22("COM", QByteArray(1, '\x01') + "eng" + utf16 + utf16) << quint8(0)
                                        << frame23("COMM", QByteArray(1, '\x01') + "eng" + utf16 + utf16);
        // The fixed three-letter format becomes a terminated MIME type, JPG to image/jpeg and PNG
        // to image/png, so the body grows. The "-->" mark, which says that the data is an address,
        // stays as it is. Type, description and data are copied.
        QTest::newRow("pictures") << frame22("PIC", QByteArray("\0JPG\x03\0", 6) + "jpeg") +
                                         frame22("PIC", QByteArray("\0PNG\x04"
                                                                   "back\0",
                                                                   10) +
                                                            "png") +
                                         frame22("PIC", QByteArray("\0-->\x08\0", 6) + "http://p")
                                  << quint8(0)
                                  << frame23("APIC", QByteArray("\0image/jpeg\0\x03\0", 14) + "jpeg") +
                                         frame23("APIC", QByteArray("\0image/png\0\x04"
                                                                    "back\0",
                                                                    17) +
                                                             "png") +
                                         frame23("APIC", QByteArray("\0-->\0\x08\0", 7) + "http://p");
        QTest::newRow("picture cut short") << frame22("PIC", "\0JPG") << quint8(0) << QByteArray();
        // The body names another frame by its id. That id has to be translated as well, TT2 to
        // TIT2, or the link would point to a frame that v2.3 does not have.
        QTest::newRow("linked frame") << frame22("LNK", "TT2http://l") << quint8(0) << frame23("LINK", "TIT2http://l");
        QTest::newRow("other tools' frames")
            << frame22("TCP", latin1Text("1")) + frame22("TSP", latin1Text("Band, The")) << quint8(0)
            << latin1("TCMP", "1") + latin1("TSOP", "Band, The");
        // Frames without a v2.3 id are dropped, but their sizes are still used to reach the next
        // one, so TT1 is found and kept.
        QTest::newRow("no counterpart") << frame22("CRM", "owner\0x") + frame22("XYZ", "x") +
                                               frame22("TT1", latin1Text("kept"))
                                        << quint8(0) << latin1("TIT1", "kept");
        QTest::newRow("no such encoding") << frame22("TAL", "\x05x") << quint8(0) << QByteArray();
        // In v2.2 the frame size counts the bytes after unsynchronisation is undone. The body is
        // stored as five bytes and means four, so the low size byte, at index 5 of the frame, is
        // set to 4 by hand.
        QTest::newRow("unsynchronised tag") << frame22("UFI", QByteArray("o\0\xFF\0\xE0", 5)).replace(5, 1, "\x04")
                                            << quint8(0x80) << frame23("UFID", QByteArray("o\0\xFF\xE0", 4));
        // The flag's scheme was never defined: the frames are read as they
        // stand, as readers show them.
        QTest::newRow("tag flagged compressed")
            << frame22("TAL", latin1Text("x")) << quint8(0x40) << latin1("TALB", "x");
        // The test slot puts its TT2 frame behind these zeros, so something other than padding
        // follows them. The walk ends at the first zero bytes and the save still goes through.
        QTest::newRow("padding ends the frames")
            << frame22("TAL", latin1Text("x")) + QByteArray(20, '\0') << quint8(0) << latin1("TALB", "x");
    }

    // The TT2 frame added to every row is the old title. It is replaced by the new one and so
    // never appears in the expected tag, whatever the row holds.
    void v22Frames()
    {
        QFETCH(QByteArray, old);
        QFETCH(quint8, flags);
        QFETCH(QByteArray, kept);
        const QString path = place(id3Tag(2, old + QByteArray("TT2\0\0\x04\0Old", 10), flags) + audio());
        ID3Writer::write(titleOnly(QStringLiteral("Ab")), path);
        const QByteArray expected = newTag(textFrame("TIT2", QStringLiteral("Ab")) + kept) + audio();
        QCOMPARE(readFile(path).toHex(' '), expected.toHex(' '));
        QVERIFY(parseWrittenID3(expected));
    }

    // The values of an ID3v1 tag that no ID3v2 tag hides come over to the
    // new tag, except those written, which the ID3v1 tag gets too.
    void id3v1Values_data()
    {
        QTest::addColumn<QByteArray>("before"); // what stands before the audio
        QTest::addColumn<QByteArray>("v1");
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QByteArray>("frames"); // of the new tag
        QTest::addColumn<QByteArray>("v1After");

        // Track 5 stands beside a short comment, and genre 0x11 is 17. The artist ends in spaces
        // and the album has a Latin-1 byte beyond ASCII, so trimming and encoding both show in the
        // new frames.
        const QByteArray v11 = id3v1Tag("Old title", "Artist  ", "Alb\xE9m", "1987", "Note", 5, 0x11);
        // The comment fills all 30 bytes, so no room is left for a track number. Genre FF stands
        // for none.
        const QByteArray v10 = id3v1Tag("T", "A", "", "", QByteArray(30, 'c'), std::nullopt, 0xFF);
        const auto latin1 = [](const char *id, const QByteArray &text) { return frame23(id, latin1Text(text)); };
        const QByteArray comment = frame23("COMM", QByteArray("\0eng\0Note", 9));
        // The written title comes first, then the copied values as Latin-1 frames in the order
        // artist, album, year, comment, track, genre. The spaces after "Artist" are trimmed in the
        // new frame but stay in the ID3v1 tag, where just the title changes.
        QTest::newRow("v1.1, title written")
            << QByteArray() << v11 << titleOnly(QStringLiteral("New"))
            << textFrame("TIT2", QStringLiteral("New")) + latin1("TPE1", "Artist") + latin1("TALB", "Alb\xE9m") +
                   latin1("TYER", "1987") + comment + latin1("TRCK", "5") + latin1("TCON", "(17)")
            << id3v1Tag("New", "Artist  ", "Alb\xE9m", "1987", "Note", 5, 0x11);
        // Written fields are not copied from the old tag as well, or the new tag would hold two
        // artists. The written frames keep their fixed order, and the copied title follows behind
        // them.
        ID3TagFields yearAndArtist;
        yearAndArtist.year = 2001;
        yearAndArtist.artist = QStringLiteral("B");
        QTest::newRow("v1.1, year and artist written")
            << QByteArray() << v11 << yearAndArtist
            << textFrame("TPE1", QStringLiteral("B")) + textFrame("TYER", QStringLiteral("2001")) +
                   latin1("TIT2", "Old title") + latin1("TALB", "Alb\xE9m") + comment + latin1("TRCK", "5") +
                   latin1("TCON", "(17)")
            << id3v1Tag("Old title", "B", "Alb\xE9m", "2001", "Note", 5, 0x11);
        const QByteArray v10After = id3v1Tag("New", "A", "", "", QByteArray(30, 'c'), std::nullopt, 0xFF);
        // Empty album and year fields give no frames, and neither do the absent track and genre.
        // The comment is taken at its full 30 bytes.
        QTest::newRow("v1.0, no genre") << QByteArray() << v10 << titleOnly(QStringLiteral("New"))
                                        << textFrame("TIT2", QStringLiteral("New")) + latin1("TPE1", "A") +
                                               frame23("COMM", QByteArray("\0eng\0", 5) + QByteArray(30, 'c'))
                                        << v10After;
        // Sixteen zeros are padding, so this tag has no frames. Readers fall back to ID3v1 for
        // such a file, and its values would vanish from view once the new tag has a frame.
        QTest::newRow("an empty v2 tag hides nothing")
            << id3Tag(3, QByteArray(16, '\0')) << v10 << titleOnly(QStringLiteral("New"))
            << textFrame("TIT2", QStringLiteral("New")) + latin1("TPE1", "A") +
                   frame23("COMM", QByteArray("\0eng\0", 5) + QByteArray(30, 'c'))
            << v10After;
        // One frame is enough to hide the old values. The ID3v1 artist is not copied, although the
        // v2 tag has none, because readers did not show it before the save.
        QTest::newRow("a v2 tag with frames hides v1")
            << id3Tag(3, latin1("TCON", "Jazz")) << v11 << titleOnly(QStringLiteral("New"))
            << textFrame("TIT2", QStringLiteral("New")) + latin1("TCON", "Jazz")
            << id3v1Tag("New", "Artist  ", "Alb\xE9m", "1987", "Note", 5, 0x11);
    }

    void id3v1Values()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, v1);
        QFETCH(ID3TagFields, fields);
        QFETCH(QByteArray, frames);
        QFETCH(QByteArray, v1After);
        // Longer than a first read, so the tail is read apart from the head.
        const QByteArray longAudio = audio().repeated(1000);
        const QString path = place(before + longAudio + v1);
        ID3Writer::write(fields, path);
        QCOMPARE(readFile(path).toHex(' '), (newTag(frames) + longAudio + v1After).toHex(' '));
        // rewrite works on bytes in memory and assemble joins its result with the audio. The
        // outcome must match the file that write produced, so both ways of saving are held to the
        // same bytes.
        QCOMPARE(TagFile::assemble(before + longAudio + v1, ID3Writer::rewrite(before + longAudio + v1, fields)),
                 newTag(frames) + longAudio + v1After);
    }

    // The tags at the end of an MP3 (ID3v1, APE, Lyrics3v2 between them) get
    // the written fields too; every other byte of them stays.
    void trailingTags_data()
    {
        QTest::addColumn<QByteArray>("trailer"); // after the audio
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray v1 = id3v1Tag("Old", "Old artist", "Old album", "1990", "Comment", 7, 0x11);
        // Everything but the title is fixed, so a row using this also proves that the other fields
        // were not touched.
        const auto v1With = [](const QByteArray &title) {
            return id3v1Tag(title, "Old artist", "Old album", "1990", "Comment", 7, 0x11);
        };
        QTest::newRow("v1: title; comment, track and genre stay")
            << v1 << titleOnly(QStringLiteral("New")) << v1With("New");
        // A letter that Latin-1 lacks loses its accent when its base letter fits, so U+0159
        // becomes "r". U+00E1 is in Latin-1 and stays one byte. The star and the two characters at
        // the end have no such form and become one question mark each.
        QTest::newRow("v1: beyond Latin-1")
            << v1 << titleOnly(QStringLiteral("Dvo\u0159\u00e1k \u2605 \u6771\u4eac")) << v1With("Dvor\xE1k ? ??");
        // x with a combining accent has no composed form, so it is written as "x" and takes one
        // place. 29 + 1 fill the 30 bytes, and the "y" behind them is cut.
        QTest::newRow("v1: a letter and its accent stay one")
            << v1 << titleOnly(QString(29, QLatin1Char('a')) + QStringLiteral("x\u0301y"))
            << v1With(QByteArray(29, 'a') + 'x');
        // U+2122 breaks down into the two letters "TM", but only one place is left after 29. Both
        // are left out, since a lone "T" would be a wrong text.
        QTest::newRow("v1: a character is not cut")
            << v1 << titleOnly(QString(29, QLatin1Char('a')) + QStringLiteral("\u2122")) << v1With(QByteArray(29, 'a'));
        // Combining accents are joined with their letters first, so each pair becomes the single
        // byte E9 and not a bare "e".
        QTest::newRow("v1: composed where it can be")
            << v1 << titleOnly(QStringLiteral("e\u0301te\u0301")) << v1With("\xE9t\xE9");
        QTest::newRow("v1: cut at 30") << v1 << titleOnly(QString(40, QLatin1Char('b'))) << v1With(QByteArray(30, 'b'));
        QTest::newRow("v1: a cleared title blanks it") << v1 << titleOnly(QString()) << v1With("");
        // The old field is padded with spaces and not zeros, but reads as the same title. An equal
        // value is not written again, so its bytes stay.
        QTest::newRow("v1: the same text keeps its bytes")
            << id3v1Tag("Same      ", "A", "B", "1990", "", 7, 0x11) << titleOnly(QStringLiteral("Same"))
            << id3v1Tag("Same      ", "A", "B", "1990", "", 7, 0x11);
        // The album artist has no field in ID3v1 and is left out without an error. The year always
        // takes four characters, so 987 becomes "0987".
        ID3TagFields others;
        others.artist = QStringLiteral("\u00c4rtist");
        others.album = QStringLiteral("Album");
        others.albumArtist = QStringLiteral("Not in v1");
        others.year = 987;
        QTest::newRow("v1: artist, album, year")
            << v1 << others << id3v1Tag("Old", "\xC4rtist", "Album", "0987", "Comment", 7, 0x11);
        // Cutting 12345 to four digits would state another year, so the field is emptied instead.
        ID3TagFields farYear;
        farYear.year = 12345;
        QTest::newRow("v1: a year beyond four digits blanks it")
            << v1 << farYear << id3v1Tag("Old", "Old artist", "Old album", "", "Comment", 7, 0x11);

        // A binary item: a file name, a zero, then the picture data. The last argument is the
        // item's flag word, where 2 marks binary content.
        const QByteArray cover = apeItem("Cover Art (Front)", QByteArray("front.jpg\0JPEG", 14), 2);
        const QByteArray genre = apeItem("Genre", "Jazz");
        const QByteArray ape = apeTag({apeItem("Title", "Old"), apeItem("Artist", "Old artist"), genre, cover}, true);
        ID3TagFields titleAndArtist;
        titleAndArtist.title = QStringLiteral("New");
        titleAndArtist.artist = QStringLiteral("\u00c4 \u2605");
        // APE values are UTF-8, so the star survives here. The artist shrinks from ten bytes to
        // six, so the item's length and the tag size in header and footer must both be updated.
        const QByteArray apeAfter =
            apeTag({apeItem("Title", "New"), apeItem("Artist", "\xC3\x84 \xE2\x98\x85"), genre, cover}, true);
        // The same artist within the limits of Latin-1: C4 for the letter and a question mark for
        // the star. Each tag gets the value in the best form it can hold.
        const QByteArray v1After = id3v1Tag("New", "\xC4 ?", "Old album", "1990", "Comment", 7, 0x11);
        QTest::newRow("APE and v1") << ape + v1 << titleAndArtist << apeAfter + v1After;
        QTest::newRow("APE alone") << ape << titleAndArtist << apeAfter;
        const QByteArray lyrics = lyrics3v2("Some lyrics");
        const QByteArray apeAfterTitle =
            apeTag({apeItem("Title", "New"), apeItem("Artist", "Old artist"), genre, cover}, true);
        // The tags are found from the end of the file backwards. The lyrics block has to be
        // stepped over to reach the APE tag, and its bytes stay even though both neighbours
        // change.
        QTest::newRow("APE, Lyrics3v2, v1") << ape + lyrics + v1 << titleAndArtist << apeAfter + lyrics + v1After;
        QTest::newRow("Lyrics3v2, APE, v1") << lyrics + ape + v1 << titleAndArtist << lyrics + apeAfter + v1After;
        // Version 1000 has a footer and no header. The rewritten tag keeps that form and its
        // version.
        QTest::newRow("APEv1 without a header")
            << apeTag({apeItem("Title", "Old"), genre}, false, 1000) << titleOnly(QStringLiteral("New"))
            << apeTag({apeItem("Title", "New"), genre}, false, 1000);
        // An item marked read-only gets the new value all the same and keeps the mark. The flags
        // of the tag as a whole stay too.
        QTest::newRow("APE flags and read-only items keep their flags")
            << apeTag({apeItem("Title", "Old", 1), genre}, true, 2000, 1) << titleOnly(QStringLiteral("New"))
            << apeTag({apeItem("Title", "New", 1), genre}, true, 2000, 1);
        // Keys are matched without regard to case and keep their old spelling. The first match
        // takes the value and the second, "artist", is removed. An empty value deletes the item,
        // unlike in the ID3v2 tag, where an empty frame is written. A key that was not there is
        // added at the end.
        ID3TagFields mixed;
        mixed.title = QString();
        mixed.artist = QStringLiteral("Z");
        mixed.albumArtist = QStringLiteral("AA");
        QTest::newRow("APE: keys in any case, empty removes, missing added")
            << apeTag({apeItem("TITLE", "Old"), apeItem("ARTIST", "X"), apeItem("artist", "dup"), genre}, true) << mixed
            << apeTag({apeItem("ARTIST", "Z"), genre, apeItem("Album Artist", "AA")}, true);
        // The file name in front of the picture data is rebuilt from the MIME type, image/png
        // giving "cover.png", so the old name "front.jpg" does not stay with PNG data.
        ID3TagFields newCover;
        newCover.artworkData = png;
        newCover.artworkMimeType = QStringLiteral("image/png");
        QTest::newRow("APE: the front cover replaced")
            << apeTag({apeItem("Title", "T"), cover}, true) << newCover
            << apeTag({apeItem("Title", "T"), apeItem("Cover Art (Front)", QByteArray("cover.png\0", 10) + png, 2)},
                      true);
        // A picture is replaced in an APE tag but never introduced there, so this tag stays
        // unchanged. The new cover goes to the ID3v2 tag alone.
        QTest::newRow("APE: no cover added")
            << apeTag({apeItem("Title", "T")}, true) << newCover << apeTag({apeItem("Title", "T")}, true);
        // The 40000 bytes push the start of the APE tag far ahead of its footer, so the end of the
        // file read first does not hold the whole tag and more has to be read.
        const QByteArray large = apeItem("Cover Art (Back)", QByteArray(40000, '\x42'), 2);
        QTest::newRow("APE larger than a first read")
            << apeTag({apeItem("Title", "Old"), large}, true) + v1 << titleOnly(QStringLiteral("New"))
            << apeTag({apeItem("Title", "New"), large}, true) + v1With("New");
        // The item count stands 16 bytes before the end of the 32-byte footer. It now claims five
        // items where one exists, so the APE tag is left alone, while the ID3v1 tag behind it is
        // still updated.
        QByteArray miscounted = apeTag({apeItem("Title", "Old")}, false);
        miscounted[miscounted.size() - 16] = '\x05';
        QTest::newRow("APE that does not parse stays")
            << miscounted + v1 << titleOnly(QStringLiteral("New")) << miscounted + v1With("New");
        // The title equals the old one in each of the tags, so not one byte of the trailer may
        // change.
        QTest::newRow("nothing changed, nothing rewritten")
            << ape + lyrics + v1 << titleOnly(QStringLiteral("Old")) << ape + lyrics + v1;

        // Tags whose bytes look like another's: "TAG" 128 bytes before the end
        // of an APE tag or a Lyrics3v2 block is no ID3v1 tag, "APETAGEX" in
        // an ID3v1 tag no APE footer.
        const QByteArray baitItem = apeItem("Comment", QByteArray(24, 'c') + "TAG" + QByteArray(93, 'c'));
        const QByteArray apeBait = apeTag({apeItem("Title", "Old"), genre, baitItem}, true);
        const QByteArray apeBaitAfter = apeTag({apeItem("Title", "New"), genre, baitItem}, true);
        // Checks the counting above, so that a change to the builder cannot turn the bait harmless
        // without anyone noticing.
        QVERIFY(apeBait.sliced(apeBait.size() - 128).startsWith("TAG"));
        QTest::newRow("APE alone, \"TAG\" 128 bytes before its end")
            << apeBait << titleOnly(QStringLiteral("New")) << apeBaitAfter;
        QTest::newRow("Lyrics3v2, then that APE")
            << lyrics + apeBait << titleOnly(QStringLiteral("New")) << lyrics + apeBaitAfter;
        QTest::newRow("that APE, then ID3v1")
            << apeBait + v1 << titleOnly(QStringLiteral("New")) << apeBaitAfter + v1With("New");
        // Here 3 + 110 bytes are followed by the block's 15 closing bytes, six size digits and a
        // nine-letter mark, which again makes 128.
        const QByteArray lyricsBait = lyrics3v2(QByteArray(20, 'l') + "TAG" + QByteArray(110, 'l'));
        QVERIFY(lyricsBait.sliced(lyricsBait.size() - 128).startsWith("TAG"));
        QTest::newRow("Lyrics3v2 alone, \"TAG\" 128 bytes before its end")
            << ape + lyricsBait << titleOnly(QStringLiteral("New")) << apeAfterTitle + lyricsBait;
        // The year's last byte and the first seven of the comment spell the APE mark. They start
        // at offset 96 of 128, exactly 32 bytes before the end, where a lone APE tag would have
        // its footer.
        const QByteArray v1Bait = id3v1Tag("Old", "Old artist", "Old album", "199A",
                                           QByteArray("PETAGEX\xD0\x07\0\0\x40\0\0\0\0\0\0\0", 19), 7, 0x11);
        QVERIFY(v1Bait.sliced(v1Bait.size() - 32).startsWith("APETAGEX"));
        // Before an ID3v1 tag, a Lyrics3v2 block is taken as one by its marks
        // alone, as readers do: the APE tag before it is still found.
        QByteArray sloppy = lyrics3v2("Some lyrics");
        // Offset 11 is right behind the opening "LYRICSBEGIN", so this spoils the id of the first
        // field and leaves the marks and the length of the block as they were.
        sloppy.replace(11, 3, "lyr");
        QTest::newRow("a Lyrics3v2 block whose fields do not parse, then ID3v1")
            << ape + sloppy + v1 << titleAndArtist << apeAfter + sloppy + v1After;
        QTest::newRow("ID3v1 holding an APE footer")
            << ape + v1Bait << titleOnly(QStringLiteral("New"))
            << apeAfterTitle + id3v1Tag("New", "Old artist", "Old album", "199A",
                                        QByteArray("PETAGEX\xD0\x07\0\0\x40\0\0\0\0\0\0\0", 19), 7, 0x11);
        QTest::newRow("no trailing tags") << QByteArray() << titleOnly(QStringLiteral("New")) << QByteArray();
    }

    // The old ID3v2 tag holds a genre in every row, so values of an ID3v1 trailer are not copied
    // into the new tag. The front stays simple, and the comparison covers everything from the new
    // tag's end onwards.
    void trailingTags()
    {
        QFETCH(QByteArray, trailer);
        QFETCH(ID3TagFields, fields);
        QFETCH(QByteArray, expected);
        const QByteArray longAudio = audio().repeated(1000);
        const QByteArray old = id3Tag(3, frame23("TCON", latin1Text("Jazz"))) + longAudio + trailer;
        const QString path = place(old);
        ID3Writer::write(fields, path);
        const QByteArray after = readFile(path);
        const std::optional<ID3Tag> tag = parseWrittenID3(after);
        QVERIFY(tag);
        QCOMPARE(after.mid(tag->end).toHex(' '), (longAudio + expected).toHex(' '));
        // The in-memory result must equal the saved file here as well. The check after it uses
        // audioEnd: -1 says that audio and trailer are copied in one piece, which has to be the
        // case exactly for the rows whose trailer stays the same.
        QCOMPARE(TagFile::assemble(old, ID3Writer::rewrite(old, fields)), after);
        // An unchanged trailer is copied with the audio, not rebuilt.
        QCOMPARE(ID3Writer::rewrite(old, fields).audioEnd == -1, expected == trailer);
    }

    // An APE tag at the start of the file (rare) gets the values too, and stays
    // in front of the audio, behind the new tag.
    void apeTagAtStart_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("ape");
        QTest::addColumn<QByteArray>("apeAfter");
        const QByteArray genre = apeItem("Genre", "Jazz");
        const QByteArray ape = apeTag({apeItem("Title", "Old"), genre}, true);
        const QByteArray apeAfter = apeTag({apeItem("Title", "New"), genre}, true);
        QTest::newRow("at the start") << QByteArray() << ape << apeAfter;
        QTest::newRow("after an ID3v2 tag") << id3Tag(3, frame23("TCON", latin1Text("Jazz"))) << ape << apeAfter;
        // The flag word 0x40000000 says that this tag has no footer. Such a tag is not rewritten,
        // and it must not be lost or taken for a part of the old ID3v2 tag either.
        const QByteArray footless = apeTag({apeItem("Title", "Old")}, true, 2000, 0x40000000u);
        QTest::newRow("without a footer it stays") << QByteArray() << footless << footless;
    }

    // Tries the APE tag with and without an ID3v2 tag in front. In both cases the new tag must
    // come first, since readers look for it at the very start of the file.
    void apeTagAtStart()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, ape);
        QFETCH(QByteArray, apeAfter);
        const QByteArray old = before + ape + audio();
        const QString path = place(old);
        ID3Writer::write(titleOnly(QStringLiteral("New")), path);
        const QByteArray after = readFile(path);
        const std::optional<ID3Tag> tag = parseWrittenID3(after);
        QVERIFY(tag);
        QCOMPARE(after.mid(tag->end).toHex(' '), (apeAfter + audio()).toHex(' '));
    }

    // A new cover takes the place of the front cover; back covers and other
    // pictures stay as they were.
    void pictures_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("old");      // frames of the old tag
        QTest::addColumn<QByteArray>("expected"); // frames of the new one

        // Latin-1 encoding, MIME type, type byte, empty description, data. The type decides what
        // happens to a picture: 3 is the front cover, 4 the back cover, 8 the artist and 0 any
        // other.
        auto picture = [](char type, const QByteArray &data) {
            return QByteArray("\0image/jpeg\0", 12) + type + '\0' + data;
        };
        const QByteArray back = frame23("APIC", picture(4, "back"));
        const QByteArray front = frame23("APIC", picture(3, "front"));
        const QByteArray artist = frame23("APIC", picture(8, "artist"));
        const QByteArray other = frame23("APIC", picture(0, "other"));
        const QByteArray added = frame23("APIC", QByteArray("\0image/png\0\x03\0", 13) + png);
        // The new picture takes the old one's place, between the back cover and the artist photo,
        // and does not move to the front like other written frames.
        QTest::newRow("front cover among others") << 3 << back + front + artist << back + added + artist;
        // Only one front cover is replaced. The second stays, as the save cannot know that it is a
        // duplicate.
        QTest::newRow("the first of two front covers")
            << 3 << front + frame23("APIC", picture(3, "front 2")) << added + frame23("APIC", picture(3, "front 2"));
        // Without a front cover to replace, the new one goes before the others, where readers that
        // show the first picture will find it.
        QTest::newRow("no front cover: every other picture stays")
            << 3 << back + artist + other << added + back + artist + other;
        QTest::newRow("a lone artist photo stays") << 3 << artist << added + artist;
        QTest::newRow("only a back cover") << 3 << back << added + back;
        QTest::newRow("no picture") << 3 << QByteArray() << added;
        // The type byte is inside the compressed data and cannot be read from the frame. It is not
        // taken for a front cover, so nothing is lost if it was another picture.
        const QByteArray compressed = frame23("APIC", be32(100) + "zipped", QByteArray("\0\x80", 2));
        QTest::newRow("type hidden by compression") << 3 << compressed << added + compressed;
        // The body ends with the MIME type's terminator, so reading the type would run past it.
        const QByteArray cut = frame23("APIC", QByteArray("\0image/jpeg\0", 12));
        QTest::newRow("type cut off") << 3 << cut << added + cut;
        // The frames become v2.3 frames first, and the replacement works on the result, so both
        // versions follow one rule.
        QTest::newRow("from a v2.4 tag") << 4 << frame24("APIC", picture(4, "back")) + frame24("APIC", picture(3, "f"))
                                         << back + added;
    }

    void pictures()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, expected);
        ID3TagFields fields;
        fields.artworkData = png;
        fields.artworkMimeType = QStringLiteral("image/png");
        const QString path = place(id3Tag(version, old) + audio());
        ID3Writer::write(fields, path);
        QCOMPARE(readFile(path).toHex(' '), (newTag(expected) + audio()).toHex(' '));
    }

    // In v2.4 the frame size counts the stored bytes, three here, although the data is two bytes
    // once undone. In the v2.3 and v2.2 rows above the size already counts the undone data, so the
    // version decides when the sizes are read.
    void v24UnsynchronisedTag()
    {
        // The whole v2.4 tag unsynchronised: every frame is undone.
        const QString path = place(id3Tag(4, frame24("PRIV", QByteArray("\xFF\0\xE0", 3)), 0x80) + audio());
        ID3Writer::write(titleOnly(QStringLiteral("Ab")), path);
        QCOMPARE(readFile(path).toHex(' '),
                 (newTag(textFrame("TIT2", QStringLiteral("Ab")) + frame23("PRIV", "\xFF\xE0")) + audio()).toHex(' '));
    }

    void failuresLeaveTheFile_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<ID3TagFields>("fields");
        QTest::addColumn<QString>("message"); // empty: notAnMP3

        // 10 00 is 16 * 128 = 2048 bytes, but the file has only 14 + 404. The audio's start is
        // unknown, so any guess could cut into it.
        QTest::newRow("declared size past the end")
            << QByteArray("ID3\x03\0\0\0\0\x10\0TIT2", 14) + audio() << "mp3" << titleOnly(QStringLiteral("Ab"))
            << "Invalid ID3 tag: its size runs past the end of the file";
        QTest::newRow("declared size past the end, v2.2")
            << QByteArray("ID3\x02\0\0\x7f\x7f\x7f\x7f", 10) << "mp3" << titleOnly(QStringLiteral("Ab"))
            << "Invalid ID3 tag: its size runs past the end of the file";
        // The tag's size field holds at most 268435455, which is one less than 2 to the power of
        // 28. The picture alone is already past that, before a single header is added.
        ID3TagFields huge = titleOnly(QStringLiteral("Ab"));
        huge.artworkData = QByteArray(qsizetype(1) << 28, 'x');
        huge.artworkMimeType = QStringLiteral("image/jpeg");
        QTest::newRow("tag too large for its size field") << audio() << "mp3" << huge << "The ID3 tag is too large";
        QTest::newRow("flac extension") << audio() << "flac" << titleOnly(QStringLiteral("Ab")) << QString();
        QTest::newRow("no extension") << audio() << "" << titleOnly(QStringLiteral("Ab")) << QString();
    }

    void failuresLeaveTheFile()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, extension);
        QFETCH(ID3TagFields, fields);
        QFETCH(QString, message);
        // place leaves "f12." for an empty extension, and removing the dot gives a name without
        // one. The file was written under the dotted name, so the next line writes the input again
        // at the final path.
        const QString path = place(input, extension).remove(QRegularExpression(QStringLiteral("\\.$")));
        QVERIFY(writeFile(path, input));
        // The exception is caught by hand and not with the throwing macro, because its kind and
        // message are compared as well. An empty message in the row stands for the error that the
        // file is no MP3.
        try {
            ID3Writer::write(fields, path);
            QFAIL("the write succeeded");
        } catch (const ID3WriterError &error) {
            QCOMPARE(error.isNotAnMP3(), message.isEmpty());
            QCOMPARE(error.message(), message);
        }
        QCOMPARE(readFile(path), input);
        // A save that fails midway must also remove its temporary file, not just spare the
        // original.
        QCOMPARE(leftoverTemporaries(m_dir.path()), QStringList());
    }

    // Real MP3 files from ffmpeg, read back by TagLib and ffprobe, audio untouched.
    void realFiles_data()
    {
        QTest::addColumn<int>("id3Version");
        QTest::addColumn<bool>("withCover");
        QTest::newRow("v2.3 with cover") << 3 << true;
        QTest::newRow("v2.3 without cover") << 3 << false;
        QTest::newRow("v2.4 with cover") << 4 << true;
        QTest::newRow("v2.4 without cover") << 4 << false;
    }

    void realFiles()
    {
        QFETCH(int, id3Version);
        QFETCH(bool, withCover);
        // The genre is UTF-8 in a v2.4 tag.
        Fixtures::AudioRecipe recipe =
            taggedRecipe(QStringLiteral("mp3"), QStringLiteral("\u00c9lectro \u2605"), withCover);
        // Decides which version ffmpeg writes, so the same recipe covers both the plain rewrite
        // and the conversion from v2.4.
        recipe.id3Version = id3Version;
        const QString path = m_dir.filePath(QStringLiteral("real%1.mp3").arg(++m_count));
        QString why;
        QVERIFY2(Fixtures::copyAudio(recipe, path, &why), qPrintable(why));
        const QByteArray before = readFile(path);
        // Decoding must give something before the save. If it failed both times, two empty results
        // would compare equal and prove nothing.
        const QByteArray pcmBefore = Fixtures::decodeWithFfmpeg(path, 2);
        QVERIFY(!pcmBefore.isEmpty());

        const QByteArray cover = Fixtures::jpegCover(48, 40);
        // Goes through the general entry point with a whole track, not through the ID3 writer
        // directly, so choosing the writer by format is covered too.
        Track track(Track::Fields{.url = QUrl::fromLocalFile(path),
                                  .title = QStringLiteral("Nouveau titre \u00e9\U0001F3B5"),
                                  .artist = QStringLiteral("Art\u00efste"),
                                  .album = QStringLiteral("Alb"),
                                  .albumArtist = QStringLiteral("Album Artist"),
                                  .year = 1987,
                                  .format = QStringLiteral("mp3"),
                                  .artworkData = cover});
        TagWriting::writeMetadata(track);

        const QByteArray after = readFile(path);
        QVERIFY(parseWrittenID3(after));
        // Two checks of the same promise: the audio bytes are identical, and the decoder gives the
        // same samples, which would fail if leftover tag bytes disturbed it.
        QCOMPARE(sha256(mp3AudioPart(after)), sha256(mp3AudioPart(before)));
        QCOMPARE(Fixtures::decodeWithFfmpeg(path, 2), pcmBefore);

        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid() && file.ID3v2Tag());
        TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
        // Even a v2.4 file comes out as v2.3. The genre and the track number below were not given
        // to the save, so they show that kept frames survived the conversion.
        QCOMPARE(int(tag->header()->majorVersion()), 3);
        QCOMPARE(QString::fromStdWString(tag->title().toWString()), track.title);
        QCOMPARE(QString::fromStdWString(tag->artist().toWString()), track.artist);
        QCOMPARE(QString::fromStdWString(tag->album().toWString()), track.album);
        QCOMPARE(QString::fromStdWString(tag->genre().toWString()), *recipe.genre);
        QCOMPARE(tag->year(), 1987u);
        QCOMPARE(tag->track(), 3u);
        QCOMPARE(tag->frameListMap()["TPE2"].front()->toString().to8Bit(true), std::string("Album Artist"));
        // The new front cover, before the fixture's picture (ffmpeg types it
        // "other"), which stays.
        const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
        // The added picture makes two when the fixture had one, since a picture of type "other" is
        // not replaced.
        QCOMPARE(int(pictures.size()), withCover ? 2 : 1);
        if (withCover) {
            auto *kept = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(pictures.back());
            QVERIFY(kept);
            QCOMPARE(kept->type(), TagLib::ID3v2::AttachedPictureFrame::Other);
            QCOMPARE(QByteArray(kept->picture().data(), int(kept->picture().size())), recipe.cover);
        }
        // TagLib hands out frames by their base class. The cast gives null for a frame it could
        // not read as a picture, so it is checked before use.
        auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(pictures.front());
        QVERIFY(picture);
        QCOMPARE(QByteArray(picture->picture().data(), int(picture->picture().size())), cover);
        QCOMPARE(picture->mimeType().to8Bit(), std::string("image/jpeg"));
        QCOMPARE(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);

        QCOMPARE(
            missingProbedTags(path, {QStringLiteral("TITLE=") + track.title, QStringLiteral("ARTIST=") + track.artist,
                                     QStringLiteral("ALBUM=Alb"), QStringLiteral("ALBUM_ARTIST=Album Artist"),
                                     QStringLiteral("DATE=1987"), QStringLiteral("GENRE=") + *recipe.genre}),
            QStringList());
    }

    // A real MP3 with an APE and an ID3v1 tag beside its ID3v2 tag (made by
    // mutagen): after a save of title, album and year, mutagen, exiftool,
    // TagLib and ffprobe find the new values in every tag, the other values
    // in place and the audio unchanged.
    void olderTagsReadBack()
    {
        const QString path = m_dir.filePath(QStringLiteral("older%1.mp3").arg(++m_count));
        QString why;
        QVERIFY2(Fixtures::copyAudio(taggedRecipe(QStringLiteral("mp3"), QStringLiteral("Jazz"), false), path, &why),
                 qPrintable(why));
        // The artist differs between the APE tag and the ID3 tags on purpose: a save that copied
        // values from one to another would show. In the second half, v1=2 makes mutagen create the
        // ID3v1 tag.
        const QStringList made = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
ape = APEv2()
for key, value in [('Title', 'Old title'), ('Artist', 'APE artist'), ('Album', 'Old album'), ('Year', '2001'), ('Genre', 'Jazz')]:
    ape[key] = value
ape.save(sys.argv[1])
tags = ID3(sys.argv[1])
tags.save(sys.argv[1], v1=2, v2_version=3)
print("made")
)"),
                                              path);
        QCOMPARE(made, QStringList{QStringLiteral("made")});
        const QByteArray pcmBefore = Fixtures::decodeWithFfmpeg(path, 2);
        QVERIFY(!pcmBefore.isEmpty());

        // Artist and genre stay unset, so every tag has to keep its own.
        ID3TagFields fields;
        fields.title = QStringLiteral("Nouveau titre \u00e9 \u2605");
        fields.album = QStringLiteral("Alb");
        fields.year = 1999;
        ID3Writer::write(fields, path);

        const QStringList readBack = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, ParseID3v1
from mutagen.apev2 import APEv2
v2 = ID3(sys.argv[1])
print('v2', v2['TIT2'].text[0], v2['TALB'].text[0], v2['TDRC'].text[0], v2['TPE1'].text[0])
ape = APEv2(sys.argv[1])
print('ape', ape['Title'], ape['Album'], ape['Year'], ape['Artist'], ape['Genre'])
with open(sys.argv[1], 'rb') as f:
    f.seek(-128, 2)
    v1 = ParseID3v1(f.read())
print('v1', v1['TIT2'].text[0], v1['TALB'].text[0], v1['TDRC'].text[0], v1['TPE1'].text[0], v1['TCON'].text[0])
)"),
                                                  path);
        // The star survives in ID3v2 and APE and becomes a question mark in ID3v1. mutagen shows
        // the written TYER as TDRC, and it prints the ID3v1 genre as its number, where 8 is Jazz.
        QCOMPARE(readBack.join(QLatin1Char('\n')),
                 QStringLiteral("v2 Nouveau titre \u00e9 \u2605 Alb 1999 Old artist\n"
                                "ape Nouveau titre \u00e9 \u2605 Alb 1999 APE artist Jazz\n"
                                "v1 Nouveau titre \u00e9 ? Alb 1999 Old artist 8"));

        QProcess exiftool;
        // -G1 puts the tag's name before each key, and -a keeps values that occur more than once.
        // Without the two, the title of one tag would hide those of the others.
        exiftool.start(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                                                    QStringLiteral("-Title"), QStringLiteral("-Album"), path});
        QVERIFY2(exiftool.waitForFinished(60000) && exiftool.exitCode() == 0, "exiftool did not run");
        const QJsonObject read = QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array().at(0).toObject();
        for (const QString &group : {QStringLiteral("ID3v2_3"), QStringLiteral("APE"), QStringLiteral("ID3v1")}) {
            QCOMPARE(read.value(group + QStringLiteral(":Album")).toString(), QStringLiteral("Alb"));
            QCOMPARE(read.value(group + QStringLiteral(":Title")).toString(),
                     group == QLatin1String("ID3v1") ? QStringLiteral("Nouveau titre \u00e9 ?") : *fields.title);
        }

        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid() && file.ID3v1Tag() && file.APETag());
        QCOMPARE(QString::fromStdWString(file.APETag()->title().toWString()), *fields.title);
        QCOMPARE(file.APETag()->year(), 1999u);
        QCOMPARE(QString::fromStdWString(file.ID3v1Tag()->album().toWString()), QStringLiteral("Alb"));
        QCOMPARE(file.ID3v1Tag()->year(), 1999u);
        QCOMPARE(QString::fromStdWString(file.ID3v1Tag()->genre().toWString()), QStringLiteral("Jazz"));
        QCOMPARE(missingProbedTags(path, {QStringLiteral("TITLE=") + *fields.title, QStringLiteral("ALBUM=Alb")}),
                 QStringList());
        QCOMPARE(Fixtures::decodeWithFfmpeg(path, 2), pcmBefore);
    }

    // A file tagged by mutagen as ID3v2.4, with chapters and three pictures:
    // after a new title and cover, mutagen, TagLib and ffprobe read the same
    // file back as valid ID3v2.3, the chapter titles and the other pictures intact.
    void mutagenFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("mutagen.mp3"));
        Fixtures::AudioRecipe plain;
        plain.format = QStringLiteral("mp3");
        QVERIFY(Fixtures::copyAudio(plain, path));
        // The chapter title has 80 letters of two UTF-8 bytes, so its frame size needs more than
        // seven bits and differs between synchsafe and plain form. Three pictures of different
        // types show which one the save replaces.
        const QStringList made = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, APIC, CHAP, CTOC, CTOCFlags
tags = ID3()
tags.add(TIT2(encoding=3, text=['Old title']))
tags.add(TPE1(encoding=3, text=['\u00c4rtist']))
tags.add(APIC(encoding=3, mime='image/jpeg', type=4, desc='back', data=b'back cover'))
tags.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='front', data=b'old front cover'))
tags.add(APIC(encoding=3, mime='image/png', type=8, desc='artist', data=b'artist photo'))
tags.add(CHAP(element_id='c', start_time=0, end_time=500, sub_frames=[TIT2(encoding=3, text=['\u00e9' * 80])]))
tags.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=['c'],
              sub_frames=[TIT2(encoding=3, text=['Contents \u2605'])]))
tags.save(sys.argv[1], v2_version=4)
print("made")
)"),
                                              path);
        QCOMPARE(made, QStringList{QStringLiteral("made")});

        const ID3TagFields fields = newTitleAndCover();
        ID3Writer::write(fields, path);

        // The pictures are sorted by type, so the output does not depend on their order in the
        // tag. The new front cover is binary and printed as hex, while the other two hold plain
        // text.
        const QStringList read = mutagenLines(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
tags = ID3(sys.argv[1])
print('version', '.'.join(map(str, tags.version)))
print('title', tags['TIT2'].text[0])
print('artist', tags['TPE1'].text[0])
for picture in sorted(tags.getall('APIC'), key=lambda p: p.type):
    print('picture', int(picture.type), picture.mime, picture.data.hex() if picture.type == 3 else picture.data.decode())
chapter = tags.getall('CHAP')[0]
print('chapter', chapter.element_id, chapter.start_time, chapter.end_time, chapter.sub_frames['TIT2'].text[0])
contents = tags.getall('CTOC')[0]
print('contents', contents.element_id, ','.join(contents.child_element_ids), contents.sub_frames['TIT2'].text[0])
)"),
                                              path);
        const QStringList expected{QStringLiteral("version 2.3.0"),
                                   QStringLiteral("title New title \u2605"),
                                   QStringLiteral("artist \u00c4rtist"),
                                   QStringLiteral("picture 3 image/jpeg ") +
                                       QString::fromLatin1(fields.artworkData->toHex()),
                                   QStringLiteral("picture 4 image/jpeg back cover"),
                                   QStringLiteral("picture 8 image/png artist photo"),
                                   QStringLiteral("chapter c 0 500 ") + QStringLiteral("\u00e9").repeated(80),
                                   QStringLiteral("contents toc c Contents \u2605")};
        QCOMPARE(read, expected);

        // A second reader for the chapter, since one library alone might be lenient about a wrong
        // embedded size. ffprobe reads the same title as a third.
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        QVERIFY(file.isValid() && file.ID3v2Tag());
        const TagLib::ID3v2::FrameList chapters = file.ID3v2Tag()->frameListMap()["CHAP"];
        QCOMPARE(int(chapters.size()), 1);
        const auto *chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame *>(chapters.front());
        QVERIFY(chapter);
        const TagLib::ID3v2::FrameList titles = chapter->embeddedFrameList("TIT2");
        QCOMPARE(int(titles.size()), 1);
        QCOMPARE(QString::fromStdWString(titles.front()->toString().toWString()),
                 QStringLiteral("\u00e9").repeated(80));
        QCOMPARE(Fixtures::ffprobeChapters(path),
                 QStringList{QStringLiteral("0 500 ") + QStringLiteral("\u00e9").repeated(80)});
        QCOMPARE(missingProbedTags(path, {QStringLiteral("TITLE=New title \u2605")}), QStringList());
    }
};

// Runs the slots with a QCoreApplication and no display. The generated moc file has to be included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(ID3WriterTest)
#include "tst_id3writer.moc"
