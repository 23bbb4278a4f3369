#include "platform/media/TagItems.h"
#include "platform/foundation/FileNames.h"

#include "platform/foundation/Paths.h"
#include "platform/media/Containers.h"
#include "platform/media/MediaInput.h"

#include <QFile>
#include <QSet>
#include <QtEndian>

#include <taglib/aifffile.h>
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
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Whether the compressed frames of an ID3v2 tag (its 10-byte header and
// the body after it) inflate to at most cap bytes in all, as TagLib would
// inflate them: a frame of a few bytes may claim and inflate to gigabytes.
bool compressedFramesFit(const TagLib::ByteVector &header, TagLib::ByteVector body, qint64 cap)
{
    const int version = header[3];
    const bool unsynchronised = header[5] & 0x80;
    if (version < 3 || version > 4)
        return true; // ID3v2.2 frames cannot be compressed
    if (version == 3 && unsynchronised)
        body = TagLib::ID3v2::SynchData::decode(body);
    unsigned int at = 0;
    if ((header[5] & 0x40) && body.size() >= 4) {
        // v2.3 counts the extended header without its size; v2.4 with it.
        at = version == 3 ? body.toUInt(0U, true) + 4 : TagLib::ID3v2::SynchData::toUInt(body.mid(0, 4));
    }
    qint64 inflated = 0;
    std::unique_ptr<unsigned char[]> scratch;
    constexpr unsigned int scratchSize = 64 << 10;
    while (at < body.size() && body.size() - at > 10 && body[at] != 0) {
        const TagLib::ByteVector sizeBytes = body.mid(at + 4, 4);
        unsigned int size = version == 3 ? sizeBytes.toUInt(0U, true) : TagLib::ID3v2::SynchData::toUInt(sizeBytes);
        // As TagLib reads iTunes's v2.4 frames: a plain size where the
        // synchsafe one leads to no frame and the plain one does.
        const auto frameAt = [&body](qint64 offset) {
            if (offset < 0 || offset + 4 > qint64(body.size()))
                return false;
            for (qint64 i = offset; i < offset + 4; ++i) {
                const char c = body[static_cast<unsigned int>(i)];
                if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
                    return false;
            }
            return true;
        };
        if (version == 4 && size > 127 && !frameAt(qint64(at) + 10 + size) &&
            frameAt(qint64(at) + 10 + sizeBytes.toUInt(0U, true)))
            size = sizeBytes.toUInt(0U, true);
        const unsigned char format = static_cast<unsigned char>(body[at + 9]);
        const bool compressed = version == 3 ? (format & 0x80) : (format & 0x08);
        const bool encrypted = version == 3 ? (format & 0x40) : (format & 0x04);
        if (size > body.size() - at - 10)
            break; // TagLib stops here too
        if (compressed && !encrypted && size > 4) {
            TagLib::ByteVector data = body.mid(at + 10, size);
            if (version == 4 && (unsynchronised || (format & 0x02)))
                data = TagLib::ID3v2::SynchData::decode(data);
            if (!scratch)
                scratch.reset(new unsigned char[scratchSize]);
            z_stream stream{};
            if (inflateInit(&stream) != Z_OK)
                return false;
            stream.next_in = reinterpret_cast<Bytef *>(data.data() + 4);
            stream.avail_in = data.size() - 4;
            int result = Z_OK;
            while (result == Z_OK && inflated <= cap) {
                stream.next_out = scratch.get();
                stream.avail_out = scratchSize;
                result = inflate(&stream, Z_NO_FLUSH);
                inflated += scratchSize - stream.avail_out;
                if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_out == scratchSize))
                    break; // no progress: the data ends
            }
            inflateEnd(&stream);
            if (inflated > cap)
                return false;
        }
        at += 10 + size;
    }
    return true;
}

// TagLib reading through a MediaInput: read-only, and every read within the
// input's budget (a damaged size field cannot make TagLib allocate more).
// An ID3v2 tag whose compressed frames would inflate past the budget reads
// as a tag without frames.
class InputStream : public TagLib::IOStream
{
public:
    explicit InputStream(MediaInput &input) : m_input(input), m_name(FileNames::encode(input.path())) {}

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override
    {
        const qint64 from = m_position;
        const qint64 available = std::clamp<qint64>(m_input.size() - m_position, 0, qint64(length));
        // Grown step by step, so a spent budget also stops the allocation.
        TagLib::ByteVector block;
        qint64 done = 0;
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
        // TagLib reads an ID3v2 tag as its header, then its body whole.
        if (m_tagHeaderAt >= 0 && from == m_tagHeaderAt + 10 && length > 10 &&
            !compressedFramesFit(m_tagHeader, block, m_input.budget().bytes))
            block.clear();
        m_tagHeaderAt = -1;
        if (block.size() == 10 && Containers::id3v2Length(reinterpret_cast<const unsigned char *>(block.data()), 10)) {
            m_tagHeaderAt = from;
            m_tagHeader = block;
        }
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
    qint64 m_tagHeaderAt = -1;
    TagLib::ByteVector m_tagHeader;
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
    unsigned char header[16];
    while (!ends.empty()) {
        if (offset + 8 > ends.back()) {
            ends.pop_back(); // the box ends; its parent reads on from here
            continue;
        }
        if (input.read(offset, reinterpret_cast<char *>(header), 8) != 8)
            return true; // TagLib stops at the first box it cannot read
        qint64 length = qFromBigEndian<quint32>(header);
        qint64 payload = offset + 8;
        if (length == 0) {
            length = input.size() - offset;
        } else if (length == 1) {
            if (input.read(offset + 8, reinterpret_cast<char *>(header + 8), 8) != 8)
                return true;
            length = qint64(qFromBigEndian<quint64>(header + 8) & 0x7fffffffffffffffULL);
            payload += 8;
        }
        if (length < 8)
            return true; // TagLib stops here too
        const char *name = reinterpret_cast<const char *>(header + 4);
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

// Genre fields may be ID3v1 genre numbers ("(17)" in older tags).
QString genreText(const TagLib::StringList &fields)
{
    QStringList names;
    for (const TagLib::String &field : fields) {
        QString name = text(field);
        bool isNumber = false;
        const int number = name.toInt(&isNumber);
        if (isNumber) {
            const QString mapped = text(TagLib::ID3v1::genre(number));
            if (!mapped.isEmpty())
                name = mapped;
        }
        if (!names.contains(name))
            names.append(name);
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

// TagLib 1.13 reads the extended header of an ID3v2.3 tag as a v2.4 one (its
// size synchsafe and counting itself), lands inside it and finds no frames.
// The same tag without its extended header, in memory; absent when the tag at
// the start of the stream has none or is too damaged to take it out.
std::optional<TagLib::ByteVector> id3v23WithoutExtendedHeader(TagLib::IOStream *stream)
{
    constexpr char extendedHeaderFlag = 0x40, unsynchronisedFlag = char(0x80);
    stream->seek(0);
    TagLib::ByteVector header = stream->readBlock(10);
    if (header.size() != 10 || !header.startsWith("ID3") || header[3] != 3 || !(header[5] & extendedHeaderFlag))
        return std::nullopt;
    TagLib::ByteVector body = stream->readBlock(TagLib::ID3v2::SynchData::toUInt(header.mid(6, 4)));
    // Unsynchronisation covers the extended header too: undone first, so its
    // size reads right; the copy then declares none.
    if (header[5] & unsynchronisedFlag)
        body = TagLib::ID3v2::SynchData::decode(body);
    if (body.size() < 4)
        return std::nullopt;
    const unsigned int extendedSize = body.toUInt(0U, true);
    if (extendedSize > body.size() - 4)
        return std::nullopt;
    body = body.mid(4 + extendedSize);
    header[5] = char(header[5] & ~(extendedHeaderFlag | unsynchronisedFlag));
    return header.mid(0, 6) + TagLib::ID3v2::SynchData::fromUInt(body.size()) + body;
}

Result readMpeg(TagLib::IOStream *stream)
{
    // Looked at first, while the start of the file is still at hand (TagLib
    // reads the end of the file last).
    const auto repaired = id3v23WithoutExtendedHeader(stream);
    TagLib::MPEG::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return std::nullopt;
    if (repaired) {
        TagLib::ByteVectorStream memory(*repaired);
        TagLib::MPEG::File tagOnly(&memory, TagLib::ID3v2::FrameFactory::instance(), false);
        if (tagOnly.isValid() && tagOnly.hasID3v2Tag())
            return Formats{{MetadataFormat::id3, id3v2Items(tagOnly.ID3v2Tag())}};
    }
    if (file.hasID3v2Tag())
        return Formats{{MetadataFormat::id3, id3v2Items(file.ID3v2Tag())}};
    if (file.hasID3v1Tag())
        return Formats{{MetadataFormat::id3, id3v1Items(file.ID3v1Tag())}};
    return Formats{};
}

Result readMp4(TagLib::IOStream *stream, MediaInput &input)
{
    if (!boxesNestShallowly(input))
        return std::nullopt;
    TagLib::MP4::File file(stream, false);
    if (!file.isValid())
        return std::nullopt;
    if (!file.hasMP4Tag())
        return Formats{};
    return Formats{{MetadataFormat::iTunes, mp4Items(file.tag())}};
}

Result readFlac(TagLib::IOStream *stream)
{
    TagLib::FLAC::File file(stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return std::nullopt;
    Formats formats;
    TagLib::Ogg::XiphComment *comment = file.hasXiphComment() ? file.xiphComment() : nullptr;
    Items items = xiphItems(comment);
    Pictures pictures;
    appendPictures(items, pictures, file.pictureList(), QStringLiteral("PICTURE"));
    if (comment)
        appendPictures(items, pictures, comment->pictureList(), QStringLiteral("METADATA_BLOCK_PICTURE"));
    preferFrontCover(items, pictures);
    if (comment || !items.isEmpty())
        formats.append({MetadataFormat::vorbisComment, items});
    if (file.hasID3v2Tag()) {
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
        for (const MetadataItem &item : id3v2Items(file.ID3v2Tag())) {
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

Result readOgg(TagLib::IOStream *stream)
{
    {
        TagLib::Ogg::Vorbis::File file(stream, false);
        if (file.isValid())
            return xiphFormats(file.tag());
    }
    stream->seek(0);
    {
        TagLib::Ogg::Opus::File file(stream, false);
        if (file.isValid())
            return xiphFormats(file.tag());
    }
    stream->seek(0);
    TagLib::Ogg::FLAC::File file(stream, false);
    if (file.isValid())
        return xiphFormats(file.tag());
    return std::nullopt;
}

Result readWav(TagLib::IOStream *stream)
{
    TagLib::RIFF::WAV::File file(stream, false);
    if (!file.isValid())
        return std::nullopt;
    Formats formats;
    if (file.hasInfoTag())
        formats.append({MetadataFormat::riffInfo, infoItems(file.InfoTag())});
    if (file.hasID3v2Tag())
        formats.append({MetadataFormat::id3, id3v2Items(file.ID3v2Tag())});
    return formats;
}

Result readAiff(TagLib::IOStream *stream)
{
    TagLib::RIFF::AIFF::File file(stream, false);
    if (!file.isValid())
        return std::nullopt;
    if (!file.hasID3v2Tag())
        return Formats{};
    return Formats{{MetadataFormat::id3, id3v2Items(file.tag())}};
}

} // namespace

namespace TagItems {

Loaded<QList<MetadataFormatItems>> read(MediaInput &input, const QString &containerName)
{
    InputStream stream(input);
    switch (containerOf(containerName, input.path())) {
    case Container::mpeg:
        return readMpeg(&stream);
    case Container::mp4:
        return readMp4(&stream, input);
    case Container::flac:
        return readFlac(&stream);
    case Container::ogg:
        return readOgg(&stream);
    case Container::wav:
        return readWav(&stream);
    case Container::aiff:
        return readAiff(&stream);
    case Container::unknown:
        break;
    }
    return std::nullopt;
}

} // namespace TagItems
