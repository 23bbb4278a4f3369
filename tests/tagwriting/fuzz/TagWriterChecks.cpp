/*
 * Runs the MP3 and FLAC tag rewriters on arbitrary input and says in one sentence what went wrong,
 * or returns an empty string. Each check first rewrites the input whole and then again from a
 * growing prefix, and both runs must agree. An input that the rewriter refuses with a proper error
 * passes as well. Otherwise the new file is assembled, read back with the strict parsers of
 * TagTest and compared with the input: the audio must be unchanged and the edited title and
 * picture present. The edits themselves come from fieldsFor, which turns one byte into a set of
 * fields.
 */
#include "TagWriterChecks.h"

#include "../TagTestSupport.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace TagWriterChecks {

using namespace TagTest;

namespace {

// A 1x1 PNG.
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c"
                                           "4944415408d763f8cfc000000301010018dd8db00000000049454e44ae426082");

// The message of a failed rewrite, or empty when it succeeded.
template<typename F>
QString failureOf(F &&rewrite, QString *unexpected)
{
    // Only ID3WriterError is caught, so any other exception goes on to the caller. An empty return
    // alone does not prove success, as the error's own message may be empty; that case is reported
    // through unexpected.
    try {
        rewrite();
    } catch (const ID3WriterError &error) {
        if (!error.isIoError() || error.message().isEmpty())
            *unexpected = QStringLiteral("an error without a message");
        return error.message();
    }
    return QString();
}

// The rewrite of a whole file, and the same fed from its start as far as it
// asks (as writing through a file does) must agree.
template<typename Rewriter>
QString stepwiseDisagreement(const QByteArray &input, Rewriter rewrite, const std::optional<TagFile::Rewrite> &whole,
                             const QString &wholeFailure)
{
    // Starts with three bytes at most, so the rewriter has to ask for more on nearly any input. It
    // is still told the full size of the file.
    qint64 length = std::min<qint64>(input.size(), 3);
    for (int steps = 0;; ++steps) {
        try {
            const TagFile::Rewrite part = rewrite(QByteArrayView(input).first(length), input.size());
            // Success here while the whole rewrite failed is a disagreement too, hence the test of
            // whole first.
            if (!whole || part.metadata != whole->metadata || part.audioOffset != whole->audioOffset ||
                part.audioEnd != whole->audioEnd || part.trailer != whole->trailer)
                return QStringLiteral("a stepwise rewrite gave another result");
            return QString();
        } catch (const TagFile::MoreBytesNeeded &more) {
            // Each request must be for more than was given and no more than the file holds, which
            // also makes the loop end. Bytes from the end must not be asked for, since the
            // callers' rewriters already hold the whole input as their tail.
            if (more.fromEnd || more.length <= length || more.length > input.size())
                return QStringLiteral("a stepwise rewrite asked for %1 bytes after %2").arg(more.length).arg(length);
            // Exactly what was asked for at first; then faster, as writing through a file does.
            length = steps < 8 ? more.length : std::max(more.length, std::min<qint64>(input.size(), 2 * length));
        } catch (const ID3WriterError &error) {
            // A refusal has to match the refusal of the whole file, down to its message.
            if (whole || error.message() != wholeFailure)
                return QStringLiteral("a stepwise rewrite failed otherwise: ") + error.message();
            return QString();
        }
    }
}

// Leaves result empty when the rewrite threw, since the assignment is then never reached. An empty
// return with an empty result therefore means that the input was refused in both runs in the same
// way, and the callers count that as a pass.
template<typename Rewriter>
QString checkBothWays(const QByteArray &input, Rewriter rewrite, std::optional<TagFile::Rewrite> *result)
{
    QString unexpected;
    const QString failure = failureOf([&] { *result = rewrite(QByteArrayView(input), input.size()); }, &unexpected);
    if (!unexpected.isEmpty())
        return unexpected;
    return stepwiseDisagreement(input, rewrite, *result, failure);
}

// The picture type of an APIC frame in v2.3 form; absent when hidden or cut off.
std::optional<int> pictureType(const ID3Frame &frame)
{
    // In the second flag byte 0x80 marks compression, 0x40 encryption and 0x20 a group id in front
    // of the body. The first two make the type unreadable.
    const quint8 format = quint8(frame.flags[1]);
    if (format & 0xC0)
        return std::nullopt;
    // The MIME text starts after the encoding byte, and after the group id if there is one. In 00
    // "image/png" 00 03 the closing NUL is at index 10, so the type is the byte at 11, a front
    // cover.
    const qsizetype mimeEnd = frame.body.indexOf('\0', format & 0x20 ? 2 : 1);
    if (mimeEnd < 0 || mimeEnd + 1 >= frame.body.size())
        return std::nullopt;
    return quint8(frame.body[mimeEnd + 1]);
}

bool sameFrame(const ID3Frame &a, const ID3Frame &b)
{
    return a.id == b.id && a.flags == b.flags && a.body == b.body;
}

// The letter T covers the text frames, TXXX included. The ids in the list are other frames whose
// body begins with an encoding byte.
bool hasEncodingByte(const QByteArray &id)
{
    static const QList<QByteArray> others{"COMM", "USLT", "WXXX", "APIC", "GEOB", "SYLT",
                                          "USER", "OWNE", "COMR", "ATXT", "IPLS"};
    return id.startsWith('T') || others.contains(id);
}

// A frame with texts carried over from v2.4 or v2.2 is ISO-8859-1 or UTF-16
// with a mark; the encoding byte follows a group id. Only an encrypted frame,
// or a compressed one without texts, hides its body. Chapters and tables of
// contents hold v2.3 frames that fill them exactly.
QString notV23(const ID3Frame &frame, int depth = 0)
{
    const quint8 format = quint8(frame.flags[1]);
    // Encryption is tested before compression: when both are set, nothing can be said about the
    // body, and the frame passes.
    if (format & 0x40)
        return QString();
    if (format & 0x80) {
        return hasEncodingByte(frame.id) ? QStringLiteral("a compressed frame with texts was carried over") : QString();
    }
    const QByteArray data = frame.body.mid(format & 0x20 ? 1 : 0);
    // v2.3 knows the encodings 0 and 1 only; 2 and 3 came with v2.4, so finding them means that
    // the text was not converted. An empty body has no encoding byte to test.
    if (hasEncodingByte(frame.id) && !data.isEmpty() && data[0] != '\0' && data[0] != '\x01')
        return QStringLiteral("a frame that is not v2.3 was carried over: ") + QString::fromLatin1(frame.id);
    // The depth limit bounds the recursion on chapters nested in chapters. Frames embedded deeper
    // still have their flags and encoding tested, but are not opened.
    if ((frame.id != "CHAP" && frame.id != "CTOC") || depth > 4)
        return QString();
    qsizetype at = data.indexOf('\0');
    if (at < 0)
        return QStringLiteral("a chapter without its element id");
    ++at;
    if (frame.id == "CHAP") {
        // Four 32-bit values, the start and end times and offsets, stand between the element id
        // and the embedded frames.
        at += 16;
    } else {
        // A table of contents has a flag byte and an entry count, then that many NUL-terminated
        // ids. If the count byte is missing, 0 is used and the step of two runs past the end,
        // which the test below reports.
        const int entries = at + 1 < data.size() ? quint8(data[at + 1]) : 0;
        at += 2;
        // A missing terminator sets the position to -1, which stops the loop and is then reported
        // as a chapter cut short.
        for (int i = 0; i < entries && at >= 0; ++i)
            at = data.indexOf('\0', at) < 0 ? -1 : data.indexOf('\0', at) + 1;
    }
    if (at < 0 || at > data.size())
        return QStringLiteral("a chapter cut short");
    while (at < data.size()) {
        if (data.size() - at < 10)
            return QStringLiteral("an embedded frame cut short");
        // Read as a plain number, as v2.3 has it. A synchsafe size left over from v2.4 would show
        // up here: a body of 300 bytes, stored as 00 00 02 2C, would read as 556 and run past the
        // chapter or land off the next frame.
        const quint32 size = quint32(quint8(data[at + 4])) << 24 | quint32(quint8(data[at + 5])) << 16 |
                             quint32(quint8(data[at + 6])) << 8 | quint32(quint8(data[at + 7]));
        if (qint64(size) > data.size() - at - 10)
            return QStringLiteral("an embedded frame runs past its chapter");
        const ID3Frame embedded{data.mid(at, 4), data.mid(at + 8, 2), data.mid(at + 10, size)};
        const QString problem = notV23(embedded, depth + 1);
        if (!problem.isEmpty())
            return problem;
        at += 10 + qsizetype(size);
    }
    return QString();
}

// Against the same rewrite without a picture: the new picture replaced the
// first front cover, else came after the edited texts; every other frame is
// the same.
QString pictureProblem(const QByteArray &input, const ID3TagFields &fields, const ID3Tag &tag)
{
    // The same edits minus the picture give the frames to expect, so this check needs no knowledge
    // of how the writer orders or converts the others.
    ID3TagFields without = fields;
    without.artworkData.reset();
    std::optional<ID3Tag> plain;
    try {
        plain =
            parseWrittenID3(TagFile::assemble(input, ID3Writer::rewrite(QByteArrayView(input), input.size(), without)));
    } catch (const ID3WriterError &) {
        return QStringLiteral("the rewrite without a picture failed");
    }
    if (!plain)
        return QStringLiteral("the rewrite without a picture does not parse");
    // The first ten bytes are the frame header, which is dropped because ID3Frame keeps the body
    // apart.
    const ID3Frame added{"APIC", QByteArray(2, '\0'),
                         ID3Writer::apicFrame(fields.artworkMimeType, *fields.artworkData).mid(10)};
    const QList<ID3Frame> &before = plain->frames;
    const QList<ID3Frame> &after = tag.frames;
    qsizetype expected = -1;
    // Stops at the first front cover, type 3. An encrypted or compressed picture has no readable
    // type and so is never the one to be replaced.
    for (qsizetype i = 0; i < before.size() && expected < 0; ++i) {
        if (before[i].id == "APIC" && pictureType(before[i]) == 3)
            expected = i;
    }
    QList<ID3Frame> wanted = before;
    // Else right after the edited texts, which come first.
    const qsizetype texts = qsizetype(fields.title.has_value()) + fields.artist.has_value() + fields.album.has_value() +
                            fields.albumArtist.has_value() + fields.year.has_value();
    if (expected >= 0)
        wanted[expected] = added;
    else
        wanted.insert(std::min(texts, wanted.size()), added);
    // Sizes are compared first because std::equal is given no end for the second list and would
    // read past it.
    if (wanted.size() != after.size() || !std::equal(wanted.begin(), wanted.end(), after.begin(), sameFrame))
        return QStringLiteral("the new picture is not in the front cover's place, or other frames changed");
    return QString();
}

} // namespace

// The remainder picks one of five edits, so 7 gives the picture alone, like 2. The cases cover
// text beyond ASCII, all fields at once, a negative year with empty picture data, and no edit at
// all. A field set to an empty value is still given, unlike one left unset.
ID3TagFields fieldsFor(quint8 selector)
{
    ID3TagFields fields;
    switch (selector % 5) {
    case 0:
        fields.title = QStringLiteral("Title \u00e9");
        fields.artist = QString();
        break;
    case 1:
        fields = ID3TagFields{QStringLiteral("T"),        QStringLiteral("Ar"), QStringLiteral("Al"),
                              QStringLiteral("AA"),       qint64(1999),         png,
                              QStringLiteral("image/png")};
        break;
    case 2:
        fields.artworkData = png;
        fields.artworkMimeType = QStringLiteral("image/png");
        break;
    case 3:
        fields.year = -7;
        fields.artworkData = QByteArray();
        fields.artworkMimeType = QStringLiteral("image/jpeg");
        break;
    default:
        break;
    }
    return fields;
}

// The order of the tests matters: the tag has to parse before its end can be used to find the
// audio, and the audio is compared before single frames are looked at.
QString checkID3Rewrite(const QByteArray &input, const ID3TagFields &fields)
{
    std::optional<TagFile::Rewrite> rewrite;
    // The end of the file, where ID3v1 and APE tags stand, is read apart from its start.
    const QByteArrayView tail = QByteArrayView(input);
    const QString problem = checkBothWays(
        input, [&](QByteArrayView head, qint64 size) { return ID3Writer::rewrite(head, size, fields, tail); },
        &rewrite);
    if (!problem.isEmpty() || !rewrite)
        return problem;

    const QByteArray output = TagFile::assemble(input, *rewrite);
    const std::optional<ID3Tag> tag = parseWrittenID3(output);
    if (!tag)
        return QStringLiteral("the new tag does not parse");
    // The audio part is copied; only the tags around it change.
    const qint64 audioEnd = rewrite->audioEnd < 0 ? input.size() : rewrite->audioEnd;
    const QByteArray audio = input.mid(rewrite->audioOffset, audioEnd - rewrite->audioOffset);
    const QByteArray afterTag = output.mid(tag->end);
    // The first test allows bytes between the tag and the audio. When nothing is cut at the end
    // and the metadata is the tag alone, the second is stricter: what follows must equal the audio
    // part that mp3AudioPart measures by itself.
    if (!afterTag.endsWith(audio + rewrite->trailer) ||
        (rewrite->audioEnd < 0 && rewrite->metadata.size() == tag->end && afterTag != mp3AudioPart(input)))
        return QStringLiteral("the audio part changed");
    if (fields.title && tag->body("TIT2") != ID3Writer::textFrame("TIT2", *fields.title).mid(10))
        return QStringLiteral("the title is not the new one");
    // The fourth byte of an ID3 header is the version. Input marked 4 or 2 needed its frames
    // converted, so just those frames are held to the v2.3 form.
    const bool fromV24 = input.size() > 3 && (input[3] == '\x04' || input[3] == '\x02');
    for (const ID3Frame &frame : tag->frames) {
        const QString problem = fromV24 ? notV23(frame) : QString();
        if (!problem.isEmpty())
            return problem;
    }
    if (fields.hasArtwork())
        return pictureProblem(input, fields, *tag);
    return QString();
}

// Follows the same path as checkID3Rewrite, but the picture has only to be present, not in a
// certain place.
QString checkFLACRewrite(const QByteArray &input, const ID3TagFields &fields)
{
    std::optional<TagFile::Rewrite> rewrite;
    const QByteArrayView tail = QByteArrayView(input);
    const QString problem = checkBothWays(
        input, [&](QByteArrayView head, qint64 size) { return FLACTagWriter::rewrite(head, size, fields, tail); },
        &rewrite);
    if (!problem.isEmpty() || !rewrite)
        return problem;

    const QByteArray output = TagFile::assemble(input, *rewrite);
    const std::optional<FlacMetadata> meta = parseFlac(output);
    if (!meta)
        return QStringLiteral("the new metadata does not parse");
    // The audio is copied up to the tags at the end, which alone may change.
    const QByteArray audio = flacAudioPart(input);
    // The number of input bytes at the end that the trailer takes the place of; they are left out
    // of the audio before the comparison.
    const qint64 trailerSize = rewrite->audioEnd < 0 ? 0 : input.size() - rewrite->audioEnd;
    if (output.mid(meta->end) != audio.first(audio.size() - trailerSize) + rewrite->trailer)
        return QStringLiteral("the audio part changed");
    const std::optional<FlacMetadata> inputMeta = parseFlac(input);
    // Compares only whether tags stand before the stream marker, not what they hold.
    if (inputMeta && (inputMeta->start > 0) != (meta->start > 0))
        return QStringLiteral("the tags before the stream went or came");
    const std::optional<VorbisComments> comments = parseVorbisComments(meta->payload(FLACTagWriter::VorbisComment));
    if (!comments)
        return QStringLiteral("the comment block does not parse");
    // A later comment block that parses holds no comment of a key written
    // into the first: every reader shows the new value alone.
    const QMap<QString, QString> updates = FLACTagWriter::commentUpdates(fields);
    // The flag is cleared by the first comment block alone: for blocks of other types the type
    // test already decides, and the exchange does not run.
    bool first = true;
    for (const FlacBlock &block : meta->blocks) {
        if (block.type != FLACTagWriter::VorbisComment || std::exchange(first, false))
            continue;
        const std::optional<VorbisComments> later = parseVorbisComments(block.payload);
        // A later block that does not parse is passed over like an empty one.
        for (const QString &comment : later ? later->comments : QStringList()) {
            const qsizetype equals = comment.indexOf(QLatin1Char('='));
            // Keys are compared in upper case, as they are case-insensitive in Vorbis comments: a
            // leftover title=Old counts as TITLE. An entry without a key before the equals sign is
            // ignored.
            if (equals > 0 && updates.contains(comment.first(equals).toUpper()))
                return QStringLiteral("a later comment block holds a written key");
        }
    }
    // Only comments the file held may be other than UTF-8: they are kept as they were.
    for (const QByteArray &comment : comments->raw) {
        QStringDecoder utf8(QStringConverter::Utf8);
        utf8.decode(comment);
        if (utf8.hasError() && !input.contains(comment))
            return QStringLiteral("a comment that is not UTF-8 was made up");
    }
    if (fields.title && !comments->comments.contains(QStringLiteral("TITLE=") + *fields.title))
        return QStringLiteral("the title is not the new one");
    if (fields.hasArtwork()) {
        bool found = false;
        for (const FlacBlock &block : meta->blocks) {
            const std::optional<Picture> picture =
                block.type == FLACTagWriter::Picture ? parsePicture(block.payload) : std::nullopt;
            // Data and type must match in the same block, so the right image stored as something
            // other than a front cover does not count.
            found = found || (picture && picture->data == *fields.artworkData && picture->type == 3);
        }
        if (!found)
            return QStringLiteral("the new picture is missing");
    }
    return QString();
}

} // namespace TagWriterChecks
