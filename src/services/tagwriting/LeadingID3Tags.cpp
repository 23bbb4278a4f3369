#include "services/tagwriting/LeadingID3Tags.h"

#include "services/tagwriting/Bytes.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/ID3v24Frames.h"

#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace LeadingID3Tags {

namespace {

constexpr qsizetype headerSize = 10;
constexpr quint8 flagUnsynchronisation = 0x80;
constexpr quint8 flagExtendedHeader = 0x40;
constexpr quint8 flagFooter = 0x10;
constexpr int frontCover = 3;

// A frame of the old tag: what it is, and its whole bytes as they stand.
struct Frame
{
    QByteArray id;
    QByteArrayView flags;
    QByteArrayView body;
    QByteArray bytes;
};

// The picture type of a picture frame whose body is stored plainly; absent
// when it is compressed, encrypted or too short to say.
std::optional<int> pictureType(const Frame &frame)
{
    if (frame.id != "APIC" || frame.flags.size() != 2 || frame.flags[1] != '\0')
        return std::nullopt;
    const qsizetype mimeEnd = frame.body.indexOf('\0', 1);
    if (mimeEnd < 0 || mimeEnd + 1 >= frame.body.size())
        return std::nullopt;
    return quint8(frame.body[mimeEnd + 1]);
}

QByteArray frameBytes(QByteArrayView id, QByteArrayView body, bool synchsafeSize)
{
    QByteArray out = id.toByteArray();
    if (synchsafeSize)
        out += ID3Writer::synchsafe(quint32(body.size()));
    else
        TagBytes::appendUInt32BE(quint32(body.size()), &out);
    out.append("\0\0", 2);
    out.append(body);
    return out;
}

// Each frame as it goes out, with the fields written (see updated()); none
// for a frame that goes.
QList<std::optional<QByteArray>> written(const QList<Frame> &frames, const ID3TagFields &fields, int version,
                                         bool synchsafeSizes)
{
    struct Field
    {
        QList<QByteArrayView> ids;
        QByteArray frame; // empty: the field's frames go
        bool placed = false;
    };
    QList<Field> updates;
    const auto text = [&](const std::optional<QString> &value, const char *id, QList<QByteArrayView> ids) {
        if (!value)
            return;
        const QByteArray frame = ID3Writer::textFrame(id, *value);
        updates.append(
            {ids, value->isEmpty() ? QByteArray() : frameBytes(id, frame.sliced(headerSize), synchsafeSizes)});
    };
    text(fields.title, "TIT2", {"TIT2"});
    text(fields.artist, "TPE1", {"TPE1"});
    text(fields.album, "TALB", {"TALB"});
    text(fields.albumArtist, "TPE2", {"TPE2"});
    // The day and time of the old date would stand beside another year.
    if (fields.year)
        text(QString::number(*fields.year), version == 4 ? "TDRC" : "TYER", {"TYER", "TDRC", "TDAT", "TIME"});

    std::optional<QByteArray> cover;
    if (fields.hasArtwork())
        cover = ID3Writer::apicFrame(fields.artworkMimeType, *fields.artworkData).sliced(headerSize);

    QList<std::optional<QByteArray>> out;
    for (const Frame &frame : frames) {
        if (cover && pictureType(frame) == frontCover) {
            out.append(frameBytes("APIC", *cover, synchsafeSizes));
            cover.reset();
            continue;
        }
        const auto field = std::find_if(updates.begin(), updates.end(), [&](const Field &f) {
            return std::any_of(f.ids.begin(), f.ids.end(), [&](QByteArrayView id) { return id == frame.id; });
        });
        if (field == updates.end())
            out.append(frame.bytes);
        else if (!std::exchange(field->placed, true) && !field->frame.isEmpty())
            out.append(field->frame);
        else
            out.append(std::nullopt);
    }
    return out;
}

QByteArray joined(const QList<std::optional<QByteArray>> &frames)
{
    QByteArray out;
    for (const std::optional<QByteArray> &frame : frames)
        out += frame.value_or(QByteArray());
    return out;
}

// A tag: the header's first six bytes, the size, the body; a footer when
// footerStart (its first six bytes) is given. Throws ioError when the size
// field cannot hold the body.
QByteArray tagBytes(const QByteArray &headerStart, const QByteArray &body, const QByteArray &footerStart)
{
    if (body.size() > ID3Writer::maximumTagBodySize)
        throw ID3WriterError::ioError(QStringLiteral("The ID3 tag is too large"));
    const QByteArray size = ID3Writer::synchsafe(quint32(body.size()));
    return headerStart + size + body + (footerStart.isEmpty() ? QByteArray() : footerStart + size);
}

} // namespace

QByteArray updated(QByteArrayView tag, const ID3TagFields &fields)
{
    if (tag.size() < headerSize || !tag.startsWith("ID3"))
        return tag.toByteArray();
    const int version = quint8(tag[3]);
    const quint8 flags = quint8(tag[5]);
    const qsizetype bodyEnd = qsizetype(std::min<qint64>(headerSize + TagBytes::synchsafe(tag, 6), tag.size()));

    if ((version == 3 || version == 4) && !(flags & (flagUnsynchronisation | flagExtendedHeader))) {
        // Frames are spliced: everything between them (frames of size 0, the
        // padding) stays where it is.
        const QByteArrayView area = tag.sliced(headerSize, bodyEnd - headerSize);
        const ID3v2Frames::Walk walk = *ID3v2Frames::walk(tag.first(bodyEnd));
        const ID3v2Frames::Frames &found = walk.found;
        // What the walk could not take apart stays as it is, byte for byte;
        // frames it could read two ways are not written into.
        if (found.ambiguous)
            throw ID3WriterError::unaccountedTag(walk.unaccounted());
        const bool synchsafeSizes = version == 4 && !found.plainSizes;
        QList<Frame> frames;
        QList<QByteArray> between;
        qsizetype at = 0;
        for (const ID3v2Frames::StoredFrame &raw : found.stored) {
            const qsizetype start = raw.id.data() - area.data();
            const qsizetype end = raw.body.data() + raw.body.size() - area.data();
            between.append(area.sliced(at, start - at).toByteArray());
            frames.append({raw.id.toByteArray(), raw.flags, raw.body, area.sliced(start, end - start).toByteArray()});
            at = end;
        }
        const QList<std::optional<QByteArray>> out = written(frames, fields, version, synchsafeSizes);
        QByteArray body;
        for (qsizetype i = 0; i < frames.size(); ++i)
            body += between[i] + out[i].value_or(QByteArray());
        body += area.sliced(at);
        return tagBytes(tag.first(6).toByteArray(), body,
                        version == 4 && (flags & flagFooter) ? "3DI" + tag.sliced(3, 3).toByteArray() : QByteArray());
    }

    // Taken apart as the MP3 writer does, into ID3v2.3 frames.
    QList<Frame> frames;
    QList<ID3Writer::Frame> kept = ID3Writer::keptFrames(tag, {});
    for (const ID3Writer::Frame &frame : kept)
        frames.append({frame.id, frame.flags, frame.body, frame.bytes()});
    const QList<std::optional<QByteArray>> out = written(frames, fields, 3, false);
    bool same = true;
    for (qsizetype i = 0; i < frames.size(); ++i)
        same = same && out[i] == frames[i].bytes;
    if (same)
        return tag.toByteArray();
    return tagBytes(QByteArray("ID3\x03\x00\x00", 6), joined(out), {});
}

QByteArray updatedAll(QByteArrayView tags, const ID3TagFields &fields)
{
    QByteArray out;
    qsizetype at = 0;
    while (tags.size() - at >= headerSize && tags.sliced(at).startsWith("ID3")) {
        const QByteArrayView header = tags.sliced(at, headerSize);
        const bool footer = quint8(header[3]) == 4 && (quint8(header[5]) & flagFooter);
        const qint64 length = headerSize + TagBytes::synchsafe(header, 6) + (footer ? headerSize : 0);
        if (length > tags.size() - at)
            break;
        out += updated(tags.sliced(at, qsizetype(length)), fields);
        at += qsizetype(length);
    }
    return out + tags.sliced(at).toByteArray();
}

} // namespace LeadingID3Tags
