/*
 * Walks the sample tables of an MP4 track together to give each sample its place, size, time and
 * duration. toNextChunk() finds a chunk's offset and sample count, the sizes then move the offset
 * through that chunk, and TimeRuns turns each run of times into one duration. Table reads go
 * through Table::entry(), which keeps a window of entries in memory. The position of the walk is
 * in the members that restart() resets. wholeBefore() moves that position, while the sums
 * (timesTotal(), chunkRuns(), timeBefore()) and lastChunkEnd() keep to local state and can be
 * called between two next() calls.
 */
#include "platform/media/mp4/Mp4Samples.h"

#include "platform/media/MediaInput.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 windowEntries = 4096;
// FFmpeg stops its index at a sample claiming more.
constexpr qint64 largestSample = 0x3FFFFFFF;

// Reads at most 8 bytes, the highest first: 00 00 01 02 gives 258.
quint64 bigEndian(const unsigned char *b, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | b[i];
    return value;
}

// FFmpeg takes a larger time table delta for a negative one (a correction
// of the decoding times), lasting a tick: a delta of 2^32 - 1 is not 27 hours.
constexpr quint32 largestDelta = 0xFFFFFFFFU - 48000 * 10;

} // namespace

// The duration FFmpeg gives each sample of the next run, and so of every
// run in order: a negative delta (taken as a tick) is made up for by the
// runs after it, each sample shorter by the time the track is ahead, down
// to a tick.
qint64 Mp4Samples::TimeRuns::next(const unsigned char *run)
{
    const qint64 count = qint64(bigEndian(run, 4));
    const quint32 delta = quint32(bigEndian(run + 4, 4));
    qint64 duration = delta;
    if (delta > largestDelta) {
        duration = 1;
        // The delta counts here with its sign, while the samples get a tick each. Ten samples of
        // delta -5 leave corrected at -50 and current at 10, a lead of 60 ticks for later runs to
        // take back.
        corrected += __int128(qint32(delta) < 0 ? qint32(delta) : 1) * count;
    } else {
        corrected += __int128(delta) * count;
    }
    current += __int128(duration) * count;
    if (current > corrected) {
        // Continuing with a run of 20 samples of delta 1000: current is 20010 and corrected 19950,
        // so the drift is 60 / 20 = 3 ticks a sample and each lasts 997. The division rounds down,
        // so a rest may stay for the run after. A run that counts no samples divides by 1.
        const __int128 drift = (current - corrected) / std::max<qint64>(count, 1);
        const qint64 shorter = duration > drift ? qint64(drift) : duration - 1;
        current -= __int128(shorter) * count;
        duration -= shorter;
    }
    return duration;
}

Mp4Samples::Table::Table(MediaInput &input, const HiddenMetadata::Mp4::SampleTables::Table &table, int entrySize)
    : m_input(input),
      m_first(table.countAt + 4),
      m_entries(table.entries),
      m_entrySize(entrySize)
{
}

// The pointer leads into m_window, so a later call that refills the window makes it stale: take
// what is needed from an entry before asking the same table for another.
const unsigned char *Mp4Samples::Table::entry(qint64 index)
{
    if (index < 0 || index >= m_entries)
        return nullptr;
    // The new window starts at the index asked for, which suits reading forwards; a step back
    // before the window reads again.
    if (index < m_windowStart || index >= m_windowStart + m_windowEntries) {
        const qint64 count = std::min(windowEntries, m_entries - index);
        m_window.resize(size_t(count * m_entrySize));
        const qint64 bytes = count * m_entrySize;
        const qint64 got =
            m_input.read(m_first + index * m_entrySize, reinterpret_cast<char *>(m_window.data()), bytes);
        m_windowStart = index;
        // After a short read only whole entries count, and a failed read counts none, so the next
        // call tries the input again.
        m_windowEntries = std::max<qint64>(got, 0) / m_entrySize;
        if (m_windowEntries == 0)
            return nullptr;
    }
    return m_window.data() + (index - m_windowStart) * m_entrySize;
}

Mp4Samples::Mp4Samples(MediaInput &input, const HiddenMetadata::Mp4::SampleTables &tables)
    : m_times(input, tables.times, 8),
      m_runs(input, tables.chunkRuns, 12),
      m_sizes(input, tables.sizes, 4),
      m_offsets(input, tables.chunkOffsets, tables.wideOffsets ? 8 : 4),
      m_wideOffsets(tables.wideOffsets),
      m_sampleSize(tables.sampleSize)
{
}

void Mp4Samples::restart()
{
    // One before the first chunk, as toNextChunk() steps forward before it reads. With m_perChunk
    // and m_inChunk both 0, the first next() has to fetch a chunk.
    m_chunk = -1;
    m_run = m_perChunk = m_inChunk = m_sample = m_offset = m_time = m_timeRun = m_timeUsed = 0;
    m_timeRuns = TimeRuns();
    m_runDuration.reset();
    m_ended = false;
}

std::optional<Mp4Samples::Sample> Mp4Samples::next()
{
    // The end holds until restart(): a failure can leave the chunk or offset already moved on, so
    // reading must not resume from there.
    const auto end = [this]() -> std::optional<Sample> {
        m_ended = true;
        return std::nullopt;
    };
    if (m_ended)
        return std::nullopt;
    // Chunk by chunk, as many samples from each as its run says.
    while (m_inChunk >= m_perChunk) {
        if (!toNextChunk())
            return end();
    }
    // With one size for all, the size table's entries are not read, but their number still limits
    // the samples.
    const unsigned char *size = m_sampleSize > 0 ? nullptr : m_sizes.entry(m_sample);
    const unsigned char *times = m_times.entry(m_timeRun);
    if ((!size && (m_sampleSize == 0 || m_sample >= m_sizes.entries())) || !times)
        return end();
    Sample sample;
    sample.offset = m_offset;
    sample.size = size ? qint64(bigEndian(size, 4)) : m_sampleSize;
    sample.time = m_time;
    if (!m_runDuration)
        m_runDuration = m_timeRuns.next(times);
    sample.duration = *m_runDuration;
    // A damaged table's offsets or times may run past 64 bits.
    if (sample.size > largestSample || __builtin_add_overflow(m_offset, sample.size, &m_offset) ||
        __builtin_add_overflow(m_time, sample.duration, &m_time))
        return end();
    ++m_inChunk;
    ++m_sample;
    // The last run of times goes on for any samples past its count.
    if (++m_timeUsed == qint64(bigEndian(times, 4)) && m_timeRun + 1 < m_times.entries()) {
        m_timeUsed = 0;
        ++m_timeRun;
        // TimeRuns::next() adds the run to its sums, so it must be called once for each run; the
        // empty value asks for the next run's duration.
        m_runDuration.reset();
    }
    return sample;
}

bool Mp4Samples::toNextChunk()
{
    if (m_chunk + 1 >= m_offsets.entries())
        return false;
    ++m_chunk;
    while (m_run + 1 < m_runs.entries()) {
        const unsigned char *next = m_runs.entry(m_run + 1);
        if (!next)
            return false;
        // The table numbers chunks from 1, m_chunk from 0. With runs starting at chunks 1 and 5,
        // the second is taken when m_chunk becomes 4. Of several runs with the same start the last
        // one wins, and a run whose start does not match keeps the current one going.
        if (qint64(bigEndian(next, 4)) != m_chunk + 1)
            break;
        ++m_run;
    }
    const unsigned char *run = m_runs.entry(m_run);
    const unsigned char *offset = m_offsets.entry(m_chunk);
    if (!run || !offset)
        return false;
    m_perChunk = qint64(bigEndian(run + 4, 4));
    m_inChunk = 0;
    // Clearing the top bit keeps an 8-byte offset from turning negative.
    m_offset = qint64(bigEndian(offset, m_wideOffsets ? 8 : 4) & 0x7FFFFFFFFFFFFFFF);
    return true;
}

std::optional<qint64> Mp4Samples::wholeBefore(qint64 end, qint64 samples)
{
    // wholeFromHere() takes its count as the sample index, so it must begin at the first sample.
    // It moves the chunk but not m_sample or m_time, hence the second restart.
    restart();
    const std::optional<qint64> held = wholeFromHere(end, samples);
    restart();
    return held;
}

std::optional<qint64> Mp4Samples::lastChunkEnd(const ChunkRuns &runs)
{
    const qint64 chunks = m_offsets.entries();
    const unsigned char *offset = chunks > 0 ? m_offsets.entry(chunks - 1) : nullptr;
    const unsigned char *run = m_runs.entries() > 0 ? m_runs.entry(m_runs.entries() - 1) : nullptr;
    if (!offset || !run || !runs.readable || !runs.inOrder || runs.pastTheChunks || runs.claimed != runs.counted)
        return std::nullopt;
    // The checks above make the last run cover the last chunk. With 10 samples counted and 4 in
    // that chunk, the sizes added are those of samples 6 to 9.
    const qint64 inChunk = std::min(qint64(bigEndian(run + 4, 4)), runs.counted);
    qint64 end = qint64(bigEndian(offset, m_wideOffsets ? 8 : 4) & 0x7FFFFFFFFFFFFFFF);
    qint64 bytes = 0;
    if (m_sampleSize > 0)
        return __builtin_mul_overflow(inChunk, m_sampleSize, &bytes) || __builtin_add_overflow(end, bytes, &end)
                   ? std::nullopt
                   : std::optional(end);
    for (qint64 sample = runs.counted - inChunk; sample < runs.counted; ++sample) {
        const unsigned char *size = m_sizes.entry(sample);
        if (!size || __builtin_add_overflow(end, qint64(bigEndian(size, 4)), &end))
            return std::nullopt;
    }
    return end;
}

std::optional<qint64> Mp4Samples::wholeFromHere(qint64 end, qint64 samples)
{
    qint64 held = 0;
    while (held < samples) {
        if (!toNextChunk())
            return std::nullopt;
        const qint64 inChunk = std::min(m_perChunk, samples - held);
        // One size for all: a chunk at a time (raw audio counts a sample a frame).
        if (m_sampleSize > 0) {
            // A chunk at 1000 with samples of 20 bytes and an end of 1050 has room for 2 whole
            // ones. If that is fewer than the chunk holds, the count stops, even if later chunks
            // lie before the end.
            const qint64 room = m_offset < end ? (end - m_offset) / m_sampleSize : 0;
            if (room < inChunk)
                return held + room;
            held += inChunk;
            continue;
        }
        qint64 at = m_offset;
        for (qint64 i = 0; i < inChunk; ++i, ++held) {
            const unsigned char *size = m_sizes.entry(held);
            if (!size)
                return std::nullopt;
            const qint64 bytes = qint64(bigEndian(size, 4));
            if (bytes > largestSample || __builtin_add_overflow(at, bytes, &at))
                return std::nullopt;
            // A sample that finishes exactly at end still counts as whole.
            if (at > end)
                return held;
        }
    }
    return held;
}

qint64 Mp4Samples::timesTotal()
{
    if (m_timesTotal)
        return *m_timesTotal;
    TimeRuns runs;
    qint64 total = 0;
    for (qint64 i = 0; i < m_times.entries(); ++i) {
        const unsigned char *run = m_times.entry(i);
        if (!run)
            break;
        qint64 product = 0;
        if (__builtin_mul_overflow(qint64(bigEndian(run, 4)), runs.next(run), &product) ||
            __builtin_add_overflow(total, product, &total)) {
            // A sum too large for 64 bits stays at the maximum, whereas an unreadable run leaves
            // the sum so far. Either result is kept for later calls.
            total = std::numeric_limits<qint64>::max();
            break;
        }
    }
    m_timesTotal = total;
    return total;
}

Mp4Samples::ChunkRuns Mp4Samples::chunkRuns()
{
    ChunkRuns sums;
    const qint64 chunks = m_offsets.entries();
    sums.readable = m_runs.entries() > 0;
    for (qint64 i = 0; i < m_runs.entries(); ++i) {
        const unsigned char *run = m_runs.entry(i);
        const unsigned char *next = i + 1 < m_runs.entries() ? m_runs.entry(i + 1) : nullptr;
        if (!run || (i + 1 < m_runs.entries() && !next)) {
            sums.readable = false;
            break;
        }
        const qint64 first = qint64(bigEndian(run, 4));
        // A run lasts until the next one starts, the last to the end of the chunk table. With 10
        // chunks and runs from 1 (5 samples each) and 4 (3 each), that is 3 * 5 + 7 * 3 = 36
        // samples.
        const qint64 nextFirst = next ? qint64(bigEndian(next, 4)) : chunks + 1;
        const qint64 perChunk = qint64(bigEndian(run + 4, 4));
        // Runs FFmpeg would mend, or another sample description (FFmpeg
        // changes decoder settings there); past the chunk table, FFmpeg
        // refuses the track.
        if (bigEndian(run + 8, 4) != 1 || perChunk < 1 || (i == 0 && first != 1) || (next && nextFirst <= first))
            sums.inOrder = false;
        sums.pastTheChunks = sums.pastTheChunks || first > chunks;
        // Runs out of order or past the table add nothing rather than a negative number.
        const qint64 inRun = std::clamp<qint64>(std::min(nextFirst, chunks + 1) - first, 0, chunks);
        sums.claimed += __int128(inRun) * perChunk;
    }
    sums.counted = qint64(std::min<__int128>(sums.claimed, m_sizes.entries()));
    return sums;
}

qint64 Mp4Samples::count()
{
    // Goes through all the runs again at each call, as nothing is kept.
    return chunkRuns().counted;
}

qint64 Mp4Samples::timeBefore(qint64 sample)
{
    // The sums start afresh, and each run is passed whole to runs.next() even if only part of it
    // is needed, so its durations match those next() gives. Runs of 10 samples at 1000 and 5 at
    // 500 put sample 12 at 10000 + 2 * 500 = 11000.
    TimeRuns runs;
    qint64 time = 0;
    for (qint64 i = 0; i < m_times.entries() && sample > 0; ++i) {
        const unsigned char *run = m_times.entry(i);
        if (!run)
            break;
        // The last run goes on for any samples past its count, and so does
        // one that counts none (reading never sees its count reached).
        const qint64 runCount = qint64(bigEndian(run, 4));
        const qint64 count = i + 1 < m_times.entries() && runCount > 0 ? std::min(runCount, sample) : sample;
        qint64 span = 0;
        if (__builtin_mul_overflow(count, runs.next(run), &span) || __builtin_add_overflow(time, span, &time))
            return std::numeric_limits<qint64>::max();
        sample -= count;
    }
    return time;
}
