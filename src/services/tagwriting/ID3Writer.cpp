#include "services/tagwriting/ID3Writer.h"

#include "platform/foundation/Paths.h"
#include "services/tagwriting/Bytes.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/ID3v22Frames.h"
#include "services/tagwriting/ID3v24Frames.h"
#include "services/tagwriting/TrailingTags.h"

#include <algorithm>

namespace {

constexpr qsizetype headerSize = 10;
constexpr quint8 flagFooter = 0x10;
constexpr qsizetype id3v1Size = TrailingTags::id3v1Size;
constexpr int highestID3v1Genre = 191;
constexpr int frontCover = 3;

// The picture type of an APIC frame in v2.3 form; absent when its body is
// compressed or encrypted, or too short to say.
std::optional<int> pictureType(const ID3Writer::Frame &frame)
{
    const quint8 format = quint8(frame.flags[1]);
    if (format & 0xC0)
        return std::nullopt;
    const qsizetype start = format & 0x20 ? 2 : 1; // group id, then the text encoding
    const qsizetype mimeEnd = frame.body.indexOf('\0', start);
    if (mimeEnd < 0 || mimeEnd + 1 >= frame.body.size())
        return std::nullopt;
    return quint8(frame.body[mimeEnd + 1]);
}

bool isLatin1Text(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0xFF)
            return false;
    }
    return true;
}

QByteArray frameHeader(const char *id, quint32 size)
{
    QByteArray header(id, 4);
    TagBytes::appendUInt32BE(size, &header);
    header.append("\0\0", 2);
    return header;
}

} // namespace

void ID3Writer::write(const ID3TagFields &fields, const QUrl &url)
{
    write(fields, Paths::path(url));
}

void ID3Writer::write(const ID3TagFields &fields, const QString &path)
{
    if (Paths::pathExtension(path).toLower() != QLatin1String("mp3"))
        throw ID3WriterError::notAnMP3();
    TagFile::rewriteFile(path, [&fields](QByteArrayView head, qint64 size, QByteArrayView tail) {
        return rewrite(head, size, fields, tail);
    });
}

TagFile::Rewrite ID3Writer::rewrite(const QByteArray &file, const ID3TagFields &fields)
{
    return rewrite(file, file.size(), fields);
}

TagFile::Rewrite ID3Writer::rewrite(QByteArrayView head, qint64 fileSize, const ID3TagFields &fields,
                                    QByteArrayView tail)
{
    TagFile::requireHead(head, fileSize, headerSize);
    // As far as a footer would reach.
    if (head.size() >= headerSize && head.startsWith("ID3"))
        TagFile::requireHead(head, fileSize, 2 * headerSize + TagBytes::synchsafe(head, 6));
    const qint64 oldTagSize = existingID3v2TagSize(head);
    // Taking the declared size at its word would cut off the audio.
    if (oldTagSize > fileSize)
        throw ID3WriterError::ioError(QStringLiteral("Invalid ID3 tag: its size runs past the end of the file"));
    TagFile::requireHead(head, fileSize, oldTagSize);

    // An APE tag right after it (or at the very start) gets the new values too.
    qint64 apeNeeded = 0;
    const qint64 apeAtStart = TrailingTags::apeTagAtStart(head.sliced(qsizetype(oldTagSize)), &apeNeeded);
    if (apeNeeded > 0 && oldTagSize + apeNeeded <= fileSize)
        throw TagFile::MoreBytesNeeded{oldTagSize + apeNeeded};
    const qint64 tagsEnd = oldTagSize + apeAtStart;

    // Tags at the end: ID3v1, APE, Lyrics3v2 blocks between them.
    const QByteArrayView trailer = TrailingTags::trailer(head, tail, fileSize, tagsEnd);

    QList<Frame> kept = keptFrames(head, replacedFrameIds(fields));
    // Readers show an ID3v1 tag only while no ID3v2 tag holds frames: what
    // they showed stays shown when the new tag hides it.
    if (kept.isEmpty() && keptFrames(head, {}).isEmpty() && trailer.size() >= id3v1Size)
        kept = id3v1Frames(trailer.last(id3v1Size), fields);
    std::optional<QByteArray> picture;
    if (fields.hasArtwork()) {
        if (fields.artworkData->size() > maximumTagBodySize)
            throw ID3WriterError::ioError(QStringLiteral("The ID3 tag is too large"));
        picture = apicFrame(fields.artworkMimeType, *fields.artworkData);
        // In the place of the picture it replaces; else after the texts.
        const qsizetype replaced = pictureToReplace(kept);
        if (replaced >= 0) {
            kept[replaced] = Frame{"APIC", picture->sliced(8, 2), picture->sliced(headerSize)};
            picture.reset();
        }
    }
    // The edited frames first: readers that stop short of a large tag's end
    // (the player's own among them) find them.
    QByteArray frames;
    if (fields.title)
        frames += textFrame("TIT2", *fields.title);
    if (fields.artist)
        frames += textFrame("TPE1", *fields.artist);
    if (fields.album)
        frames += textFrame("TALB", *fields.album);
    if (fields.albumArtist)
        frames += textFrame("TPE2", *fields.albumArtist);
    if (fields.year)
        frames += textFrame("TYER", QString::number(*fields.year));
    if (picture)
        frames += *picture;
    for (const Frame &frame : kept)
        frames += frame.bytes();
    if (frames.size() > maximumTagBodySize)
        throw ID3WriterError::ioError(QStringLiteral("The ID3 tag is too large"));

    TagFile::Rewrite result;
    result.metadata.reserve(headerSize + frames.size());
    result.metadata.append("ID3\x03\x00\x00", 6);
    result.metadata.append(synchsafe(quint32(frames.size())));
    result.metadata.append(frames);
    result.audioOffset = oldTagSize;
    if (apeAtStart > 0) {
        result.metadata += TrailingTags::updatedAPE(head.sliced(qsizetype(oldTagSize), qsizetype(apeAtStart)), fields);
        result.audioOffset = tagsEnd;
    }
    TrailingTags::rewriteTrailer(&result, trailer, fileSize, fields);
    return result;
}

QSet<QByteArray> ID3Writer::replacedFrameIds(const ID3TagFields &fields)
{
    QSet<QByteArray> ids;
    if (fields.title)
        ids.insert("TIT2");
    if (fields.artist)
        ids.insert("TPE1");
    if (fields.album)
        ids.insert("TALB");
    if (fields.albumArtist)
        ids.insert("TPE2");
    if (fields.year) {
        // The day and time of the old date would stand beside another year.
        for (const char *id : {"TYER", "TDRC", "TDAT", "TIME"})
            ids.insert(id);
    }
    return ids;
}

qint64 ID3Writer::existingID3v2TagSize(QByteArrayView file)
{
    if (file.size() < headerSize || !file.startsWith("ID3"))
        return 0;
    const qint64 size = headerSize + TagBytes::synchsafe(file, 6);
    // A v2.4 footer belongs to the tag and goes with it, where it stands.
    const bool footer = quint8(file[3]) == 4 && (quint8(file[5]) & flagFooter) && file.size() >= size + headerSize &&
                        file.sliced(qsizetype(size), 3) == "3DI";
    return size + (footer ? headerSize : 0);
}

QList<ID3Writer::Frame> ID3Writer::id3v1Frames(QByteArrayView tag, const ID3TagFields &fields)
{
    QList<Frame> frames;
    if (tag.size() != id3v1Size || !tag.startsWith("TAG"))
        return frames;
    const auto add = [&frames](const char *id, const QByteArray &body) {
        frames.append({id, QByteArray(2, '\0'), body});
    };
    const auto addText = [&](const char *id, qsizetype at, qsizetype size, bool replaced) {
        const QString text = TrailingTags::id3v1Text(tag.sliced(at, size));
        if (!replaced && !text.isEmpty())
            add(id, '\0' + text.toLatin1());
    };
    addText("TIT2", 3, 30, fields.title.has_value());
    addText("TPE1", 33, 30, fields.artist.has_value());
    addText("TALB", 63, 30, fields.album.has_value());
    addText("TYER", 93, 4, fields.year.has_value());
    // ID3v1.1: a zero byte before the last byte of the comment makes that byte the track.
    const bool hasTrack = tag[125] == '\0' && tag[126] != '\0';
    const QString comment = TrailingTags::id3v1Text(tag.sliced(97, hasTrack ? 28 : 30));
    if (!comment.isEmpty())
        add("COMM", QByteArray("\0eng\0", 5) + comment.toLatin1());
    if (hasTrack)
        add("TRCK", '\0' + QByteArray::number(quint8(tag[126])));
    if (quint8(tag[127]) <= highestID3v1Genre)
        add("TCON", QByteArray("\0(", 2) + QByteArray::number(quint8(tag[127])) + ')');
    return frames;
}

QList<ID3Writer::Frame> ID3Writer::keptFrames(QByteArrayView file, const QSet<QByteArray> &excluded)
{
    if (file.size() < headerSize || !file.startsWith("ID3"))
        return {};
    // The frames end where a footer starts.
    const qsizetype tagEnd = qsizetype(std::min<qint64>(headerSize + TagBytes::synchsafe(file, 6), file.size()));
    // The walk the reader takes: what the reader would show is what is kept,
    // and a tag it cannot account for whole is not written over.
    const std::optional<ID3v2Frames::Walk> walk = ID3v2Frames::walk(file.first(tagEnd));
    if (!walk)
        return {};
    if (const QString why = walk->unaccounted(); !why.isEmpty())
        throw ID3WriterError::unaccountedTag(why);
    QList<Frame> kept;
    if (walk->version == 2) {
        for (const ID3v24Frames::NamedFrame &frame : ID3v22Frames::toID3v23(walk->found.stored)) {
            if (!excluded.contains(frame.id))
                kept.append({frame.id, frame.frame.flags, frame.frame.body});
        }
        return kept;
    }
    QList<ID3v24Frames::RawFrame> frames = walk->found.stored;
    frames.removeIf(
        [&excluded](const ID3v24Frames::RawFrame &frame) { return excluded.contains(frame.id.toByteArray()); });
    if (walk->version == 3) {
        for (const ID3v24Frames::RawFrame &frame : std::as_const(frames)) {
            if (!frame.id.endsWith('\0')) {
                kept.append({frame.id.toByteArray(), frame.flags.toByteArray(), frame.body.toByteArray()});
                continue;
            }
            // A v2.2 frame, which some v2.3 tags hold: in its v2.3 form, as
            // no reader takes an id that ends in a NUL for one that goes on.
            const std::optional<ID3v24Frames::NamedFrame> converted =
                frame.flags[1] == '\0' ? ID3v22Frames::toID3v23(frame.id.first(3), frame.body) : std::nullopt;
            if (converted && !excluded.contains(converted->id))
                kept.append({converted->id, converted->frame.flags, converted->frame.body});
        }
    } else {
        for (const ID3v24Frames::NamedFrame &frame : ID3v24Frames::toID3v23(frames, walk->unsynchronised()))
            kept.append({frame.id, frame.frame.flags, frame.frame.body});
    }
    return kept;
}

QByteArray ID3Writer::Frame::bytes() const
{
    QByteArray out = id;
    TagBytes::appendUInt32BE(quint32(body.size()), &out);
    return out + flags + body;
}

qsizetype ID3Writer::pictureToReplace(const QList<Frame> &frames)
{
    // Only a front cover: an artist photo, a back cover or a picture whose
    // type is hidden (compressed or encrypted) is not what a cover replaces.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (frames[i].id == "APIC" && pictureType(frames[i]) == frontCover)
            return i;
    }
    return -1;
}

QByteArray ID3Writer::textFrame(const char *id, const QString &value)
{
    QByteArray frame = frameHeader(id, quint32(5 + 2 * value.size()));
    frame.append("\x01\xFF\xFE", 3);
    TagBytes::appendUtf16LE(value, &frame);
    frame.append("\0\0", 2);
    return frame;
}

QByteArray ID3Writer::apicFrame(const QString &mimeType, const QByteArray &imageData)
{
    const QByteArray mime = isLatin1Text(mimeType) ? mimeType.toLatin1() : QByteArrayLiteral("image/jpeg");
    QByteArray frame = frameHeader("APIC", quint32(4 + mime.size() + imageData.size()));
    frame.append('\0');
    frame.append(mime);
    frame.append("\0\x03\0", 3);
    frame.append(imageData);
    return frame;
}

QByteArray ID3Writer::synchsafe(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 3; i >= 0; --i) {
        bytes[i] = char(value & 0x7F);
        value >>= 7;
    }
    return bytes;
}
