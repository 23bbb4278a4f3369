#include "TagWriterChecks.h"

#include "../TagTestSupport.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"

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
    qint64 length = std::min<qint64>(input.size(), 3);
    for (int steps = 0;; ++steps) {
        try {
            const TagFile::Rewrite part = rewrite(QByteArrayView(input).first(length), input.size());
            if (!whole || part.metadata != whole->metadata || part.audioOffset != whole->audioOffset)
                return QStringLiteral("a stepwise rewrite gave another result");
            return QString();
        } catch (const TagFile::MoreBytesNeeded &more) {
            if (more.length <= length || more.length > input.size())
                return QStringLiteral("a stepwise rewrite asked for %1 bytes after %2").arg(more.length).arg(length);
            // Exactly what was asked for at first; then faster, as writing through a file does.
            length = steps < 8 ? more.length : std::max(more.length, std::min<qint64>(input.size(), 2 * length));
        } catch (const ID3WriterError &error) {
            if (whole || error.message() != wholeFailure)
                return QStringLiteral("a stepwise rewrite failed otherwise: ") + error.message();
            return QString();
        }
    }
}

template<typename Rewriter>
QString checkBothWays(const QByteArray &input, Rewriter rewrite, std::optional<TagFile::Rewrite> *result)
{
    QString unexpected;
    const QString failure = failureOf([&] { *result = rewrite(QByteArrayView(input), input.size()); }, &unexpected);
    if (!unexpected.isEmpty())
        return unexpected;
    return stepwiseDisagreement(input, rewrite, *result, failure);
}

} // namespace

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

QString checkID3Rewrite(const QByteArray &input, const ID3TagFields &fields)
{
    std::optional<TagFile::Rewrite> rewrite;
    const QString problem = checkBothWays(
        input, [&](QByteArrayView head, qint64 size) { return ID3Writer::rewrite(head, size, fields); }, &rewrite);
    if (!problem.isEmpty() || !rewrite)
        return problem;

    const QByteArray output = TagFile::assemble(input, *rewrite);
    const std::optional<ID3Tag> tag = parseWrittenID3(output);
    if (!tag)
        return QStringLiteral("the new tag does not parse");
    if (output.mid(tag->end) != mp3AudioPart(input))
        return QStringLiteral("the audio part changed");
    if (fields.title && tag->body("TIT2") != ID3Writer::textFrame("TIT2", *fields.title).mid(10))
        return QStringLiteral("the title is not the new one");
    const bool fromV24 = input.size() > 3 && input[3] == '\x04';
    for (const ID3Frame &frame : tag->frames) {
        // Text frames carried over from v2.4 are ISO-8859-1 or UTF-16 with a
        // mark; the encoding byte follows a group id, and is hidden in
        // compressed or encrypted frames (which v2.4 frames never become).
        const quint8 format = quint8(frame.flags[1]);
        const QByteArray data = frame.body.mid(format & 0x20 ? 1 : 0);
        if (!fromV24 || !frame.id.startsWith('T') || data.isEmpty())
            continue;
        if ((format & 0xC0) || (data[0] != '\0' && data[0] != '\x01'))
            return QStringLiteral("a frame that is not v2.3 was carried over: ") + QString::fromLatin1(frame.id);
    }
    return QString();
}

QString checkFLACRewrite(const QByteArray &input, const ID3TagFields &fields)
{
    std::optional<TagFile::Rewrite> rewrite;
    const QString problem = checkBothWays(
        input, [&](QByteArrayView head, qint64 size) { return FLACTagWriter::rewrite(head, size, fields); }, &rewrite);
    if (!problem.isEmpty() || !rewrite)
        return problem;

    const QByteArray output = TagFile::assemble(input, *rewrite);
    const std::optional<FlacMetadata> meta = parseFlac(output);
    if (!meta)
        return QStringLiteral("the new metadata does not parse");
    if (output.mid(meta->end) != flacAudioPart(input))
        return QStringLiteral("the audio part changed");
    const std::optional<VorbisComments> comments = parseVorbisComments(meta->payload(FLACTagWriter::VorbisComment));
    if (!comments)
        return QStringLiteral("the comment block does not parse");
    if (fields.title && !comments->comments.contains(QStringLiteral("TITLE=") + *fields.title))
        return QStringLiteral("the title is not the new one");
    if (fields.hasArtwork()) {
        bool found = false;
        for (const FlacBlock &block : meta->blocks) {
            const std::optional<Picture> picture =
                block.type == FLACTagWriter::Picture ? parsePicture(block.payload) : std::nullopt;
            found = found || (picture && picture->data == *fields.artworkData && picture->type == 3);
        }
        if (!found)
            return QStringLiteral("the new picture is missing");
    }
    return QString();
}

} // namespace TagWriterChecks
