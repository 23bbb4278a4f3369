#include "services/tagwriting/TrailingTags.h"

#include "services/tagwriting/Bytes.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TrailingTags {

namespace {

constexpr quint32 apeHasHeader = 0x80000000u;
constexpr quint32 apeHasNoFooter = 0x40000000u;
constexpr quint32 apeIsHeader = 0x20000000u;
constexpr quint32 apeItemKind = 0x6; // bits 1-2: 0 text, 1 binary
constexpr quint32 apeBinary = 0x2;
constexpr qsizetype lyrics3Trailer = 15; // six digits of size, then "LYRICS200"

bool isLatin1(char32_t c)
{
    return c != 0 && c <= 0xFF;
}

// One character as shown, in ISO-8859-1: as it is, else its base letters,
// else '?'.
QByteArray latin1Cluster(const QString &cluster)
{
    QByteArray out;
    bool whole = true;
    for (const char32_t c : cluster.toUcs4()) {
        if (isLatin1(c)) {
            out.append(char(c));
            continue;
        }
        whole = false;
        for (const char32_t base : QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD).toUcs4()) {
            if (isLatin1(base))
                out.append(char(base));
        }
    }
    return whole || !out.isEmpty() ? out : QByteArray("?");
}

void setLE32(QByteArray *bytes, qsizetype at, quint32 value)
{
    QByteArray le;
    TagBytes::appendUInt32LE(value, &le);
    bytes->replace(at, 4, le);
}

QByteArrayView apeKey(const QByteArray &item)
{
    return QByteArrayView(item).sliced(8, item.indexOf('\0', 8) - 8);
}

QByteArrayView apeValue(const QByteArray &item)
{
    return QByteArrayView(item).sliced(item.indexOf('\0', 8) + 1);
}

QByteArray apeItem(QByteArrayView key, quint32 flags, QByteArrayView value)
{
    QByteArray item;
    TagBytes::appendUInt32LE(quint32(value.size()), &item);
    TagBytes::appendUInt32LE(flags, &item);
    item.append(key).append('\0').append(value);
    return item;
}

bool sameKey(QByteArrayView a, QByteArrayView b)
{
    return QLatin1StringView(a).compare(QLatin1StringView(b), Qt::CaseInsensitive) == 0;
}

// Writes value into the items under any of keys: the first keeps its key and
// gets the value, the others go; an empty value removes them all; a missing
// one is added under the first key. Flags of a replaced item stay apart from
// its kind. True when anything changed.
bool setItem(QList<QByteArray> *items, const QList<QByteArrayView> &keys, QByteArrayView value, quint32 kind)
{
    bool changed = false, found = false;
    for (qsizetype i = 0; i < items->size();) {
        QByteArray &item = (*items)[i];
        const QByteArrayView key = apeKey(item);
        if (!std::any_of(keys.begin(), keys.end(), [&](QByteArrayView k) { return sameKey(key, k); })) {
            ++i;
            continue;
        }
        if (found || value.isEmpty()) {
            items->removeAt(i);
            changed = true;
            continue;
        }
        found = true;
        const quint32 flags = TagBytes::uint32LE(item, 4);
        if ((flags & apeItemKind) != kind || apeValue(item) != value) {
            item = apeItem(key.toByteArray(), (flags & ~apeItemKind) | kind, value);
            changed = true;
        }
        ++i;
    }
    if (!found && !value.isEmpty()) {
        items->append(apeItem(keys.first(), kind, value));
        changed = true;
    }
    return changed;
}

enum class Kind {
    id3v1,
    ape,
    lyrics3
};

struct Piece
{
    Kind kind;
    qint64 start, size;
};

bool isDigits(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether block is a whole Lyrics3v2 block: "LYRICSBEGIN", fields of a
// three-letter id, five digits of size and that many bytes, filling it up to
// its six digits of size and "LYRICS200".
bool isLyrics3v2(QByteArrayView block)
{
    if (block.size() < 11 + lyrics3Trailer || !block.startsWith("LYRICSBEGIN") || !block.endsWith("LYRICS200"))
        return false;
    const qsizetype end = block.size() - lyrics3Trailer;
    for (qsizetype at = 11; at < end;) {
        const QByteArrayView id = block.sliced(at, std::min<qsizetype>(3, end - at));
        if (end - at < 8 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) ||
            !isDigits(block.sliced(at + 3, 5)))
            return false;
        at += 8 + block.sliced(at + 3, 5).toLongLong();
        if (at > end)
            return false;
    }
    return true;
}

// The tags at the end of a file, last first, none before notBefore. tail holds
// the last bytes of the file; *needed is set when it holds too few.
//
// Found from the end in the order they stand: an ID3v1 tag only last, APE
// tags and Lyrics3v2 blocks before it in any order. Any of them may hold
// bytes that look like another: "TAG" 128 bytes before the end of an APE
// tag, "APETAGEX" in an ID3v1 comment. So the last bytes are an APE tag or a
// Lyrics3v2 block when they make a whole, well-formed one, and an ID3v1 tag
// only when they make neither.
QList<Piece> walk(QByteArrayView tail, qint64 fileSize, qint64 notBefore, qint64 *needed)
{
    *needed = 0;
    QList<Piece> pieces;
    const qint64 tailStart = fileSize - tail.size();
    const auto bytes = [&](qint64 at, qint64 length) -> std::optional<QByteArrayView> {
        if (at < tailStart) {
            *needed = fileSize - at;
            return std::nullopt;
        }
        return tail.sliced(at - tailStart, length);
    };
    // The APE tag whose footer ends at end; with `whole`, only one that parses.
    const auto ape = [&](qint64 end, bool whole, std::optional<Piece> *found) {
        if (end - apeHeaderSize < notBefore)
            return true;
        const auto footer = bytes(end - apeHeaderSize, apeHeaderSize);
        if (!footer)
            return false;
        const quint32 flags = TagBytes::uint32LE(*footer, 20);
        if (!footer->startsWith("APETAGEX") || (flags & apeIsHeader))
            return true;
        const qint64 size = TagBytes::uint32LE(*footer, 12) + ((flags & apeHasHeader) ? apeHeaderSize : 0);
        if (size < apeHeaderSize || end - size < notBefore)
            return true;
        if (whole) {
            const auto tag = bytes(end - size, size);
            if (!tag)
                return false;
            if (!parseAPE(*tag))
                return true;
        }
        *found = Piece{Kind::ape, end - size, size};
        return true;
    };
    // The Lyrics3v2 block that ends at end; with `whole`, only one whose fields parse.
    const auto lyrics = [&](qint64 end, bool whole, std::optional<Piece> *found) {
        if (end - lyrics3Trailer < notBefore)
            return true;
        const auto trailer = bytes(end - lyrics3Trailer, lyrics3Trailer);
        if (!trailer)
            return false;
        if (!trailer->endsWith("LYRICS200") || !isDigits(trailer->first(6)))
            return true;
        const qint64 start = end - lyrics3Trailer - trailer->first(6).toLongLong();
        if (start < notBefore)
            return true;
        const auto block = bytes(start, end - start);
        if (!block)
            return false;
        if (whole ? isLyrics3v2(*block) : block->startsWith("LYRICSBEGIN"))
            *found = Piece{Kind::lyrics3, start, end - start};
        return true;
    };

    qint64 end = fileSize;
    // Each step takes at least 15 bytes off: the walk ends.
    for (;;) {
        std::optional<Piece> piece;
        if (!ape(end, true, &piece) || (!piece && !lyrics(end, true, &piece)))
            return {};
        if (!piece && end == fileSize && end - id3v1Size >= notBefore) {
            const auto tag = bytes(end - id3v1Size, 3);
            if (!tag)
                return {};
            if (*tag == "TAG")
                piece = Piece{Kind::id3v1, end - id3v1Size, id3v1Size};
        }
        // A damaged tag is still one where nothing else claims its bytes:
        // kept as it is.
        if ((!piece && !ape(end, false, &piece)) || (!piece && !lyrics(end, false, &piece)))
            return {};
        if (!piece)
            break;
        pieces.append(*piece);
        end = piece->start;
    }
    return pieces;
}

} // namespace

QByteArray id3v1Latin1(const QString &text, qsizetype maxBytes)
{
    const QString composed = text.normalized(QString::NormalizationForm_C);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, composed);
    QByteArray out;
    for (qsizetype start = 0, end = clusters.toNextBoundary(); end > start;
         start = end, end = clusters.toNextBoundary()) {
        const QByteArray character = latin1Cluster(composed.sliced(start, end - start));
        if (out.size() + character.size() > maxBytes)
            break;
        out += character;
    }
    return out;
}

QString id3v1Text(QByteArrayView field)
{
    const qsizetype end = field.indexOf('\0');
    QString text = QString::fromLatin1(end < 0 ? field : field.first(end));
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QByteArray updatedID3v1(QByteArrayView tag, const ID3TagFields &fields)
{
    QByteArray out = tag.toByteArray();
    if (tag.size() != id3v1Size || !tag.startsWith("TAG"))
        return out;
    const auto set = [&](qsizetype at, qsizetype size, const QByteArray &value) {
        const QByteArray field = value + QByteArray(size - value.size(), '\0');
        if (id3v1Text(tag.sliced(at, size)) != id3v1Text(field))
            out.replace(at, size, field);
    };
    if (fields.title)
        set(3, 30, id3v1Latin1(*fields.title, 30));
    if (fields.artist)
        set(33, 30, id3v1Latin1(*fields.artist, 30));
    if (fields.album)
        set(63, 30, id3v1Latin1(*fields.album, 30));
    if (fields.year) {
        const qint64 year = *fields.year;
        set(93, 4, year >= 1 && year <= 9999 ? QByteArray::number(year).rightJustified(4, '0') : QByteArray());
    }
    return out;
}

std::optional<APETag> parseAPE(QByteArrayView bytes)
{
    if (bytes.size() < apeHeaderSize)
        return std::nullopt;
    APETag tag;
    tag.footer = bytes.last(apeHeaderSize).toByteArray();
    const quint32 flags = TagBytes::uint32LE(tag.footer, 20);
    if (!tag.footer.startsWith("APETAGEX") || (flags & (apeIsHeader | apeHasNoFooter)))
        return std::nullopt;
    const qint64 size = TagBytes::uint32LE(tag.footer, 12);
    const qsizetype headerSize = (flags & apeHasHeader) ? apeHeaderSize : 0;
    if (size < apeHeaderSize || size + headerSize != bytes.size())
        return std::nullopt;
    tag.header = bytes.first(headerSize).toByteArray();
    if (headerSize && !tag.header.startsWith("APETAGEX"))
        return std::nullopt;
    const QByteArrayView area = bytes.sliced(headerSize, size - apeHeaderSize);
    const quint32 count = TagBytes::uint32LE(tag.footer, 16);
    // An item takes 11 bytes at least: its sizes, a key of two letters and its end.
    if (count > quint32(area.size() / 11 + 1))
        return std::nullopt;
    qsizetype at = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (area.size() - at < 9)
            return std::nullopt;
        const qint64 valueSize = TagBytes::uint32LE(area, at);
        const qsizetype keyEnd = area.indexOf('\0', at + 8);
        if (keyEnd < 0 || valueSize > area.size() - keyEnd - 1)
            return std::nullopt;
        const qsizetype end = keyEnd + 1 + qsizetype(valueSize);
        tag.items.append(area.sliced(at, end - at).toByteArray());
        at = end;
    }
    if (at != area.size())
        return std::nullopt;
    return tag;
}

QByteArray updatedAPE(QByteArrayView bytes, const ID3TagFields &fields)
{
    std::optional<APETag> tag = parseAPE(bytes);
    if (!tag)
        return bytes.toByteArray();
    bool changed = false;
    const auto text = [&](const std::optional<QString> &value, const QList<QByteArrayView> &keys) {
        if (value)
            changed |= setItem(&tag->items, keys, value->toUtf8(), 0);
    };
    text(fields.title, {"Title"});
    text(fields.artist, {"Artist"});
    text(fields.album, {"Album"});
    text(fields.albumArtist, {"Album Artist", "AlbumArtist"});
    if (fields.year)
        text(QString::number(*fields.year), {"Year"});
    // A cover is replaced where the tag has one; none is added (the ID3v2
    // tag holds it for every reader).
    if (fields.hasArtwork()) {
        const QByteArrayView key = "Cover Art (Front)";
        if (std::any_of(tag->items.begin(), tag->items.end(),
                        [&](const QByteArray &item) { return sameKey(apeKey(item), key); })) {
            const QByteArray name = fields.artworkMimeType == QLatin1String("image/png") ? "cover.png" : "cover.jpg";
            changed |= setItem(&tag->items, {key}, name + '\0' + *fields.artworkData, apeBinary);
        }
    }
    if (!changed)
        return bytes.toByteArray();
    QByteArray items;
    for (const QByteArray &item : std::as_const(tag->items))
        items += item;
    const quint32 size = quint32(items.size() + apeHeaderSize);
    for (QByteArray *part : {&tag->header, &tag->footer}) {
        if (part->isEmpty())
            continue;
        setLE32(part, 12, size);
        setLE32(part, 16, quint32(tag->items.size()));
    }
    return tag->header + items + tag->footer;
}

qint64 apeTagAtStart(QByteArrayView bytes, qint64 *needed)
{
    *needed = 0;
    if (bytes.size() < apeHeaderSize) {
        *needed = apeHeaderSize;
        return 0;
    }
    const quint32 flags = TagBytes::uint32LE(bytes, 20);
    if (!bytes.startsWith("APETAGEX") || !(flags & apeIsHeader) || (flags & apeHasNoFooter))
        return 0;
    const qint64 length = apeHeaderSize + qint64(TagBytes::uint32LE(bytes, 12));
    if (bytes.size() < length) {
        *needed = length;
        return 0;
    }
    return length;
}

qint64 trailerStart(QByteArrayView tail, qint64 fileSize, qint64 notBefore, qint64 *needed)
{
    const QList<Piece> pieces = walk(tail, fileSize, notBefore, needed);
    return *needed || pieces.isEmpty() ? fileSize : pieces.constLast().start;
}

QByteArray updatedTrailer(QByteArrayView trailer, const ID3TagFields &fields)
{
    qint64 needed = 0;
    const QList<Piece> pieces = walk(trailer, trailer.size(), 0, &needed);
    QByteArray out;
    out.reserve(trailer.size());
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        const QByteArrayView bytes = trailer.sliced(pieces[i].start, pieces[i].size);
        switch (pieces[i].kind) {
        case Kind::id3v1:
            out += updatedID3v1(bytes, fields);
            break;
        case Kind::ape:
            out += updatedAPE(bytes, fields);
            break;
        case Kind::lyrics3:
            out += bytes;
            break;
        }
    }
    // Whatever stands before the first tag stays before it.
    const qint64 first = pieces.isEmpty() ? trailer.size() : pieces.constLast().start;
    return trailer.first(first).toByteArray() + out;
}

QByteArrayView trailer(QByteArrayView head, QByteArrayView tail, qint64 fileSize, qint64 notBefore)
{
    if (head.size() == fileSize)
        tail = head;
    qint64 needed = 0;
    const qint64 start = trailerStart(tail, fileSize, notBefore, &needed);
    if (needed == 0 && tail.size() < fileSize - start)
        needed = fileSize - start;
    if (needed > 0)
        throw TagFile::MoreBytesNeeded{needed, true};
    return tail.last(qsizetype(fileSize - start));
}

void rewriteTrailer(TagFile::Rewrite *rewrite, QByteArrayView trailer, qint64 fileSize, const ID3TagFields &fields)
{
    QByteArray updated = updatedTrailer(trailer, fields);
    if (updated != trailer) {
        rewrite->audioEnd = fileSize - trailer.size();
        rewrite->trailer = std::move(updated);
    }
}

} // namespace TrailingTags
