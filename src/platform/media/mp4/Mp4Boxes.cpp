#include "platform/media/mp4/Mp4Boxes.h"

#include "platform/media/ByteOrder.h"
#include "platform/media/MediaInput.h"
#include "platform/media/mp4/Mp4Length.h"
#include "platform/media/mp4/Mp4Samples.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace HiddenMetadata {

using ByteOrder::bigEndian32;
using ByteOrder::fourCc;

namespace {

// ---- MP4 ----

struct Box
{
    qint64 at = 0;
    qint64 size = 0;
    int headerSize = 8;
    quint32 type = 0;

    qint64 payload() const { return at + headerSize; }
    qint64 end() const { return at + size; }
};

// The box at at, which must end by end.
std::optional<Box> boxAt(MediaInput &input, qint64 at, qint64 end)
{
    if (end - at < 8)
        return std::nullopt;
    const std::optional<Mp4BoxHeader> header = mp4BoxHeader(input, at);
    if (!header || header->size > quint64(std::numeric_limits<qint64>::max()) || end - at < header->headerSize)
        return std::nullopt;
    Box box;
    box.at = at;
    box.type = header->type;
    box.headerSize = header->headerSize;
    box.size = header->size == 0 ? end - at : qint64(header->size);
    if (box.size < box.headerSize || box.size > end - at)
        return std::nullopt;
    return box;
}

// The boxes one after another in [from, end), up to the first that does not fit.
std::vector<Box> boxesIn(MediaInput &input, qint64 from, qint64 end)
{
    std::vector<Box> boxes;
    while (from < end && !input.spent()) {
        const std::optional<Box> box = boxAt(input, from, end);
        if (!box)
            break;
        boxes.push_back(*box);
        from = box->end();
    }
    return boxes;
}

// A free box over [at, at + length) (length >= 8).
void freeBox(Patches &patches, qint64 at, qint64 length)
{
    QByteArray header;
    auto append32 = [&header](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xFF));
    };
    if (length > qint64(std::numeric_limits<quint32>::max())) {
        append32(1);
        append32(fourCc("free"));
        append32(quint32(quint64(length) >> 32));
        append32(quint32(quint64(length) & 0xFFFFFFFF));
    } else {
        append32(quint32(length));
        append32(fourCc("free"));
    }
    patches.set(at, header);
}

// Every child but the kept ones shown as free space: one free box over each
// run of them.
void keepOnly(Patches &patches, const std::vector<Box> &children, const std::vector<const Box *> &kept)
{
    qint64 runStart = -1, runEnd = -1;
    for (const Box &child : children) {
        if (std::find(kept.begin(), kept.end(), &child) != kept.end()) {
            if (runStart >= 0)
                freeBox(patches, runStart, runEnd - runStart);
            runStart = -1;
            continue;
        }
        if (runStart < 0)
            runStart = child.at;
        runEnd = child.end();
    }
    if (runStart >= 0)
        freeBox(patches, runStart, runEnd - runStart);
}

// The gapless item: FFmpeg takes the encoder delay from it.
constexpr qint64 largestKeptItem = 4096;
const QByteArray gaplessName = QByteArrayLiteral("iTunSMPB");

class Mp4Walk
{
public:
    explicit Mp4Walk(MediaInput &input) : m_input(input) {}

    void walkTop(qint64 start)
    {
        if (start == 0)
            result.itemList.emplace();
        bool firstMoov = true;
        for (const Box &box : boxesIn(m_input, start, m_input.size())) {
            if (box.type == fourCc("moov")) {
                // Read whole, sample tables and all, by FFmpeg (and partly by
                // this walk): its size in the file adds to what reading the
                // headers may spend.
                m_input.extendBudget(box.size > std::numeric_limits<qint64>::max() / 2 ? box.size : 2 * box.size);
                walkMoov(box, std::exchange(firstMoov, false));
            } else if (box.type == fourCc("meta"))
                hideTags(box, nullptr);
        }
    }

    Mp4 result;

private:
    qint64 m_movieTimeScale = 0;

    // What the walk needs to know of a track before choosing one.
    struct Track
    {
        const Box *trak = nullptr;
        bool audio = false;
        bool enabled = false;
        qint64 samples = 0; // as its size table claims them
    };

    // Whether FFmpeg makes an audio stream of a track: by its first sample
    // description's format (its four bytes as a little-endian number, as
    // FFmpeg's tag tables hold them), unless its handler says video; as
    // FFmpeg's mov demuxer decides, whatever else the handler says, or
    // without one.
    static bool audioFormat(quint32 format)
    {
        static const AVCodecTag *const movAudio[] = {avformat_get_mov_audio_tags(), nullptr};
        static const AVCodecTag *const riffAudio[] = {avformat_get_riff_audio_tags(), nullptr};
        if (movAudio[0] && av_codec_get_id(movAudio, format) != AV_CODEC_ID_NONE)
            return true;
        // "ms" and "TS" followed by a WAVE format number.
        const quint32 prefix = format & 0xFFFF;
        return riffAudio[0] &&
               (prefix == (quint32('m') | (quint32('s') << 8)) || prefix == (quint32('T') | (quint32('S') << 8))) &&
               av_codec_get_id(riffAudio, qbswap(format) & 0xFFFF) != AV_CODEC_ID_NONE;
    }

    Track trackOf(const Box &trak)
    {
        Track track;
        track.trak = &trak;
        bool video = false;
        std::optional<quint32> format;
        for (const Box &box : boxesIn(m_input, trak.payload(), trak.end())) {
            unsigned char bytes[16];
            if (box.type == fourCc("tkhd") && m_input.read(box.payload(), reinterpret_cast<char *>(bytes), 4) == 4)
                track.enabled = bytes[3] & 1;
            if (box.type != fourCc("mdia"))
                continue;
            for (const Box &child : boxesIn(m_input, box.payload(), box.end())) {
                if (child.type == fourCc("hdlr") && child.end() - child.payload() >= 12 &&
                    m_input.read(child.payload(), reinterpret_cast<char *>(bytes), 12) == 12)
                    video = bigEndian32(bytes + 8) == fourCc("vide");
                if (child.type != fourCc("minf"))
                    continue;
                for (const Box &stbl : boxesIn(m_input, child.payload(), child.end())) {
                    if (stbl.type != fourCc("stbl"))
                        continue;
                    for (const Box &table : boxesIn(m_input, stbl.payload(), stbl.end())) {
                        const qint64 bytesIn = std::min<qint64>(table.end() - table.payload(), 16);
                        if (bytesIn < 12 ||
                            m_input.read(table.payload(), reinterpret_cast<char *>(bytes), bytesIn) != bytesIn)
                            continue;
                        if (table.type == fourCc("stsd") && bytesIn >= 16 && !format)
                            format = qFromLittleEndian<quint32>(bytes + 12);
                        else if (table.type == fourCc("stsz"))
                            track.samples = bigEndian32(bytes + 8);
                    }
                }
            }
        }
        track.audio = !video && format && audioFormat(*format);
        return track;
    }

    void walkMoov(const Box &moov, bool first)
    {
        const std::vector<Box> boxes = boxesIn(m_input, moov.payload(), moov.end());
        std::vector<Track> tracks;
        bool firstUdta = first;
        for (const Box &box : boxes) {
            if (box.type == fourCc("udta"))
                hideTags(box, std::exchange(firstUdta, false) && result.itemList ? &*result.itemList : nullptr);
            else if (box.type == fourCc("meta"))
                hideTags(box, nullptr);
            else if (box.type == fourCc("trak"))
                tracks.push_back(trackOf(box));
        }
        if (first)
            m_movieTimeScale = movieTimeScale(boxes);
        const Track *played = nullptr;
        for (const Track &track : tracks) {
            if (track.audio && track.enabled) {
                played = &track;
                break;
            }
        }
        for (const Track &track : tracks) {
            if (!played && track.audio)
                played = &track;
        }
        for (const Track &track : tracks) {
            if (&track == played) {
                walkTrak(*track.trak, first);
                if (first)
                    result.timing.stream = int(&track - tracks.data());
                continue;
            }
            freeBox(result.otherTracks, track.trak->at, track.trak->size);
            ++result.otherTrackCount;
            result.otherTrackEntries += track.samples;
            // Shown to FFmpeg (below the thresholds), its tags are hidden too.
            for (const Box &box : boxesIn(m_input, track.trak->payload(), track.trak->end())) {
                if (box.type == fourCc("udta") || box.type == fourCc("meta"))
                    hideTags(box, nullptr);
            }
        }
    }

    // mvhd's time scale, or 0.
    qint64 movieTimeScale(const std::vector<Box> &moov)
    {
        for (const Box &box : moov) {
            unsigned char bytes[24];
            if (box.type != fourCc("mvhd") || box.end() - box.payload() < 24 ||
                m_input.read(box.payload(), reinterpret_cast<char *>(bytes), 24) != 24)
                continue;
            return bigEndian32(bytes + (bytes[0] == 1 ? 20 : 12));
        }
        return 0;
    }

    // An edit list of one edit that plays the samples from a time on at the
    // normal rate is noted as the timing's edit; any other as otherEdits.
    void noteEdits(const Box &edts)
    {
        const std::vector<Box> lists = boxesIn(m_input, edts.payload(), edts.end());
        Mp4::Timing &timing = result.timing;
        const bool noted = timing.edit || timing.otherEdits;
        timing.edit.reset();
        timing.otherEdits = true;
        if (noted || lists.size() != 1 || lists.front().type != fourCc("elst"))
            return;
        const Box &elst = lists.front();
        unsigned char b[28];
        const qint64 bytes = std::min<qint64>(elst.end() - elst.payload(), sizeof b);
        if (bytes < 8 || m_input.read(elst.payload(), reinterpret_cast<char *>(b), bytes) != bytes)
            return;
        const bool wide = b[0] == 1;
        if (bigEndian32(b + 4) != 1 || bytes < (wide ? 28 : 20))
            return;
        const auto be64 = [](const unsigned char *at) {
            return (quint64(bigEndian32(at)) << 32) | bigEndian32(at + 4);
        };
        const qint64 duration = wide ? qint64(be64(b + 8)) : qint64(bigEndian32(b + 8));
        const qint64 mediaTime = wide ? qint64(be64(b + 16)) : qint64(qint32(bigEndian32(b + 12)));
        const quint32 rate = bigEndian32(b + (wide ? 24 : 16));
        if (duration <= 0 || mediaTime < 0 || rate != 0x10000 || m_movieTimeScale <= 0 ||
            m_movieTimeScale > std::numeric_limits<int>::max())
            return;
        timing.edit = Mp4::Edit{mediaTime, duration, m_movieTimeScale};
        timing.otherEdits = false;
    }

    // edits: whether the track's edit list is the one FFmpeg reads.
    void walkTrak(const Box &trak, bool edits)
    {
        Tables tables;
        for (const Box &box : boxesIn(m_input, trak.payload(), trak.end())) {
            if (box.type == fourCc("edts") && edits)
                noteEdits(box);
            else if (box.type == fourCc("udta") || box.type == fourCc("meta"))
                hideTags(box, nullptr);
            else if (box.type == fourCc("mdia"))
                walkTables(box, 0, tables);
        }
        const bool complete = tables.found.sizes.countAt > 0 && tables.found.times.countAt > 0 &&
                              tables.found.chunkRuns.countAt > 0 && tables.found.chunkOffsets.countAt > 0;
        // Raw audio (one time of one tick for every sample, of one size) is
        // indexed by chunks, the rest sample by sample.
        unsigned char firstTimes[12];
        const bool rawAudio =
            tables.sampleSize > 0 && tables.found.times.entries == 1 &&
            m_input.read(tables.found.times.countAt, reinterpret_cast<char *>(firstTimes), 12) == 12 &&
            bigEndian32(firstTimes + 8) == 1;
        // Of the first movie box's played track, as FFmpeg reads the first.
        Mp4::Timing ignored;
        Mp4::Timing &timing = edits ? result.timing : ignored;
        timing.timeScale = tables.found.timeScale;
        timing.mediaDuration = tables.found.duration;
        timing.samples = rawAudio ? tables.found.chunkOffsets.entries : tables.found.sizes.entries;
        Mp4Samples::ChunkRuns runs;
        if (complete) {
            Mp4Samples samples(m_input, tables.found);
            runs = samples.chunkRuns();
            if (runs.counted > 0 && !m_input.spent())
                timing.indexedTime = samples.timeBefore(runs.counted);
            if (edits && runs.counted > 0 && !m_input.spent())
                timing.heldTime = Mp4Length::heldTime(m_input, tables.found, runs);
            tables.plain = tables.plain && runs.readable && runs.inOrder && !runs.pastTheChunks;
        }
        checkClaims(tables, runs, rawAudio);
        if (edits && complete && tables.plain && tables.sampleSize == 0 && tables.found.timeScale > 0)
            result.tables = tables.found;
    }

    // What a track's sample tables claim.
    struct Tables
    {
        qint64 sampleSize = 0;  // stsz: one size for every sample, or 0
        qint64 sampleCount = 0; // stsz: the samples it counts
        Mp4::SampleTables found;
        // No table but those a reader walks alone, each once, and every
        // chunk run of the first sample description.
        bool plain = true;
    };

    // mdia > minf > stbl > the sample tables.
    void walkTables(const Box &parent, int depth, Tables &tables)
    {
        for (const Box &box : boxesIn(m_input, parent.payload(), parent.end())) {
            if (depth < 2 && (box.type == fourCc("minf") || box.type == fourCc("stbl")))
                walkTables(box, depth + 1, tables);
            else if (depth == 0 && box.type == fourCc("mdhd"))
                noteMediaHeader(box, tables.found);
            else if (depth == 2)
                countTable(box, tables);
        }
    }

    void noteMediaHeader(const Box &mdhd, Mp4::SampleTables &tables)
    {
        unsigned char b[32];
        const qint64 bytes = std::min<qint64>(mdhd.end() - mdhd.payload(), sizeof b);
        if (bytes < 4 || m_input.read(mdhd.payload(), reinterpret_cast<char *>(b), bytes) != bytes)
            return;
        const bool wide = b[0] == 1;
        if (bytes < (wide ? 32 : 20))
            return;
        // Only what FFmpeg reads as it is (its time scale is an int).
        const quint32 timeScale = bigEndian32(b + (wide ? 20 : 12));
        const quint64 duration =
            wide ? (quint64(bigEndian32(b + 24)) << 32) | bigEndian32(b + 28) : bigEndian32(b + 16);
        if (timeScale <= quint32(std::numeric_limits<int>::max()) &&
            duration <= quint64(std::numeric_limits<qint64>::max())) {
            tables.timeScale = timeScale;
            tables.duration = qint64(duration);
        }
    }

    // The entries a sample table holds in the file (not those it claims),
    // and what the track's tables claim.
    void countTable(const Box &box, Tables &tables)
    {
        unsigned char header[12];
        const qint64 bytes = box.end() - box.payload();
        if (bytes < 8 || m_input.read(box.payload(), reinterpret_cast<char *>(header), 12) < 8)
            return;
        qint64 entries = 0;
        // A table of the kind a reader walks alone, once: where its count is.
        const auto note = [&](Mp4::SampleTables::Table &table, qint64 countAt) {
            tables.plain = tables.plain && table.countAt == 0;
            table = {countAt, entries};
        };
        switch (box.type) {
        case fourCc("stsz"):
            if (bytes >= 12) {
                tables.sampleSize = bigEndian32(header + 4);
                tables.sampleCount = bigEndian32(header + 8);
                tables.found.sampleSize = tables.sampleSize;
                // One size for all: FFmpeg indexes every sample counted,
                // which checkClaims keeps to what the file can hold.
                entries = tables.sampleSize != 0 ? std::min(tables.sampleCount, m_input.size() / tables.sampleSize)
                                                 : std::min<qint64>(tables.sampleCount, (bytes - 12) / 4);
                note(tables.found.sizes, box.payload() + 8);
            }
            break;
        case fourCc("stz2"):
            if (bytes >= 12 && header[7] != 0)
                entries = std::min<qint64>(bigEndian32(header + 8), (bytes - 12) * 8 / header[7]);
            tables.plain = false;
            break;
        case fourCc("stco"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 4);
            note(tables.found.chunkOffsets, box.payload() + 4);
            break;
        case fourCc("co64"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 8);
            note(tables.found.chunkOffsets, box.payload() + 4);
            tables.found.wideOffsets = true;
            break;
        case fourCc("stss"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 4);
            tables.plain = false;
            break;
        case fourCc("stts"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 8);
            note(tables.found.times, box.payload() + 4);
            break;
        case fourCc("ctts"):
        case fourCc("stps"):
        case fourCc("sdtp"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 8);
            tables.plain = false;
            break;
        case fourCc("sbgp"):
            // Of sample groups FFmpeg reads only those of random access
            // points (its keyframes); encoders write AAC's roll groups.
            tables.plain = tables.plain && bytes >= 8 && bigEndian32(header + 4) != fourCc("rap ");
            break;
        case fourCc("stsc"):
            entries = std::min<qint64>(bigEndian32(header + 4), (bytes - 8) / 12);
            note(tables.found.chunkRuns, box.payload() + 4);
            break;
        default:
            break;
        }
        result.largestTable = std::max(result.largestTable, entries);
    }

    // A sample takes a byte of the file at least (its constant size, when
    // the table gives one); the samples a chunk holds, at least one byte per
    // 1024 of them (FFmpeg indexes raw audio by runs of 1024 samples per
    // chunk). A claim beyond that cannot lie in the file; it is refused when
    // FFmpeg would index every sample claimed (a file cut short claims what
    // it held, and plays what is left).
    void checkClaims(const Tables &tables, const Mp4Samples::ChunkRuns &runs, bool rawAudio)
    {
        const qint64 fileSize = m_input.size();
        if (tables.sampleSize > 0 && !rawAudio && tables.sampleCount > fileSize / tables.sampleSize &&
            tables.sampleCount > mostClaimedSamples)
            result.damaged = true;
        if (runs.claimed > __int128(fileSize) * 1024)
            result.damaged = true;
    }

    // A udta or meta box, counted in what the tags hold.
    void hideTags(const Box &box, Mp4ItemList *list)
    {
        result.tagBytes += box.size;
        if (box.type == fourCc("udta"))
            hideUdta(box, list);
        else
            hideMeta(box, list);
    }

    // list: where to note the item list found, for the tag reader.
    void hideUdta(const Box &udta, Mp4ItemList *list)
    {
        const std::vector<Box> children = boxesIn(m_input, udta.payload(), udta.end());
        std::vector<const Box *> kept;
        for (const Box &child : children) {
            if (child.type == fourCc("meta") && kept.empty()) {
                hideMeta(child, list);
                kept.push_back(&child);
            } else if (child.type == fourCc("meta")) {
                countMeta(metaChildren(child));
            }
        }
        result.hiddenItems += qint64(children.size() - kept.size());
        result.tagEntries += qint64(children.size());
        keepOnly(result.patches, children, kept);
    }

    std::vector<Box> metaChildren(const Box &meta)
    {
        // An ISO meta box has a version and flags before its boxes; a
        // QuickTime one starts with its handler box.
        unsigned char first[8];
        qint64 from = meta.payload();
        if (m_input.read(from, reinterpret_cast<char *>(first), 8) == 8 && bigEndian32(first + 4) != fourCc("hdlr"))
            from += 4;
        return boxesIn(m_input, from, meta.end());
    }

    // What a meta box holds, counted in what the tags hold; its first item
    // list is left to the caller.
    void countMeta(const std::vector<Box> &children, const Box *firstList = nullptr)
    {
        for (const Box &child : children) {
            countExpanding(child);
            if (child.type == fourCc("ilst") && &child != firstList)
                countItems(boxesIn(m_input, child.payload(), child.end()));
        }
        result.tagEntries += qint64(children.size());
    }

    void hideMeta(const Box &meta, Mp4ItemList *list)
    {
        const std::vector<Box> children = metaChildren(meta);
        const Box *handler = nullptr;
        const Box *items = nullptr;
        for (const Box &child : children) {
            if (!handler && child.type == fourCc("hdlr"))
                handler = &child;
            else if (!items && child.type == fourCc("ilst"))
                items = &child;
        }
        countMeta(children, items);
        if (items)
            hideItems(*items, list);
        std::vector<const Box *> kept;
        for (const Box *box : {handler, items}) {
            if (box)
                kept.push_back(box);
        }
        result.hiddenItems += qint64(children.size() - kept.size());
        keepOnly(result.patches, children, kept);
    }

    // A box within a meta box whose parse FFmpeg would expand: an ID3v2 tag
    // (it inflates compressed frames), keys claiming more entries than
    // their box holds (it allocates as many); keys count as entries.
    void countExpanding(const Box &box)
    {
        unsigned char count[8];
        if (box.type == fourCc("ID32"))
            result.expandingTags = true;
        if (box.type != fourCc("keys"))
            return;
        // Version and flags, the count, then entries of 8 bytes at least.
        const qint64 claimed = m_input.read(box.payload(), reinterpret_cast<char *>(count), 8) == 8
                                   ? qint64(bigEndian32(count + 4))
                                   : std::numeric_limits<qint64>::max();
        if (claimed > (box.end() - box.payload() - 8) / 8)
            result.expandingTags = true;
        else
            result.tagEntries += claimed;
    }

    // An item list's items and pictures (covr data), counted in what the tags hold.
    void countItems(const std::vector<Box> &items)
    {
        result.tagEntries += qint64(items.size());
        for (const Box &item : items) {
            if (item.type == fourCc("covr")) {
                for (const Box &data : boxesIn(m_input, item.payload(), item.end()))
                    result.pictures += data.type == fourCc("data") ? 1 : 0;
            }
        }
    }

    // The item, read whole, when it is the gapless one.
    std::optional<QByteArray> gaplessItem(const Box &item)
    {
        if (item.type != fourCc("----") || item.size > largestKeptItem || item.headerSize != 8)
            return std::nullopt;
        QByteArray bytes(int(item.size), Qt::Uninitialized);
        if (m_input.read(item.at, bytes.data(), item.size) != item.size)
            return std::nullopt;
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        for (qint64 at = 8; at + 12 <= item.size;) {
            const qint64 size = bigEndian32(b + at);
            if (size < 8 || size > item.size - at)
                break;
            if (bigEndian32(b + at + 4) == fourCc("name"))
                return bytes.mid(int(at + 12), int(size - 12)) == gaplessName ? std::optional(bytes) : std::nullopt;
            at += size;
        }
        return std::nullopt;
    }

    // The iTunSMPB item's figures: its data is text, hexadecimal numbers
    // apart (a first one, then the delay, the padding and the samples).
    static std::optional<Mp4::Gapless> gaplessOf(const QByteArray &item)
    {
        const auto *b = reinterpret_cast<const unsigned char *>(item.constData());
        for (qint64 at = 8; at + 16 <= item.size();) {
            const qint64 size = bigEndian32(b + at);
            if (size < 8 || size > item.size() - at)
                break;
            if (bigEndian32(b + at + 4) != fourCc("data") || size < 16) {
                at += size;
                continue;
            }
            const QList<QByteArray> fields = item.mid(int(at + 16), int(size - 16)).simplified().split(' ');
            bool ok[3] = {};
            if (fields.size() < 4)
                return std::nullopt;
            Mp4::Gapless gapless{fields[1].toLongLong(&ok[0], 16), fields[2].toLongLong(&ok[1], 16),
                                 fields[3].toLongLong(&ok[2], 16)};
            if (!ok[0] || !ok[1] || !ok[2] || gapless.priming < 0 || gapless.padding < 0 || gapless.samples < 0)
                return std::nullopt;
            return gapless;
        }
        return std::nullopt;
    }

    void hideItems(const Box &ilst, Mp4ItemList *list)
    {
        const std::vector<Box> items = boxesIn(m_input, ilst.payload(), ilst.end());
        if (list) {
            list->found = true;
            list->at = ilst.at;
            list->size = ilst.size;
            list->items.reserve(items.size());
            for (const Box &item : items)
                list->items.push_back({item.at, item.size, item.type});
        }
        countItems(items);
        std::optional<QByteArray> kept;
        for (const Box &item : items) {
            if (!kept) {
                kept = gaplessItem(item);
                if (kept && !result.timing.gapless)
                    result.timing.gapless = gaplessOf(*kept);
            }
        }
        const qint64 keptSize = kept ? qint64(kept->size()) : 0;
        if (items.size() == (kept ? 1U : 0U) && ilst.headerSize == 8)
            return; // nothing to hide
        result.hiddenItems += qint64(items.size()) - (kept ? 1 : 0);
        // The ilst box shrinks to its header and the kept item, moved to its
        // start; what is left of its bytes is a free box.
        qint64 rest = ilst.size - 8 - keptSize;
        if (rest > 0 && rest < 8) {
            kept.reset();
            rest = ilst.size - 8;
        }
        QByteArray shrunk;
        const quint32 size = quint32(8 + (kept ? keptSize : 0));
        for (int shift = 24; shift >= 0; shift -= 8)
            shrunk.append(char((size >> shift) & 0xFF));
        shrunk.append("ilst", 4);
        if (kept)
            shrunk.append(*kept);
        result.patches.set(ilst.at, shrunk);
        if (rest >= 8)
            freeBox(result.patches, ilst.at + shrunk.size(), rest);
    }

    MediaInput &m_input;
};

} // namespace

std::optional<Mp4BoxHeader> mp4BoxHeader(MediaInput &input, qint64 at)
{
    unsigned char bytes[16];
    if (input.read(at, reinterpret_cast<char *>(bytes), 8) != 8)
        return std::nullopt;
    Mp4BoxHeader header;
    header.type = bigEndian32(bytes + 4);
    header.size = bigEndian32(bytes);
    if (header.size == 1) {
        if (input.read(at + 8, reinterpret_cast<char *>(bytes + 8), 8) != 8)
            return std::nullopt;
        header.size = (quint64(bigEndian32(bytes + 8)) << 32) | bigEndian32(bytes + 12);
        header.headerSize = 16;
    }
    return header;
}

bool Mp4::ordinaryTags() const
{
    return !expandingTags && tagBytes <= Containers::tagBytesShown && tagEntries <= Containers::tagEntriesShown &&
           pictures <= Containers::tagPicturesShown;
}

Mp4 mp4(MediaInput &input, qint64 start)
{
    Mp4Walk walk(input);
    walk.walkTop(start);
    return std::move(walk.result);
}

Patches firstSampleOnly(MediaInput &input, const Mp4::SampleTables &tables)
{
    // The first chunk run and the first run of times, each read with its count.
    unsigned char runs[16], times[12];
    if (tables.sizes.entries < 1 || tables.chunkOffsets.entries < 1 || tables.chunkRuns.entries < 1 ||
        tables.times.entries < 1 ||
        input.read(tables.chunkRuns.countAt, reinterpret_cast<char *>(runs), sizeof runs) != sizeof runs ||
        input.read(tables.times.countAt, reinterpret_cast<char *>(times), sizeof times) != sizeof times ||
        bigEndian32(runs + 4) != 1 || bigEndian32(runs + 8) < 1 || bigEndian32(times + 4) < 1)
        return {};
    static const QByteArray one("\0\0\0\1", 4);
    Patches patches;
    for (const qint64 at : {tables.sizes.countAt, tables.chunkOffsets.countAt, tables.chunkRuns.countAt,
                            tables.chunkRuns.countAt + 8, tables.times.countAt, tables.times.countAt + 4})
        patches.set(at, one);
    return patches;
}

namespace {

// The item list of an MP4 file, by a walk of its own.
Mp4ItemList itemListOf(MediaInput &input)
{
    Mp4ItemList list;
    const auto childrenOf = [&input](const std::vector<Box> &boxes, quint32 type) {
        for (const Box &box : boxes) {
            if (box.type == type)
                return boxesIn(input, box.payload(), box.end());
        }
        return std::vector<Box>();
    };
    const std::vector<Box> udta =
        childrenOf(childrenOf(boxesIn(input, 0, input.size()), fourCc("moov")), fourCc("udta"));
    const auto meta = std::find_if(udta.begin(), udta.end(), [](const Box &box) { return box.type == fourCc("meta"); });
    if (meta == udta.end())
        return list;
    // An ISO meta box has a version and flags before its boxes; a QuickTime
    // one starts with its handler box.
    unsigned char first[8];
    qint64 from = meta->payload();
    if (input.read(from, reinterpret_cast<char *>(first), 8) == 8 && bigEndian32(first + 4) != fourCc("hdlr"))
        from += 4;
    const std::vector<Box> children = boxesIn(input, from, meta->end());
    const auto ilst =
        std::find_if(children.begin(), children.end(), [](const Box &box) { return box.type == fourCc("ilst"); });
    if (ilst == children.end())
        return list;
    list.found = true;
    list.at = ilst->at;
    list.size = ilst->size;
    for (const Box &item : boxesIn(input, ilst->payload(), ilst->end()))
        list.items.push_back({item.at, item.size, item.type});
    return list;
}

} // namespace

Patches mp4ItemsKept(MediaInput &input, const KeepItem &keep)
{
    Patches patches;
    std::shared_ptr<const Mp4ItemList> list = input.mp4ItemList();
    if (!list)
        list = std::make_shared<const Mp4ItemList>(itemListOf(input));
    if (!list->found)
        return patches;
    // Asked first, so a list of items all kept (a cover among them) is not
    // read here too: TagLib reads it.
    std::vector<const Mp4ItemList::Item *> kept;
    for (const Mp4ItemList::Item &item : list->items) {
        if (keep(item.type))
            kept.push_back(&item);
    }
    if (kept.size() == list->items.size())
        return patches;
    QByteArray shrunk(8, '\0');
    for (const Mp4ItemList::Item *item : kept) {
        const qsizetype at = shrunk.size();
        shrunk.resize(at + qsizetype(item->size));
        if (input.read(item->at, shrunk.data() + at, item->size) != item->size)
            return patches;
    }
    // Each item left out is a box of 8 bytes at least: the rest holds a free box.
    qToBigEndian<quint32>(quint32(shrunk.size()), shrunk.data());
    std::memcpy(shrunk.data() + 4, "ilst", 4);
    patches.set(list->at, shrunk);
    freeBox(patches, list->at + shrunk.size(), list->size - shrunk.size());
    return patches;
}

} // namespace HiddenMetadata
