#include "platform/media/TagItems.h"
#include "platform/foundation/FileNames.h"

#include "platform/foundation/Paths.h"
#include "platform/media/Containers.h"
#include "platform/media/HiddenMetadata.h"
#include "platform/media/MediaInput.h"
#include "platform/media/id3/ID3v2Frames.h"

#include <QSet>
#include <QtEndian>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace {

// TagLib reading through a MediaInput: read-only, and every read within the
// input's budget (a damaged size field cannot make TagLib allocate more).
// The bytes before hiddenEnd read as zeros.
class InputStream : public TagLib::IOStream
{
public:
    explicit InputStream(MediaInput &input, qint64 hiddenEnd = 0, const HiddenMetadata::Patches *patches = nullptr,
                         const QByteArray &kept = QByteArray())
        : m_input(input),
          m_name(FileNames::encode(input.path())),
          m_hiddenEnd(hiddenEnd),
          m_patches(patches),
          m_kept(kept)
    {
    }

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        const qint64 from = m_position;
        const qint64 available = std::clamp<qint64>(m_input.size() - m_position, 0, qint64(length));
        // Grown step by step, so a spent budget also stops the allocation.
        TagLib::ByteVector block;
        qint64 done = 0;
        // The file's first bytes, already read, come from memory.
        if (m_position < m_kept.size() && available > 0) {
            done = std::min<qint64>(available, m_kept.size() - m_position);
            block.resize(static_cast<unsigned int>(done));
            std::memcpy(block.data(), m_kept.constData() + m_position, size_t(done));
        }
        while (done < available) {
            const qint64 step = std::min<qint64>(available - done, 1 << 20);
            block.resize(static_cast<unsigned int>(done + step));
            const qint64 n = m_input.read(m_position + done, block.data() + done, step);
            done += n;
            if (n < step)
                break;
        }
        block.resize(static_cast<unsigned int>(done));
        m_position += done;
        if (from < m_hiddenEnd && done > 0)
            std::memset(block.data(), 0, size_t(std::min(done, m_hiddenEnd - from)));
        if (m_patches)
            m_patches->apply(from, block.data(), done);
        return block;
    }
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position from) override
    {
        const qint64 base = from == Beginning ? 0 : from == Current ? m_position : m_input.size();
        const qint64 to = base + qint64(offset);
        if (to >= 0)
            m_position = to;
    }
    long tell() const override { return long(m_position); }
    long length() override { return long(m_input.size()); }
    void truncate(long) override {}

private:
    MediaInput &m_input;
    QByteArray m_name;
    qint64 m_position = 0;
    qint64 m_hiddenEnd = 0;
    const HiddenMetadata::Patches *m_patches = nullptr;
    QByteArray m_kept;
};

// TagLib walks the boxes of an MP4 file by recursion, a call deeper for
// each level of the boxes it looks into, and a file may nest them by the
// hundred thousand. Whether the file's nest no deeper than real files do
// (a few levels; TagLib's own walk, without the recursion).
bool boxesNestShallowly(MediaInput &input)
{
    constexpr size_t deepest = 32;
    static const char *const containers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                             "minf", "moof", "traf", "trak", "stsd"};
    std::vector<qint64> ends{input.size()};
    qint64 offset = 0;
    while (!ends.empty()) {
        if (offset + 8 > ends.back()) {
            ends.pop_back(); // the box ends; its parent reads on from here
            continue;
        }
        const std::optional<HiddenMetadata::Mp4BoxHeader> header = HiddenMetadata::mp4BoxHeader(input, offset);
        if (!header)
            return true; // TagLib stops at the first box it cannot read
        const qint64 length = header->size == 0 ? input.size() - offset : qint64(header->size & 0x7fffffffffffffffULL);
        qint64 payload = offset + header->headerSize;
        if (length < 8)
            return true; // TagLib stops here too
        char name[4];
        qToBigEndian<quint32>(header->type, name);
        const bool container = std::any_of(std::begin(containers), std::end(containers),
                                           [name](const char *known) { return std::memcmp(name, known, 4) == 0; });
        if (!container) {
            offset = offset > std::numeric_limits<qint64>::max() - length ? input.size() : offset + length;
            continue;
        }
        if (ends.size() > deepest)
            return false;
        if (std::memcmp(name, "meta", 4) == 0)
            payload += 4;
        else if (std::memcmp(name, "stsd", 4) == 0)
            payload += 8;
        ends.push_back(offset > std::numeric_limits<qint64>::max() - length ? input.size() : offset + length);
        offset = payload;
    }
    return true;
}

using Items = QList<MetadataItem>;
using Formats = QList<MetadataFormatItems>;

QString text(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

QString latin1(const TagLib::ByteVector &bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

QByteArray bytes(const TagLib::ByteVector &v)
{
    return QByteArray(v.data(), v.size());
}

MetadataItem item(const std::optional<QString> &commonKey, MetadataKey key)
{
    MetadataItem result;
    result.commonKey = commonKey;
    result.key = std::move(key);
    return result;
}

MetadataItem artworkItem(MetadataKey key, const TagLib::ByteVector &picture)
{
    MetadataItem result = item(MetadataCommonKey::artwork, std::move(key));
    result.dataValue = bytes(picture);
    return result;
}

constexpr int frontCoverType = 3; // the same number in ID3 and FLAC pictures

// The positions and picture types of a format's artwork items.
using Pictures = QList<std::pair<qsizetype, int>>;

// Where a format holds several pictures, its front cover is the artwork: the
// other pictures stay items but lose the artwork key (the reading rules take
// the last artwork item). The first front cover wins; without one, every
// picture stays artwork.
void preferFrontCover(Items &items, const Pictures &pictures)
{
    const auto front = std::find_if(pictures.begin(), pictures.end(),
                                    [](const auto &picture) { return picture.second == frontCoverType; });
    if (front == pictures.end())
        return;
    for (const auto &[index, type] : pictures) {
        if (index != front->first)
            items[index].commonKey.reset();
    }
}

// ---- ID3v2 ---------------------------------------------------------------

std::optional<QString> id3CommonKey(const QString &frameID)
{
    if (frameID == QLatin1String("TIT2"))
        return MetadataCommonKey::title;
    if (frameID == QLatin1String("TPE1"))
        return MetadataCommonKey::artist;
    if (frameID == QLatin1String("TALB"))
        return MetadataCommonKey::albumName;
    if (frameID == QLatin1String("TCON"))
        return MetadataCommonKey::type;
    if (frameID == QLatin1String("TDRC") || frameID == QLatin1String("TYER"))
        return MetadataCommonKey::creationDate;
    if (frameID == QLatin1String("APIC"))
        return MetadataCommonKey::artwork;
    if (frameID == QLatin1String("COMM"))
        return MetadataCommonKey::description;
    return std::nullopt;
}

// A text is shown as far as its first thousand UTF-16 units (the reading
// rules cut it there); what is read of a text reaches well past that.
constexpr qsizetype shownUnits = 2048;

// Genre fields may be ID3v1 genre numbers ("(17)" in older tags). Each name
// once, as far as it is shown.
QString genreText(const TagLib::StringList &fields)
{
    QStringList names;
    QSet<QString> seen;
    qsizetype length = 0;
    for (const TagLib::String &field : fields) {
        QString name = text(field);
        bool isNumber = false;
        const int number = name.toInt(&isNumber);
        if (isNumber) {
            const QString mapped = text(TagLib::ID3v1::genre(number));
            if (!mapped.isEmpty())
                name = mapped;
        }
        if (seen.contains(name))
            continue;
        length += name.size() + 1;
        seen.insert(name);
        names.append(std::move(name));
        if (length > shownUnits)
            break;
    }
    return names.join(QLatin1Char(' '));
}

MetadataItem id3Item(const TagLib::ID3v2::Frame *frame)
{
    const QString frameID = latin1(frame->frameID());
    MetadataItem result = item(id3CommonKey(frameID), frameID);
    if (auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame)) {
        result.dataValue = bytes(picture->picture());
    } else if (auto *user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame)) {
        TagLib::StringList values = user->fieldList();
        if (!values.isEmpty())
            values.erase(values.begin()); // the description
        result.stringValue = text(values.toString());
        // Some taggers keep the comment in a TXXX frame described "comment".
        if (text(user->description()).compare(QLatin1String("comment"), Qt::CaseInsensitive) == 0)
            result.commonKey = MetadataCommonKey::description;
    } else if (auto *textFrame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame)) {
        result.stringValue =
            frameID == QLatin1String("TCON") ? genreText(textFrame->fieldList()) : text(textFrame->toString());
    } else if (auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame)) {
        result.stringValue = text(comment->text());
    } else if (auto *link = dynamic_cast<const TagLib::ID3v2::UrlLinkFrame *>(frame)) {
        result.stringValue = text(link->url());
    }
    return result;
}

// The frames in tag order. (The frame list, not frameListMap(): the map can
// hold ids whose lists are empty.)
Items id3v2Items(const TagLib::ID3v2::Tag *tag)
{
    Items items;
    Pictures pictures;
    for (const TagLib::ID3v2::Frame *frame : tag->frameList()) {
        if (!frame)
            continue;
        if (auto *picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame))
            pictures.append({items.size(), int(picture->type())});
        items.append(id3Item(frame));
    }
    preferFrontCover(items, pictures);
    return items;
}

Items id3v1Items(const TagLib::ID3v1::Tag *tag)
{
    Items items;
    auto add = [&items](const char *frameID, const QString &value) {
        if (value.isEmpty())
            return;
        const QString key = QString::fromLatin1(frameID);
        MetadataItem entry = item(id3CommonKey(key), key);
        entry.stringValue = value;
        items.append(entry);
    };
    add("TIT2", text(tag->title()));
    add("TPE1", text(tag->artist()));
    add("TALB", text(tag->album()));
    add("TDRC", tag->year() ? QString::number(tag->year()) : QString());
    add("TCON", text(tag->genre()));
    add("TRCK", tag->track() ? QString::number(tag->track()) : QString());
    add("COMM", text(tag->comment()));
    return items;
}

// Of a tag's entries, those the reading rules look at are read up to the
// first lookedLimit, the others up to the first othersLimit.
constexpr int lookedLimit = 4096, othersLimit = 256;

// How far a text the rules look at is handed on: one unit past what an
// editor takes whole, so that a text cut here is always longer than that and
// an editor never takes it for the whole value (and saves it cut).
constexpr qsizetype textReach = 32768;

// Of the frames the reading rules never show, the start of a text frame,
// and nothing of a compressed one. Those they look at are read whole: their
// empty values go before a text is cut (the library skips them), and the
// tag's bytes bound them.
constexpr qsizetype othersText = 8 << 10;

bool isPicture(QByteArrayView id)
{
    return id == "APIC" || id == "PIC";
}

// The frames the reading rules look at, by the names of every version (v2.2
// ids in a v2.3 tag end in a NUL).
QByteArrayView frameName(QByteArrayView id)
{
    return id.size() == 4 && id[3] == '\0' ? id.first(3) : id;
}

// Which of the frames the reading rules look at this is; -1 for any other.
int lookedAtIndex(QByteArrayView name)
{
    static const char *const lookedAt[] = {"TIT2", "TPE1", "TALB", "TCON", "TDRC", "TYER", "TDAT",
                                           "APIC", "TPE2", "TRCK", "TT2",  "TP1",  "TAL",  "TCO",
                                           "TYE",  "TDA",  "PIC",  "TP2",  "TRK"};
    static_assert(std::size(lookedAt) <= 32);
    const auto found =
        std::find_if(std::begin(lookedAt), std::end(lookedAt), [name](const char *known) { return name == known; });
    return found == std::end(lookedAt) ? -1 : int(found - std::begin(lookedAt));
}

// The ids of the frames the rules look at met so far: a mask, as every frame
// of every file asks it.
struct LookedAtSeen
{
    quint32 mask = 0;
    // Whether this is the first frame of the id at index (not -1).
    bool first(int index)
    {
        const quint32 bit = quint32(1) << index;
        const bool isFirst = !(mask & bit);
        mask |= bit;
        return isFirst;
    }
};

// The frames the reading rules look at (the first of each id always), and a
// few hundred others: a tag of a hundred thousand frames costs little more
// than a real one. Only covers and the texts the rules look at are read whole.
ID3v2Frames::Keep framesToKeep()
{
    return [looked = 0, others = 0, seen = LookedAtSeen()](QByteArrayView id) mutable -> ID3v2Frames::Wanted {
        const QByteArrayView name = frameName(id);
        // Frames that hold frames would be parsed by the library's own rules.
        if (name == "CHAP" || name == "CTOC")
            return {0, false};
        if (const int index = lookedAtIndex(name); index >= 0) {
            const bool first = seen.first(index);
            if (++looked > lookedLimit && !first)
                return {0, false};
            return {ID3v2Frames::Wanted::whole, true};
        }
        return {++others <= othersLimit ? othersText : 0, false};
    };
}

// The texts of a frame the library splits into many (v2.4 text frames hold
// a list), as the library is handed them: the first field as it is (it
// names the byte order of the others, or describes a TXXX), then those that
// are not empty (the library skips those) as far as they are shown, each cut
// a long way past where it is shown; in a genre frame, each value once. The
// bytes as they are when nothing is left out. budget: the bytes of text (and
// 64 a field, what the library spends on one) the tag may still hand on.
std::optional<QByteArray> textToRead(QByteArrayView content, bool distinct, qsizetype &budget)
{
    if (content.isEmpty())
        return QByteArray();
    const char encoding = content[0];
    const qsizetype width = encoding == 0 || encoding == 3 ? 1 : 2;
    constexpr qsizetype fieldBytes = 4 * textReach;
    const QByteArrayView fields = content.sliced(1);
    const QByteArrayView delimiter = QByteArrayView("\0\0", width);
    QByteArray out(1, encoding);
    QSet<QByteArrayView> seen;
    bool changed = false;
    qsizetype units = 0, cost = 0;
    for (qsizetype at = 0, index = 0; at < fields.size() && units <= textReach; ++index) {
        qsizetype end = at;
        while (end + width <= fields.size() && fields.sliced(end, width) != delimiter)
            end += width;
        end = std::min(end, fields.size());
        QByteArrayView field = fields.sliced(at, end - at);
        at = std::min(end + width, fields.size());
        if (index > 0 && (field.isEmpty() || (distinct && seen.contains(field)))) {
            changed = true;
            continue;
        }
        if (distinct)
            seen.insert(field);
        if (field.size() > fieldBytes) {
            field = field.first(fieldBytes);
            changed = true;
        }
        // The fewest units the bytes can make, and a separator.
        units += (width == 2      ? std::max<qsizetype>(field.size() - 2, 0) / 2
                  : encoding == 0 ? field.size()
                                  : (field.size() + 2) / 3) +
                 1;
        if (index > 0)
            out.append(delimiter);
        out.append(field);
        cost += field.size() + 64;
        if (units > textReach && at < fields.size())
            changed = true;
    }
    budget -= cost;
    if (budget < 0)
        return std::nullopt;
    return changed ? out : content.toByteArray();
}

// All the text a tag hands on, of the frames the rules look at and of the
// others (frames of a few MB of one-letter texts would make lists of millions
// of strings). The first frame of each id the rules look at is handed on
// whatever is left: each is cut to textReach, and there are a few ids.
struct TextBudget
{
    qsizetype lookedAt = 4 << 20, others = 1 << 20;
    LookedAtSeen seen; // the ids the rules look at, handed on once
};

// What of a frame's content is handed to the library; absent when nothing.
std::optional<QByteArray> contentToRead(const ID3v2Frames::Frame &frame, TextBudget &budgets)
{
    const QByteArrayView id = frameName(frame.id);
    const int index = lookedAtIndex(id);
    const bool lookedAt = index >= 0;
    qsizetype &budget = lookedAt ? budgets.lookedAt : budgets.others;
    if (isPicture(id))
        return frame.content;
    qsizetype unbounded = std::numeric_limits<qsizetype>::max();
    const bool first = lookedAt && budgets.seen.first(index);
    qsizetype &charged = first ? unbounded : budget;
    if (id.startsWith('T')) {
        std::optional<QByteArray> text = textToRead(frame.content, id == "TCON" || id == "TCO", charged);
        if (first && text)
            budget -= text->size();
        return text;
    }
    charged -= frame.content.size() + 64;
    return charged < 0 ? std::nullopt : std::optional<QByteArray>(frame.content);
}

// The frames of a tag read by the player's own rules (see ID3v2Frames.h),
// each handed to TagLib on its own with its content plain: nothing is left
// for TagLib to inflate or resynchronise, and its work is linear in the tag.
Items id3v2Items(const ID3v2Frames::Tag &parsed)
{
    const TagLib::ID3v2::FrameFactory *factory = TagLib::ID3v2::FrameFactory::instance();
    TagLib::ID3v2::Tag tag;
    tag.header()->setMajorVersion(static_cast<unsigned int>(parsed.version));
    const TagLib::ID3v2::Header *header = tag.header();
    TextBudget budget;
    for (const ID3v2Frames::Frame &frame : parsed.frames) {
        // Quitting: what is read no longer reaches anyone.
        if (MediaReads::ended())
            break;
        const std::optional<QByteArray> content = contentToRead(frame, budget);
        if (!content)
            continue;
        const auto size = static_cast<unsigned int>(content->size());
        TagLib::ByteVector bytes(frame.id.constData(), static_cast<unsigned int>(frame.id.size()));
        if (parsed.version == 2)
            bytes.append(TagLib::ByteVector::fromUInt(size, true).mid(1));
        else
            bytes
                .append(parsed.version == 3 ? TagLib::ByteVector::fromUInt(size, true)
                                            : TagLib::ID3v2::SynchData::fromUInt(size))
                .append(TagLib::ByteVector(2, '\0'));
        bytes.append(TagLib::ByteVector(content->constData(), size));
        if (TagLib::ID3v2::Frame *made = factory->createFrame(bytes, header))
            tag.addFrame(made);
    }
    factory->rebuildAggregateFrames(&tag);
    return id3v2Items(&tag);
}

// An ID3v1 tag from its 128 bytes.
class ID3v1Bytes : public TagLib::ID3v1::Tag
{
public:
    explicit ID3v1Bytes(const TagLib::ByteVector &bytes) { parse(bytes); }
};

// ---- MP4 -----------------------------------------------------------------

std::optional<QString> mp4CommonKey(const TagLib::String &name)
{
    if (name == "\251nam")
        return MetadataCommonKey::title;
    if (name == "\251ART")
        return MetadataCommonKey::artist;
    if (name == "\251alb")
        return MetadataCommonKey::albumName;
    if (name == "\251gen")
        return MetadataCommonKey::type;
    if (name == "\251day")
        return MetadataCommonKey::creationDate;
    if (name == "covr")
        return MetadataCommonKey::artwork;
    if (name == "\251cmt" || name == "desc")
        return MetadataCommonKey::description;
    return std::nullopt;
}

MetadataKey mp4Key(const TagLib::String &name)
{
    const TagLib::ByteVector code = name.data(TagLib::String::Latin1);
    if (code.size() != 4)
        return text(name);
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8) |
           quint32(quint8(code[3]));
}

// "trkn" and "disk" data: 2 reserved bytes, number, total (16-bit big-endian),
// and for "trkn" 2 trailing bytes.
QByteArray numberPairData(const TagLib::MP4::Item::IntPair &pair, bool trailing)
{
    QByteArray data(trailing ? 8 : 6, '\0');
    data[2] = char((pair.first >> 8) & 0xff);
    data[3] = char(pair.first & 0xff);
    data[4] = char((pair.second >> 8) & 0xff);
    data[5] = char(pair.second & 0xff);
    return data;
}

Items mp4Items(const TagLib::MP4::Tag *tag)
{
    Items items;
    const TagLib::MP4::ItemMap &map = tag->itemMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const TagLib::String &name = it->first;
        const TagLib::MP4::Item &value = it->second;
        if (!value.isValid())
            continue;
        const MetadataKey key = mp4Key(name);
        const std::optional<QString> commonKey = mp4CommonKey(name);
        if (name == "covr") {
            for (const TagLib::MP4::CoverArt &cover : value.toCoverArtList())
                items.append(artworkItem(key, cover.data()));
        } else if (name == "trkn" || name == "disk") {
            MetadataItem entry = item(commonKey, key);
            entry.dataValue = numberPairData(value.toIntPair(), name == "trkn");
            items.append(entry);
        } else if (!value.toStringList().isEmpty()) {
            for (const TagLib::String &s : value.toStringList()) {
                MetadataItem entry = item(commonKey, key);
                entry.stringValue = text(s);
                items.append(entry);
            }
        } else if (!value.toByteVectorList().isEmpty()) {
            for (const TagLib::ByteVector &data : value.toByteVectorList()) {
                MetadataItem entry = item(commonKey, key);
                entry.dataValue = bytes(data);
                items.append(entry);
            }
        } else {
            items.append(item(commonKey, key));
        }
    }
    return items;
}

// ---- Xiph comments ------------------------------------------------------

std::optional<QString> xiphCommonKey(const QString &field)
{
    if (field == QLatin1String("TITLE"))
        return MetadataCommonKey::title;
    if (field == QLatin1String("ARTIST"))
        return MetadataCommonKey::artist;
    if (field == QLatin1String("ALBUM"))
        return MetadataCommonKey::albumName;
    if (field == QLatin1String("GENRE"))
        return MetadataCommonKey::type;
    if (field == QLatin1String("DATE"))
        return MetadataCommonKey::creationDate;
    if (field == QLatin1String("DESCRIPTION") || field == QLatin1String("COMMENT"))
        return MetadataCommonKey::description;
    return std::nullopt;
}

// Album artist and track number have no common key: they are found by the
// ID3 ids, so the Xiph fields that hold them are presented under those ids.
QString xiphKey(const QString &field)
{
    if (field == QLatin1String("ALBUMARTIST"))
        return QStringLiteral("TPE2");
    if (field == QLatin1String("TRACKNUMBER"))
        return QStringLiteral("TRCK");
    return field;
}

Items xiphItems(TagLib::Ogg::XiphComment *comment)
{
    Items items;
    if (!comment)
        return items;
    const TagLib::Ogg::FieldListMap &fields = comment->fieldListMap();
    // A file may hold hundreds of thousands of comments: no regrowing.
    qsizetype count = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        count += qsizetype(it->second.size());
    items.reserve(count);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString field = text(it->first).toUpper();
        for (const TagLib::String &value : it->second) {
            MetadataItem entry = item(xiphCommonKey(field), xiphKey(field));
            entry.stringValue = text(value);
            items.append(std::move(entry));
        }
    }
    return items;
}

// The comments the reading rules look at: those above, and pictures
// (TagLib makes pictures of both names).
bool isLookedAtComment(QByteArrayView field)
{
    static const char *const lookedAt[] = {"TITLE",       "ARTIST",   "ALBUM",
                                           "GENRE",       "DATE",     "ALBUMARTIST",
                                           "TRACKNUMBER", "COVERART", "METADATA_BLOCK_PICTURE"};
    return std::any_of(std::begin(lookedAt), std::end(lookedAt), [field](const char *known) {
        return field.size() == qsizetype(std::strlen(known)) && qstrnicmp(field.data(), known, field.size()) == 0;
    });
}

// A comment block (vendor, count, comments, as in Vorbis, Opus and FLAC)
// with only the comments the reading rules look at (the first lookedLimit)
// and the first othersLimit others, in their order: a block of hundreds of
// thousands of comments is read as fast as a real one. Absent when that is
// every comment the block holds (up to any damage), or it holds no vendor.
std::optional<TagLib::ByteVector> commentsToRead(QByteArrayView block)
{
    const auto number = [&block](qsizetype at) -> std::optional<quint32> {
        if (at < 0 || block.size() - at < 4)
            return std::nullopt;
        return qFromLittleEndian<quint32>(block.data() + at);
    };
    const std::optional<quint32> vendor = number(0);
    if (!vendor || *vendor > block.size() - 8)
        return std::nullopt;
    const qsizetype countAt = 4 + qsizetype(*vendor);
    const quint32 count = *number(countAt);
    std::vector<QByteArrayView> kept;
    quint32 read = 0;
    int looked = 0, others = 0;
    for (qsizetype at = countAt + 4; read < count; ++read) {
        const std::optional<quint32> length = number(at);
        if (!length || *length > block.size() - at - 4)
            break; // the comments end where the block is damaged
        const QByteArrayView comment = block.sliced(at + 4, qsizetype(*length));
        at += 4 + qsizetype(*length);
        const qsizetype equals = comment.indexOf('=');
        const bool lookedAt = equals > 0 && isLookedAtComment(comment.first(equals));
        if (lookedAt ? ++looked <= lookedLimit : ++others <= othersLimit)
            kept.push_back(comment);
    }
    if (kept.size() == read)
        return std::nullopt;
    TagLib::ByteVector cut(block.data(), static_cast<unsigned int>(countAt));
    cut.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(kept.size()), false));
    for (const QByteArrayView comment : kept) {
        cut.append(TagLib::ByteVector::fromUInt(static_cast<unsigned int>(comment.size()), false));
        cut.append(TagLib::ByteVector(comment.data(), static_cast<unsigned int>(comment.size())));
    }
    return cut;
}

// Appends the pictures as artwork items, noting their types.
void appendPictures(Items &items, Pictures &types, const TagLib::List<TagLib::FLAC::Picture *> &pictures,
                    const QString &key)
{
    for (const TagLib::FLAC::Picture *picture : pictures) {
        if (!picture)
            continue;
        types.append({items.size(), int(picture->type())});
        items.append(artworkItem(key, picture->data()));
    }
}

// ---- RIFF INFO -----------------------------------------------------------

std::optional<QString> infoCommonKey(const QString &id)
{
    if (id == QLatin1String("INAM"))
        return MetadataCommonKey::title;
    if (id == QLatin1String("IART"))
        return MetadataCommonKey::artist;
    if (id == QLatin1String("IPRD"))
        return MetadataCommonKey::albumName;
    if (id == QLatin1String("IGNR"))
        return MetadataCommonKey::type;
    if (id == QLatin1String("ICRD"))
        return MetadataCommonKey::creationDate;
    if (id == QLatin1String("ICMT"))
        return MetadataCommonKey::description;
    return std::nullopt;
}

// An INFO list ("INFO" and its entries) as TagLib is handed it: the last
// entry of each id the rules look at, and of the first othersLimit other
// ids, in their order (TagLib keeps the last entry of an id). A list of
// hundreds of thousands of ids is not parsed into as many items.
TagLib::ByteVector infoToRead(const TagLib::ByteVector &list)
{
    std::map<QByteArray, std::pair<unsigned, unsigned>> kept; // id: where its entry is, its length
    int others = 0;
    for (unsigned at = 4; at + 8 <= list.size();) {
        const unsigned size = list.toUInt(at + 4, false);
        if (size > list.size() - at - 8)
            break;
        const QByteArray id(list.data() + at, 4);
        const auto found = kept.find(id);
        if (found != kept.end())
            found->second = {at, size + 8};
        else if (infoCommonKey(QString::fromLatin1(id)) || ++others <= othersLimit)
            kept.emplace(id, std::pair(at, size + 8));
        at += ((size + 1) & ~1U) + 8;
    }
    std::vector<std::pair<unsigned, unsigned>> entries;
    for (const auto &[id, entry] : kept)
        entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    TagLib::ByteVector read("INFO", 4);
    for (const auto &[at, length] : entries) {
        read.append(list.mid(at, length));
        if (length & 1)
            read.append('\0');
    }
    return read;
}

Items infoItems(const TagLib::RIFF::Info::Tag *tag)
{
    Items items;
    const TagLib::RIFF::Info::FieldListMap fields = tag->fieldListMap();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const QString id = latin1(it->first);
        MetadataItem entry = item(infoCommonKey(id), id);
        entry.stringValue = text(it->second);
        items.append(entry);
    }
    return items;
}

// ---- containers ----------------------------------------------------------

enum class Container {
    mpeg,
    mp4,
    flac,
    ogg,
    wav,
    aiff,
    unknown
};

Container containerOf(const QString &ffmpegName, const QString &path)
{
    if (!ffmpegName.isEmpty()) {
        const QStringList names = ffmpegName.split(QLatin1Char(','));
        if (names.contains(QLatin1String("mp3")) || names.contains(QLatin1String("aac")))
            return Container::mpeg;
        if (names.contains(QLatin1String("mp4")))
            return Container::mp4;
        if (names.contains(QLatin1String("flac")))
            return Container::flac;
        if (names.contains(QLatin1String("ogg")))
            return Container::ogg;
        if (names.contains(QLatin1String("wav")))
            return Container::wav;
        if (names.contains(QLatin1String("aiff")))
            return Container::aiff;
    }
    const QString extension = Paths::pathExtension(path).toLower();
    if (extension == QLatin1String("mp3") || extension == QLatin1String("aac"))
        return Container::mpeg;
    if (extension == QLatin1String("m4a") || extension == QLatin1String("alac"))
        return Container::mp4;
    if (extension == QLatin1String("flac"))
        return Container::flac;
    if (extension == QLatin1String("ogg"))
        return Container::ogg;
    if (extension == QLatin1String("wav"))
        return Container::wav;
    if (extension == QLatin1String("aiff") || extension == QLatin1String("aif"))
        return Container::aiff;
    return Container::unknown;
}

using Result = Loaded<Formats>;

// The leading ID3v2 tag; else the ID3v1 tag at the end.
Result readMpeg(MediaInput &input)
{
    if (const std::optional<ID3v2Frames::Tag> tag = ID3v2Frames::read(input, 0, input.size(), framesToKeep()))
        return Formats{{MetadataFormat::id3, id3v2Items(*tag)}};
    char last[128];
    if (input.size() >= 128 && input.read(input.size() - 128, last, 128) == 128 && std::memcmp(last, "TAG", 3) == 0) {
        const ID3v1Bytes tag(TagLib::ByteVector(last, 128));
        return Formats{{MetadataFormat::id3, id3v1Items(&tag)}};
    }
    return Formats{};
}

// An item list of more items than are read (the looked-at ones up to
// lookedLimit, othersLimit others) is shown to TagLib holding only those.
Result readMp4(MediaInput &input)
{
    if (!boxesNestShallowly(input))
        return std::nullopt;
    static const quint32 lookedAt[] = {
        0xa96e616d /* ©nam */, 0xa9415254 /* ©ART */, 0xa9616c62 /* ©alb */, 0xa967656e /* ©gen */,
        0xa9646179 /* ©day */, 0x636f7672 /* covr */, 0x61415254 /* aART */, 0x74726b6e /* trkn */};
    const HiddenMetadata::Patches patches =
        HiddenMetadata::mp4ItemsKept(input, [looked = 0, others = 0](quint32 type) mutable {
            if (std::find(std::begin(lookedAt), std::end(lookedAt), type) != std::end(lookedAt))
                return ++looked <= lookedLimit;
            return ++others <= othersLimit;
        });
    InputStream stream(input, 0, patches.isEmpty() ? nullptr : &patches);
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid())
        return std::nullopt;
    if (!file.hasMP4Tag())
        return Formats{};
    return Formats{{MetadataFormat::iTunes, mp4Items(file.tag())}};
}

Result readFlac(MediaInput &input)
{
    // TagLib never sees the ID3v2 tags some rippers put before the stream:
    // they read as zeros, which it passes over on its way to "fLaC".
    char first[3];
    const bool tagged = input.read(0, first, 3) == 3 && std::memcmp(first, "ID3", 3) == 0;
    const qint64 start = tagged ? std::max<qint64>(3, Containers::afterLeadingTags(input)) : 0;
    // Only the first comment block is read. Every later one is shown to
    // TagLib as padding, and so is the first where it holds more comments
    // than are read (see commentsToRead): those that are read are handed to
    // TagLib on their own.
    std::optional<TagLib::ByteVector> toRead;
    HiddenMetadata::Patches patches;
    bool firstComments = true;
    char marker[4];
    if (input.read(start, marker, 4) == 4 && std::memcmp(marker, "fLaC", 4) == 0) {
        Containers::forEachFlacBlock(input, start, [&](quint8 typeByte, qint64 header, qint64 length) {
            if ((typeByte & ~Containers::flacLastBlock) != Containers::flacComments)
                return true;
            if (std::exchange(firstComments, false)) {
                QByteArray block(qsizetype(length), Qt::Uninitialized);
                if (input.read(header + 4, block.data(), length) != length)
                    return false;
                // TagLib reads the block again, as padding or not.
                input.extendBudget(length);
                toRead = commentsToRead(block);
                if (!toRead)
                    return true;
            }
            patches.set(header, QByteArray(1, char((typeByte & Containers::flacLastBlock) | Containers::flacPadding)));
            return true;
        });
    }
    InputStream stream(input, start, patches.isEmpty() ? nullptr : &patches);
    TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return std::nullopt;
    Formats formats;
    std::optional<TagLib::Ogg::XiphComment> cut;
    if (toRead)
        cut.emplace(*toRead);
    TagLib::Ogg::XiphComment *comment = cut ? &*cut : file.hasXiphComment() ? file.xiphComment() : nullptr;
    Items items = xiphItems(comment);
    Pictures pictures;
    appendPictures(items, pictures, file.pictureList(), QStringLiteral("PICTURE"));
    if (comment)
        appendPictures(items, pictures, comment->pictureList(), QStringLiteral("METADATA_BLOCK_PICTURE"));
    preferFrontCover(items, pictures);
    if (comment || !items.isEmpty())
        formats.append({MetadataFormat::vorbisComment, items});
    if (const std::optional<ID3v2Frames::Tag> tag =
            tagged ? ID3v2Frames::read(input, 0, input.size(), framesToKeep()) : std::nullopt) {
        // An ID3v2 tag some rippers put before the stream only fills in what
        // the comments lack: other readers, and the FLAC writer, go by the
        // comments, so a saved comment shows.
        const auto fieldOf = [](const MetadataItem &item) {
            if (item.commonKey)
                return QStringLiteral("common ") + *item.commonKey;
            const QString *text = item.key ? std::get_if<QString>(&*item.key) : nullptr;
            return text ? *text : QString();
        };
        QSet<QString> held;
        for (const MetadataItem &item : std::as_const(items))
            held.insert(fieldOf(item));
        Items fillIns;
        for (const MetadataItem &item : id3v2Items(*tag)) {
            if (fieldOf(item).isEmpty() || !held.contains(fieldOf(item)))
                fillIns.append(item);
        }
        formats.append({MetadataFormat::id3, fillIns});
    }
    return formats;
}

Result xiphFormats(TagLib::Ogg::XiphComment *comment)
{
    if (!comment)
        return Formats{};
    Items items = xiphItems(comment);
    Pictures pictures;
    appendPictures(items, pictures, comment->pictureList(), QStringLiteral("METADATA_BLOCK_PICTURE"));
    preferFrontCover(items, pictures);
    return Formats{{MetadataFormat::vorbisComment, items}};
}

// A comment header of more comments than are read (see commentsToRead) is
// shown to TagLib empty, as it is to FFmpeg, and its comments that are read
// are handed to TagLib on their own.
Result readOgg(MediaInput &input)
{
    std::optional<HiddenMetadata::OggComments> header = HiddenMetadata::oggComments(input);
    std::optional<TagLib::ByteVector> toRead =
        header ? commentsToRead(QByteArrayView(header->packet).sliced(header->prefix)) : std::nullopt;
    if (header && header->headersCut && !toRead) {
        const QByteArrayView comments = QByteArrayView(header->packet).sliced(header->prefix);
        toRead = TagLib::ByteVector(comments.data(), unsigned(comments.size()));
    }
    // TagLib reads the header again, from the bytes read for it.
    InputStream stream(input, 0, toRead ? &header->patches : nullptr, header ? header->start : QByteArray());
    const auto formats = [&](TagLib::Ogg::XiphComment *read, HiddenMetadata::OggComments::Codec codec) {
        if (!toRead || header->codec != codec)
            return xiphFormats(read);
        TagLib::Ogg::XiphComment comment(*toRead);
        return xiphFormats(&comment);
    };
    {
        TagLib::Ogg::Vorbis::File file(&stream, false);
        if (file.isValid())
            return formats(file.tag(), HiddenMetadata::OggComments::vorbis);
    }
    stream.seek(0, TagLib::IOStream::Beginning);
    {
        TagLib::Ogg::Opus::File file(&stream, false);
        if (file.isValid())
            return formats(file.tag(), HiddenMetadata::OggComments::opus);
    }
    stream.seek(0, TagLib::IOStream::Beginning);
    TagLib::Ogg::FLAC::File file(&stream, false);
    if (file.isValid())
        return formats(file.tag(), HiddenMetadata::OggComments::flac);
    return std::nullopt;
}

bool isChunkID(const char *id)
{
    return std::all_of(id, id + 4, [](char c) { return c >= 32 && c < 127; });
}

// The chunks of a RIFF (WAV) or FORM (AIFF) file after its header, each as its
// id, where its data starts and its size (cut to the file), until one
// without a valid id; visit returns false to stop.
template<typename Visit>
void forEachChunk(MediaInput &input, bool bigEndian, Visit visit)
{
    char header[9];
    const auto idAt = [&input](qint64 at) {
        char id[4];
        return input.read(at, id, 4) == 4 && isChunkID(id);
    };
    for (qint64 offset = 12; offset + 8 <= input.size() && !input.spent();) {
        if (input.read(offset, header, 8) != 8 || !isChunkID(header))
            return;
        const quint32 claimed =
            bigEndian ? qFromBigEndian<quint32>(header + 4) : qFromLittleEndian<quint32>(header + 4);
        const qint64 size = std::min<qint64>(claimed, input.size() - offset - 8);
        if (!visit(header, offset + 8, size))
            return;
        offset += 8 + size;
        // A chunk of odd size is followed by a pad byte, which some writers
        // leave out.
        if ((size & 1) && !(idAt(offset) && !idAt(offset + 1)))
            ++offset;
    }
}

// Whether the file is a RIFF or FORM file of that form type.
bool isForm(MediaInput &input, const char *form, std::initializer_list<const char *> types)
{
    char head[12];
    return input.read(0, head, 12) == 12 && std::memcmp(head, form, 4) == 0 &&
           std::any_of(types.begin(), types.end(),
                       [&head](const char *type) { return std::memcmp(head + 8, type, 4) == 0; });
}

bool isID3Chunk(const char *id)
{
    return std::memcmp(id, "ID3 ", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0;
}

// The first ID3v2 chunk's tag is the file's, read within its chunk.
Result readWav(MediaInput &input)
{
    if (!isForm(input, "RIFF", {"WAVE"}))
        return std::nullopt;
    std::optional<Items> info, id3;
    forEachChunk(input, false, [&](const char *id, qint64 data, qint64 size) {
        char type[4];
        if (!info && std::memcmp(id, "LIST", 4) == 0 && input.read(data, type, 4) == 4 &&
            std::memcmp(type, "INFO", 4) == 0) {
            InputStream stream(input);
            stream.seek(long(data), TagLib::IOStream::Beginning);
            const TagLib::RIFF::Info::Tag tag(infoToRead(stream.readBlock(static_cast<unsigned long>(size))));
            info = infoItems(&tag);
        } else if (!id3 && isID3Chunk(id)) {
            if (const std::optional<ID3v2Frames::Tag> tag = ID3v2Frames::read(input, data, data + size, framesToKeep()))
                id3 = id3v2Items(*tag);
        }
        return !info || !id3;
    });
    Formats formats;
    if (info)
        formats.append({MetadataFormat::riffInfo, *info});
    if (id3)
        formats.append({MetadataFormat::id3, *id3});
    return formats;
}

Result readAiff(MediaInput &input)
{
    if (!isForm(input, "FORM", {"AIFF", "AIFC"}))
        return std::nullopt;
    std::optional<Items> id3;
    forEachChunk(input, true, [&](const char *id, qint64 data, qint64 size) {
        if (isID3Chunk(id)) {
            if (const std::optional<ID3v2Frames::Tag> tag = ID3v2Frames::read(input, data, data + size, framesToKeep()))
                id3 = id3v2Items(*tag);
        }
        return !id3;
    });
    return id3 ? Formats{{MetadataFormat::id3, *id3}} : Formats{};
}

} // namespace

namespace TagItems {

Loaded<QList<MetadataFormatItems>> read(MediaInput &input, const QString &containerName)
{
    switch (containerOf(containerName, input.path())) {
    case Container::mpeg:
        return readMpeg(input);
    case Container::mp4:
        return readMp4(input);
    case Container::flac:
        return readFlac(input);
    case Container::ogg:
        return readOgg(input);
    case Container::wav:
        return readWav(input);
    case Container::aiff:
        return readAiff(input);
    case Container::unknown:
        break;
    }
    return std::nullopt;
}

} // namespace TagItems
