#pragma once
// Single-producer single-consumer structures between the decoder thread and
// the audio callback. Neither side allocates, locks or waits: all memory is
// made up front, and the two sides meet only through atomic counters.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

// Interleaved float frames. Positions count frames since creation and never
// wrap; the buffer holds frames [readPosition, writePosition), and keeps up to
// keptFrames() frames before readPosition readable again for the consumer
// (the producer never writes over them).
class FrameRing
{
public:
    FrameRing(int channels, uint64_t capacityFrames)
        : m_channels(channels),
          m_capacity(roundUp(capacityFrames)),
          // Not cleared: only written frames are ever read, and pages the
          // decoder has not reached yet cost no memory (a paused player
          // would otherwise hold megabytes of zeros).
          m_data(std::make_unique_for_overwrite<float[]>(size_t(m_capacity) * channels))
    {
    }

    int channels() const { return m_channels; }
    uint64_t capacity() const { return m_capacity; }

    // How many frames behind the read position stay readable. Set while
    // the producer does not write.
    void setKeptFrames(uint64_t frames) { m_kept.store(std::min(frames, m_capacity / 2), std::memory_order_release); }
    uint64_t keptFrames() const { return m_kept.load(std::memory_order_acquire); }

    // Producer side.
    uint64_t writePosition() const { return m_write.load(std::memory_order_relaxed); }
    uint64_t freeFrames() const
    {
        const uint64_t read =
            std::max(m_read.load(std::memory_order_acquire), m_discardTo.load(std::memory_order_acquire));
        const uint64_t used = m_write.load(std::memory_order_relaxed) - read + keptFrames();
        return used < m_capacity ? m_capacity - used : 0;
    }
    // Copies frames in; the caller checked freeFrames().
    void write(const float *source, uint64_t frames)
    {
        copyIn(m_write.load(std::memory_order_relaxed), source, frames);
        m_write.fetch_add(frames, std::memory_order_release);
    }
    // Everything written so far is to be dropped; the consumer skips it at its
    // next read. The producer must not write concurrently.
    void discardAll() { m_discardTo.store(m_write.load(std::memory_order_relaxed), std::memory_order_release); }

    // Consumer side.
    uint64_t readPosition() const { return m_read.load(std::memory_order_relaxed); }
    // Frames ready to read, after honouring a discard.
    uint64_t availableFrames()
    {
        const uint64_t discard = m_discardTo.load(std::memory_order_acquire);
        uint64_t read = m_read.load(std::memory_order_relaxed);
        if (discard > read) {
            read = discard;
            m_read.store(read, std::memory_order_release);
        }
        return m_write.load(std::memory_order_acquire) - read;
    }
    void read(float *destination, uint64_t frames)
    {
        const uint64_t read = m_read.load(std::memory_order_relaxed);
        copyOut(read, destination, frames);
        m_read.store(read + frames, std::memory_order_release);
    }
    // What was read before stays readable from here on (a discard ended it).
    void startHistory() { m_historyStart = m_read.load(std::memory_order_relaxed); }
    // The first position before readPosition() that can be read again.
    uint64_t historyStart() const
    {
        const uint64_t read = m_read.load(std::memory_order_relaxed);
        return std::max(m_historyStart, read - std::min(read, keptFrames()));
    }
    // Copies frames already read, from position on (historyStart() or later).
    void reread(uint64_t position, float *destination, uint64_t frames) const
    {
        copyOut(position, destination, frames);
    }

    // Either side: frames waiting to be read.
    uint64_t bufferedFrames() const
    {
        const uint64_t read =
            std::max(m_read.load(std::memory_order_acquire), m_discardTo.load(std::memory_order_acquire));
        const uint64_t write = m_write.load(std::memory_order_acquire);
        return write > read ? write - read : 0;
    }

private:
    static uint64_t roundUp(uint64_t v)
    {
        uint64_t p = 1;
        while (p < v)
            p <<= 1;
        return p;
    }

    void copyIn(uint64_t position, const float *source, uint64_t frames)
    {
        const uint64_t start = position & (m_capacity - 1);
        const uint64_t first = std::min(frames, m_capacity - start);
        std::memcpy(m_data.get() + start * m_channels, source, first * frameBytes());
        std::memcpy(m_data.get(), source + first * m_channels, (frames - first) * frameBytes());
    }
    void copyOut(uint64_t position, float *destination, uint64_t frames) const
    {
        const uint64_t start = position & (m_capacity - 1);
        const uint64_t first = std::min(frames, m_capacity - start);
        std::memcpy(destination, m_data.get() + start * m_channels, first * frameBytes());
        std::memcpy(destination + first * m_channels, m_data.get(), (frames - first) * frameBytes());
    }
    size_t frameBytes() const { return sizeof(float) * size_t(m_channels); }

    const int m_channels;
    const uint64_t m_capacity;
    std::unique_ptr<float[]> m_data;
    std::atomic<uint64_t> m_write{0};
    std::atomic<uint64_t> m_read{0};
    std::atomic<uint64_t> m_discardTo{0};
    std::atomic<uint64_t> m_kept{0};
    uint64_t m_historyStart = 0; // consumer only
};

// A bounded queue of small values.
template<typename T, uint32_t Capacity>
class SpscQueue
{
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    bool push(const T &value)
    {
        const uint32_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail - m_head.load(std::memory_order_acquire) == Capacity)
            return false;
        m_items[tail & (Capacity - 1)] = value;
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool full() const
    {
        return m_tail.load(std::memory_order_relaxed) - m_head.load(std::memory_order_acquire) == Capacity;
    }
    const T *peek() const
    {
        const uint32_t head = m_head.load(std::memory_order_relaxed);
        if (head == m_tail.load(std::memory_order_acquire))
            return nullptr;
        return &m_items[head & (Capacity - 1)];
    }
    std::optional<T> pop()
    {
        const T *front = peek();
        if (!front)
            return std::nullopt;
        T value = *front;
        m_head.fetch_add(1, std::memory_order_release);
        return value;
    }

private:
    T m_items[Capacity] = {};
    std::atomic<uint32_t> m_head{0};
    std::atomic<uint32_t> m_tail{0};
};
