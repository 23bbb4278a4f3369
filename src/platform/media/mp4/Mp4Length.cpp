#include "platform/media/mp4/Mp4Length.h"

#include "platform/media/MediaInput.h"
#include "platform/media/mp4/Mp4Samples.h"

#include <algorithm>
#include <limits>

namespace Mp4Length {

namespace {

// FFmpeg takes an iTunSMPB delay of fewer samples than this.
constexpr qint64 longestPriming = 16384;

// value in units of from per second, in units of to per second (rounded
// down), or empty past 64 bits.
std::optional<qint64> rescaled(qint64 value, qint64 to, qint64 from)
{
    if (value < 0 || to <= 0 || from <= 0)
        return std::nullopt;
    const __int128 result = __int128(value) * to / from;
    if (result > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return qint64(result);
}

} // namespace

std::optional<qint64> frames(const HiddenMetadata::Mp4::Timing &timing, int stream, int rate)
{
    if (stream != timing.stream || !timing.indexedTime || timing.otherEdits || timing.timeScale <= 0 || rate <= 0)
        return std::nullopt;
    qint64 media = *timing.indexedTime;
    if (timing.mediaDuration > 0)
        media = std::min(media, timing.mediaDuration);
    if (timing.heldTime)
        media = std::min(media, *timing.heldTime);
    // Samples of no duration tell no length.
    const std::optional<qint64> mediaFrames = rescaled(media, rate, timing.timeScale);
    if (!mediaFrames || media <= 0)
        return std::nullopt;
    const bool gaplessDelay = timing.gapless && timing.gapless->priming > 0 && timing.gapless->priming < longestPriming;
    qint64 priming = 0;
    if (gaplessDelay)
        priming = timing.gapless->priming;
    else if (timing.edit)
        priming = rescaled(timing.edit->mediaTime, rate, timing.timeScale).value_or(*mediaFrames);
    qint64 length = std::max<qint64>(0, *mediaFrames - priming);
    if (timing.edit) {
        const std::optional<qint64> start = rescaled(timing.edit->mediaTime, rate, timing.timeScale);
        const std::optional<qint64> span = rescaled(timing.edit->duration, rate, timing.edit->movieTimeScale);
        if (start && span && *start <= std::numeric_limits<qint64>::max() - *span) {
            const qint64 editEnd = std::max<qint64>(0, *start + *span - priming);
            if (editEnd < length - rate / 500)
                length = editEnd;
        }
    } else if (timing.gapless && timing.gapless->samples > 0) {
        length = std::min(length, timing.gapless->samples);
    }
    return length;
}

std::optional<qint64> heldTime(MediaInput &input, const HiddenMetadata::Mp4::SampleTables &tables,
                               const Mp4Samples::ChunkRuns &runs)
{
    // The tables are read again: what that takes is no part of FFmpeg's
    // share of the budget.
    const auto bytes = [](const HiddenMetadata::Mp4::SampleTables::Table &table, qint64 entrySize) {
        return table.entries * entrySize;
    };
    input.extendBudget(bytes(tables.chunkOffsets, tables.wideOffsets ? 8 : 4) + bytes(tables.chunkRuns, 12) +
                       (tables.sampleSize > 0 ? 0 : bytes(tables.sizes, 4)) + bytes(tables.times, 8));
    Mp4Samples samples(input, tables);
    // The last chunk, the furthest in a file that holds its chunks in
    // order, ends within the file: nothing is cut.
    const std::optional<qint64> lastChunkEnd = samples.lastChunkEnd(runs);
    if (lastChunkEnd && *lastChunkEnd <= input.size())
        return std::nullopt;
    const qint64 indexed = runs.counted;
    const std::optional<qint64> held = samples.wholeBefore(input.size(), indexed);
    const bool cutShort = held && *held < indexed;
    if (!cutShort)
        return std::nullopt;
    return samples.timeBefore(*held);
}

} // namespace Mp4Length
