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
        fields = ID3TagFields{QStringLiteral("T"), QStringLiteral("Ar"), QStringLiteral("Al"), QStringLiteral("AA"),
                              qint64(1999), png, QStringLiteral("image/png")};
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
    QString unexpected;
    TagFile::Rewrite rewrite;
    const QString failure = failureOf([&] { rewrite = ID3Writer::rewrite(input, fields); }, &unexpected);
    if (!unexpected.isEmpty() || !failure.isEmpty())
        return unexpected;

    const QByteArray output = TagFile::assemble(input, rewrite);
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
    QString unexpected;
    TagFile::Rewrite rewrite;
    const QString failure = failureOf([&] { rewrite = FLACTagWriter::rewrite(input, fields); }, &unexpected);
    if (!unexpected.isEmpty() || !failure.isEmpty())
        return unexpected;

    const QByteArray output = TagFile::assemble(input, rewrite);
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
