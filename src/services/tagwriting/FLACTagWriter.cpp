/*
 * Rewrites the tags in the metadata at the front of a FLAC file without parsing the audio behind
 * it. The head is split into any leading ID3v2 tags and a list of metadata blocks; the comment and
 * front cover blocks are changed in that list, which is then encoded again. The result pairs the
 * new metadata with the offset at which the old metadata ended. Text changes travel as a map with
 * upper-case keys, in which a missing key means "leave alone" and an empty value means "remove".
 * Malformed input throws before a result is returned.
 */
#include "services/tagwriting/FLACTagWriter.h"

#include "platform/foundation/Paths.h"
#include "services/tagwriting/Bytes.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/LeadingID3Tags.h"
#include "services/tagwriting/TrailingTags.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <QStringDecoder>

namespace {

// Throws and never returns, so the code after a failed check may rely on what was checked.
[[noreturn]] void fail(const char *message)
{
    throw ID3WriterError::ioError(QString::fromLatin1(message));
}

qsizetype firstBlockOfType(const QList<FLACTagWriter::Block> &blocks, quint8 type)
{
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (blocks[i].type == type)
            return i;
    }
    return -1;
}

// The picture type of a PICTURE payload; absent when it is too short to say.
std::optional<quint32> pictureType(const QByteArray &payload)
{
    if (payload.size() < 4)
        return std::nullopt;
    return TagBytes::uint32BE(payload, 0);
}

// Strict UTF-8: a key that does not decode matches no key we write.
std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoding takes place in this conversion to QString, so hasError() means something only
    // after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The comments of a VORBIS_COMMENT payload; absent with *failure set when it
// is cut off. With salvaged, a cut-off payload gives the comments before the
// damage there instead.
std::optional<FLACTagWriter::VorbisComments> parseVorbisComments(const QByteArray &payload, const char **failure,
                                                                 FLACTagWriter::VorbisComments *salvaged = nullptr)
{
    // Reads a little-endian length or count and moves the cursor past it; with fewer than four
    // bytes left the cursor stays where it is.
    const auto readCount = [&](qsizetype *cursor) -> std::optional<quint32> {
        if (payload.size() - *cursor < 4)
            return std::nullopt;
        *cursor += 4;
        return TagBytes::uint32LE(payload, *cursor - 4);
    };
    *failure = "Invalid FLAC Vorbis comment";
    FLACTagWriter::VorbisComments scratch;
    // Writing straight into the caller's object is what lets the comments read so far survive an
    // early return.
    FLACTagWriter::VorbisComments &result = salvaged ? *salvaged : scratch;
    qsizetype cursor = 0;
    const std::optional<quint32> vendorLength = readCount(&cursor);
    // The cursor never passes the end of the payload, so the difference is not negative and can be
    // compared unsigned with a length of up to 32 bits.
    if (!vendorLength || *vendorLength > quint64(payload.size() - cursor))
        return std::nullopt;
    result.vendor = payload.mid(cursor, qsizetype(*vendorLength));
    cursor += qsizetype(*vendorLength);

    const std::optional<quint32> count = readCount(&cursor);
    if (!count)
        return std::nullopt;
    // The count comes from the file, so no memory is reserved by it: one that is far too high ends
    // at the first length that is missing. Bytes after the last comment are ignored.
    for (quint32 i = 0; i < *count; ++i) {
        const std::optional<quint32> length = readCount(&cursor);
        if (!length)
            return std::nullopt;
        if (*length > quint64(payload.size() - cursor)) {
            *failure = "Invalid FLAC Vorbis comment entry";
            return std::nullopt;
        }
        result.comments.append(payload.mid(cursor, qsizetype(*length)));
        cursor += qsizetype(*length);
    }
    return result;
}

} // namespace

void FLACTagWriter::write(const ID3TagFields &fields, const QUrl &url)
{
    write(fields, Paths::path(url));
}

void FLACTagWriter::write(const ID3TagFields &fields, const QString &path)
{
    TagFile::rewriteFile(path, [&fields](QByteArrayView head, qint64 size, QByteArrayView tail) {
        return rewrite(head, size, fields, tail);
    });
}

TagFile::Rewrite FLACTagWriter::rewrite(const QByteArray &file, const ID3TagFields &fields)
{
    return rewrite(file, file.size(), fields);
}

// The blocks are read first because they give the audio offset, which the search for a trailer
// needs. All changes are made in the block list, and encoding comes after them, once the order of
// the blocks is settled.
TagFile::Rewrite FLACTagWriter::rewrite(QByteArrayView head, qint64 fileSize, const ID3TagFields &fields,
                                        QByteArrayView tail)
{
    TagFile::Rewrite result;
    qint64 start = 0;
    QList<Block> blocks = readBlocks(head, fileSize, &start, &result.audioOffset);
    const QByteArrayView trailer = TrailingTags::trailer(head, tail, fileSize, result.audioOffset);
    const QMap<QString, QString> updates = commentUpdates(fields);

    const qsizetype comments = firstBlockOfType(blocks, VorbisComment);
    if (comments >= 0) {
        // A damaged first comment block stops the rewrite here with an error; only the later ones
        // are salvaged, in clearUpdatedKeys().
        const VorbisComments read = readVorbisComments(blocks[comments].payload);
        blocks[comments].payload = encodeVorbisComments(read.vendor, updatingComments(read.comments, updates));
        clearUpdatedKeys(&blocks, comments, updates);
    } else {
        // Index 1 is right behind STREAMINFO, which FLAC requires to be the first block.
        // readBlocks() returns at least one block, so the index is valid.
        blocks.insert(1, Block{VorbisComment, makeVorbisComments(updates)});
    }

    if (fields.hasArtwork()) {
        // Tested before the picture block is built, so an oversized image is not copied first.
        // encodeBlocks() tests the whole payload again, since the fields around the image add to
        // its size.
        if (fields.artworkData->size() > maximumBlockSize)
            fail("FLAC metadata block is too large");
        const QByteArray picture = makePictureBlock(*fields.artworkData, fields.artworkMimeType);
        const qsizetype replaced = pictureToReplace(blocks);
        if (replaced >= 0) {
            blocks[replaced].payload = picture;
        } else {
            // Without an old front cover the new one goes before the first padding, or to the end
            // when there is none: STREAMINFO, VORBIS_COMMENT, PADDING gets its picture at index 2.
            const qsizetype padding = firstBlockOfType(blocks, Padding);
            blocks.insert(padding >= 0 ? padding : blocks.size(), Block{Picture, picture});
        }
    }

    result.metadata = LeadingID3Tags::updatedAll(head.first(start), fields) + encodeBlocks(blocks);
    TrailingTags::rewriteTrailer(&result, trailer, fileSize, fields);
    return result;
}

// Steps over any number of ID3v2 tags and returns the offset of "fLaC". Every tag moves start on
// by at least ten bytes and none may pass the end of the file, so the loop ends and start stays
// within the file.
qint64 FLACTagWriter::streamStart(QByteArrayView head, qint64 fileSize)
{
    constexpr qint64 headerSize = 10;
    qint64 start = 0;
    for (;;) {
        TagFile::requireHead(head, fileSize, start + headerSize);
        // The file may end inside these ten bytes, so the view is cut to what is left. The size
        // test comes first in the condition below because the others index into the header.
        const QByteArrayView header = head.sliced(start).first(std::min<qint64>(headerSize, fileSize - start));
        // "ID3", a version and revision below 0xFF, flags, a synchsafe size.
        const bool tag = header.size() == headerSize && header.startsWith("ID3") && quint8(header[3]) != 0xFF &&
                         quint8(header[4]) != 0xFF &&
                         std::all_of(header.begin() + 6, header.end(), [](char c) { return quint8(c) < 0x80; });
        if (!tag)
            break;
        // A version 4 tag with this flag ends in a ten-byte footer that its size does not count: a
        // size of 257 then makes 10 + 257 + 10 = 277 bytes.
        const bool footer = quint8(header[3]) == 4 && (quint8(header[5]) & 0x10);
        const qint64 length = headerSize + TagBytes::synchsafe(header, 6) + (footer ? headerSize : 0);
        if (length > fileSize - start)
            fail("Invalid FLAC file: its ID3v2 tag runs past the end of the file");
        start += length;
    }
    // Eight bytes are the "fLaC" marker and the header of the first block.
    TagFile::requireHead(head, fileSize, start + 8);
    if (fileSize - start < 8 || !head.sliced(start).startsWith("fLaC"))
        fail(start > 0 ? "Invalid FLAC file: no FLAC stream follows its ID3v2 tag" : "Invalid FLAC file");
    return start;
}

// Reads blocks up to and including the one flagged as last. On return the list holds at least one
// block, and *audioOffset is the first byte after the last payload.
QList<FLACTagWriter::Block> FLACTagWriter::readBlocks(QByteArrayView head, qint64 fileSize, qint64 *streamStart,
                                                      qint64 *audioOffset)
{
    *streamStart = FLACTagWriter::streamStart(head, fileSize);
    QList<Block> blocks;
    qint64 position = *streamStart + 4;
    for (;;) {
        if (fileSize - position < 4)
            fail("Invalid FLAC metadata");
        TagFile::requireHead(head, fileSize, position + 4);
        const quint8 header = quint8(head[position]);
        // The top byte holds the last-block flag and the type, the lower 24 bits the length: 84 00
        // 01 00 is a last block of type 4 with 256 bytes.
        const qint64 length = TagBytes::uint32BE(head, position) & 0xFFFFFF;
        if (length > fileSize - position - 4)
            fail("Invalid FLAC metadata block");
        TagFile::requireHead(head, fileSize, position + 4 + length);
        // The payload is copied, so the list does not depend on the head's memory. The last-block
        // flag is masked off the type, as the order may still change.
        blocks.append(Block{quint8(header & 0x7F), head.sliced(position + 4, length).toByteArray()});
        position += 4 + length;
        if (header & 0x80)
            break;
    }
    *audioOffset = position;
    return blocks;
}

// Sizes are checked before anything is built: a length beyond 24 bits would spill into the type
// byte of the header.
QByteArray FLACTagWriter::encodeBlocks(const QList<Block> &blocks)
{
    qsizetype total = 4;
    for (const Block &block : blocks) {
        if (block.payload.size() > maximumBlockSize)
            fail("FLAC metadata block is too large");
        total += 4 + block.payload.size();
    }
    QByteArray out;
    out.reserve(total);
    out.append("fLaC", 4);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const Block &block = blocks[i];
        // The flag follows from the position in the list, so blocks can be inserted or removed
        // freely before this. A last block of type 4 with 256 bytes gets the header 0x84000100.
        const bool last = i == blocks.size() - 1;
        TagBytes::appendUInt32BE(quint32(block.type | (last ? 0x80 : 0)) << 24 | quint32(block.payload.size()), &out);
        out.append(block.payload);
    }
    return out;
}

qsizetype FLACTagWriter::pictureToReplace(const QList<Block> &blocks)
{
    // Only a front cover: every other picture (an artist photo, a back
    // cover) stays beside the new one.
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // A payload too short to hold a type gives an absent value, which equals no number, so
        // such a block is not replaced.
        if (blocks[i].type == Picture && pictureType(blocks[i].payload) == quint32(FrontCover))
            return i;
    }
    return -1;
}

// A field that is absent adds no key, and its comment in the file stays. A field that is present
// but empty adds an empty value, which removes the comment.
QMap<QString, QString> FLACTagWriter::commentUpdates(const ID3TagFields &fields)
{
    QMap<QString, QString> updates;
    if (fields.title)
        updates.insert(QStringLiteral("TITLE"), *fields.title);
    if (fields.artist)
        updates.insert(QStringLiteral("ARTIST"), *fields.artist);
    if (fields.album)
        updates.insert(QStringLiteral("ALBUM"), *fields.album);
    if (fields.albumArtist)
        updates.insert(QStringLiteral("ALBUMARTIST"), *fields.albumArtist);
    if (fields.year) {
        // The year goes into both keys, so neither is left with an older value: 1999 gives
        // DATE=1999 and YEAR=1999.
        const QString year = QString::number(*fields.year);
        updates.insert(QStringLiteral("DATE"), year);
        updates.insert(QStringLiteral("YEAR"), year);
    }
    return updates;
}

QByteArray FLACTagWriter::updatingVorbisComments(const QByteArray &payload, const QMap<QString, QString> &updates)
{
    const VorbisComments read = readVorbisComments(payload);
    return encodeVorbisComments(read.vendor, updatingComments(read.comments, updates));
}

FLACTagWriter::VorbisComments FLACTagWriter::readVorbisComments(const QByteArray &payload)
{
    // The parser sets this before its first exit, so fail() never receives null.
    const char *failure = nullptr;
    std::optional<VorbisComments> read = parseVorbisComments(payload, &failure);
    if (!read)
        fail(failure);
    return *std::move(read);
}

// Expects the block at first to hold the new values already; only comment blocks after it are
// touched.
void FLACTagWriter::clearUpdatedKeys(QList<Block> *blocks, qsizetype first, const QMap<QString, QString> &updates)
{
    // Readers go by the first block (TagLib, mutagen, metaflac) or by all of
    // them (FFmpeg): a key written into the first leaves the later
    // ones, so every reader shows the new value alone, and everything else
    // in them stays, so no reader shows an untouched field otherwise.
    for (qsizetype i = first + 1; i < blocks->size();) {
        Block &block = (*blocks)[i];
        if (block.type != VorbisComment) {
            ++i;
            continue;
        }
        // Of a damaged block, readers show the comments that stand whole
        // before the damage: those stay, in a block that parses (some
        // readers refuse the whole file for the damage), and the rest goes.
        const char *failure = nullptr;
        VorbisComments later;
        // The parser fills later even when it reports failure, so the comments before the damage
        // are at hand below.
        const bool whole = parseVorbisComments(block.payload, &failure, &later).has_value();
        const QList<QByteArray> kept = withoutKeys(later.comments, updates);
        if (!whole && kept.isEmpty()) {
            // The next block moves into this index, so i must not advance.
            blocks->removeAt(i);
            continue;
        }
        // A whole block that lost no comment keeps its exact bytes. One that lost all of them
        // stays, with its vendor text and a count of 0.
        if (!whole || kept.size() != later.comments.size())
            block.payload = encodeVorbisComments(later.vendor, kept);
        ++i;
    }
}

// Keys are compared in upper case, as Vorbis comment keys ignore case. With an update for TITLE,
// "title=Old" goes, while "TITLESORT=x" and a comment without "=" stay.
QList<QByteArray> FLACTagWriter::withoutKeys(const QList<QByteArray> &comments, const QMap<QString, QString> &updates)
{
    QList<QByteArray> kept;
    for (const QByteArray &comment : comments) {
        const qsizetype equals = comment.indexOf('=');
        const std::optional<QString> key =
            equals < 0 ? std::nullopt : decodeUtf8(QByteArrayView(comment).first(equals));
        if (!key || !updates.contains(key->toUpper()))
            kept.append(comment);
    }
    return kept;
}

// A new value takes the place of the first comment with its key. With TITLE set to C, the comments
// title=A, GENRE=x, Title=B become TITLE=C, GENRE=x.
QList<QByteArray> FLACTagWriter::updatingComments(const QList<QByteArray> &comments,
                                                  const QMap<QString, QString> &updates)
{
    // Comments are compared by their key alone and otherwise kept as bytes:
    // one that is not valid UTF-8 (an old tagger's Latin-1) is not ours to drop.
    QList<QByteArray> updated;
    QSet<QString> written;
    for (const QByteArray &comment : comments) {
        const qsizetype equals = comment.indexOf('=');
        const std::optional<QString> key =
            equals < 0 ? std::nullopt : decodeUtf8(QByteArrayView(comment).first(equals));
        const QString upperKey = key ? key->toUpper() : QString();
        if (!key || !updates.contains(upperKey)) {
            updated.append(comment);
        } else if (!written.contains(upperKey)) {
            if (!updates.value(upperKey).isEmpty())
                updated.append((upperKey + QLatin1Char('=') + updates.value(upperKey)).toUtf8());
            written.insert(upperKey);
        }
        // A later comment with a key already written is a duplicate: it goes.
    }
    // Keys the file did not have yet go to the end, in the map's sorted order; an empty value has
    // nothing to remove and adds nothing.
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        if (!written.contains(it.key()) && !it.value().isEmpty())
            updated.append((it.key() + QLatin1Char('=') + it.value()).toUtf8());
    }
    return updated;
}

QByteArray FLACTagWriter::makeVorbisComments(const QMap<QString, QString> &updates)
{
    QStringList comments;
    for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
        if (!it.value().isEmpty())
            comments.append(it.key() + QLatin1Char('=') + it.value());
    }
    return encodeVorbisComments(QByteArrayLiteral("Orvantis"), comments);
}

QByteArray FLACTagWriter::encodeVorbisComments(const QByteArray &vendor, const QStringList &comments)
{
    QList<QByteArray> utf8;
    for (const QString &comment : comments)
        utf8.append(comment.toUtf8());
    return encodeVorbisComments(vendor, utf8);
}

// Lengths here are little-endian, unlike those in block headers and pictures. The vendor "abc"
// with the one comment "TITLE=X" takes 4 + 3 + 4 + 4 + 7 = 22 bytes.
QByteArray FLACTagWriter::encodeVorbisComments(const QByteArray &vendor, const QList<QByteArray> &comments)
{
    QByteArray out;
    appendUInt32LE(quint32(vendor.size()), &out);
    out.append(vendor);
    appendUInt32LE(quint32(comments.size()), &out);
    for (const QByteArray &comment : comments) {
        appendUInt32LE(quint32(comment.size()), &out);
        out.append(comment);
    }
    return out;
}

QByteArray FLACTagWriter::makePictureBlock(const QByteArray &imageData, const QString &mimeType)
{
    QBuffer buffer;
    // The data must be set before the buffer is opened: QBuffer ignores setData() while open.
    buffer.setData(imageData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asks for the dimensions without decoding the picture into an image. When they cannot be told
    // the size is invalid, and 0 is written for both.
    const QSize size = reader.size();
    const quint32 width = size.isValid() ? quint32(size.width()) : 0;
    const quint32 height = size.isValid() ? quint32(size.height()) : 0;

    const QByteArray mime = mimeType.toUtf8();
    QByteArray out;
    // The 32 bytes are the eight 4-byte numbers written below. A picture of 1000 bytes with the
    // type "image/png" makes 32 + 9 + 1000 = 1041.
    out.reserve(32 + mime.size() + imageData.size());
    appendUInt32BE(FrontCover, &out);
    appendUInt32BE(quint32(mime.size()), &out);
    out.append(mime);
    appendUInt32BE(0, &out); // no description
    appendUInt32BE(width, &out);
    appendUInt32BE(height, &out);
    appendUInt32BE(24, &out); // colour depth
    appendUInt32BE(0, &out);  // not indexed
    appendUInt32BE(quint32(imageData.size()), &out);
    out.append(imageData);
    return out;
}

quint32 FLACTagWriter::readUInt32LE(const QByteArray &bytes, qsizetype *cursor)
{
    if (bytes.size() - *cursor < 4)
        fail("Invalid FLAC Vorbis comment");
    const quint32 value = TagBytes::uint32LE(bytes, *cursor);
    *cursor += 4;
    return value;
}

// Inside the class the bare name means this member, so the call has to name its namespace;
// otherwise the function would call itself.
void FLACTagWriter::appendUInt32LE(quint32 value, QByteArray *bytes)
{
    TagBytes::appendUInt32LE(value, bytes);
}

void FLACTagWriter::appendUInt32BE(quint32 value, QByteArray *bytes)
{
    TagBytes::appendUInt32BE(value, bytes);
}
