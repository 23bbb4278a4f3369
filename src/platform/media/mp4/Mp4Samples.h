#pragma once
// The samples of an MP4 track in their order, read from its sample tables
// (see HiddenMetadata::Mp4::SampleTables) as FFmpeg indexes them: where each
// lies, its size and its duration. A few kilobytes of each table are held at
// a time; FFmpeg's index of a hundred-hour audiobook takes hundreds of
// megabytes.

#include "platform/media/mp4/Mp4Boxes.h"

#include <optional>
#include <vector>

class MediaInput;

class Mp4Samples
{
public:
    struct Sample
    {
        qint64 offset = 0;
        qint64 size = 0;
        qint64 time = 0; // the durations of the samples before it, in the track's time scale
        qint64 duration = 0;
    };

    // Reads the tables through input, which must outlive this.
    Mp4Samples(MediaInput &input, const HiddenMetadata::Mp4::SampleTables &tables);

    // The next sample; none after the last, or where a table cannot be read.
    std::optional<Sample> next();
    // Back to the first sample.
    void restart();

    // The track's length as the time table adds it up (every run, whatever
    // the samples), as FFmpeg takes it.
    qint64 timesTotal();
    // The samples FFmpeg indexes, as the chunk runs and the size table
    // count them.
    qint64 count();
    // The chunk runs added up, run by run, once.
    struct ChunkRuns
    {
        __int128 claimed = 0; // the samples the runs give the chunks
        qint64 counted = 0;   // of those, the samples the size table holds
        // Every run of the first sample description, from the first chunk
        // on, in order, none empty: a reader walks them alone.
        bool inOrder = true;
        bool pastTheChunks = false; // a run starts past the chunk table
        bool readable = false;      // the runs could be read
    };
    ChunkRuns chunkRuns();
    // The durations of the samples before sample (from 0).
    qint64 timeBefore(qint64 sample);
    // How many of the first samples (at most samples) lie whole before the
    // byte at end, in the order they are read: those before the first that
    // does not. Empty where a table cannot be read. Moves back to the first
    // sample.
    std::optional<qint64> wholeBefore(qint64 end, qint64 samples);
    // Where the last chunk's samples end when it holds the last of the
    // first samples (the runs give it them); empty where they do not, or a
    // table cannot be read. Reads only that chunk's sizes.
    std::optional<qint64> lastChunkEnd(const ChunkRuns &runs);

private:
    // One table's entries, a window of them held at a time.
    class Table
    {
    public:
        Table(MediaInput &input, const HiddenMetadata::Mp4::SampleTables::Table &table, int entrySize);
        qint64 entries() const { return m_entries; }
        // The entry's bytes, or null when it cannot be read.
        const unsigned char *entry(qint64 index);

    private:
        MediaInput &m_input;
        qint64 m_first = 0;
        qint64 m_entries = 0;
        int m_entrySize = 0;
        std::vector<unsigned char> m_window;
        qint64 m_windowStart = 0;
        qint64 m_windowEntries = 0;
    };

    // The time table as FFmpeg reads it, run after run.
    struct TimeRuns
    {
        __int128 current = 0;   // the time the durations given add up to
        __int128 corrected = 0; // the time the deltas add up to, negative ones as such
        qint64 next(const unsigned char *run);
    };

    // Moves to the next chunk: false after the last, or where a table
    // cannot be read.
    bool toNextChunk();
    std::optional<qint64> wholeFromHere(qint64 end, qint64 samples);

    Table m_times, m_runs, m_sizes, m_offsets;
    bool m_wideOffsets = false;
    qint64 m_sampleSize = 0;            // one size for all, or 0
    std::optional<qint64> m_timesTotal; // added up once

    qint64 m_chunk = -1;   // the chunk being read
    qint64 m_run = 0;      // its chunk run
    qint64 m_perChunk = 0; // its samples
    qint64 m_inChunk = 0;  // those read
    qint64 m_sample = 0;   // the next sample
    qint64 m_offset = 0;   // where it lies
    qint64 m_time = 0;
    qint64 m_timeRun = 0;  // its run of times
    qint64 m_timeUsed = 0; // samples of that run read
    TimeRuns m_timeRuns;
    std::optional<qint64> m_runDuration; // of each of its samples
    bool m_ended = false;
};
