#pragma once
// The FFmpeg libraries, loaded when first needed instead of when the program
// starts.
//
// Debian's FFmpeg pulls in well over a hundred shared libraries (codecs,
// network, hardware video); loading them all before main() took most of the
// player's start-up. The binaries are therefore not linked against FFmpeg:
// FFmpegLibrary.cpp defines every FFmpeg function the player calls, and the
// first call loads the libraries (once, for all threads) and forwards to the
// real one. Callers include the FFmpeg headers and call FFmpeg as usual.
//
// When the libraries cannot be loaded, the reason is logged once and every
// call fails the way FFmpeg reports a failure (a null pointer, a negative
// error code, nothing done), so reading and playing fail as for an unreadable
// file and nothing crashes.
//
// A function newly called from FFmpeg must be added to the list in
// FFmpegLibrary.cpp; the link fails until it is.

#include <cstddef>

namespace FFmpegLibrary {

// The most FFmpeg allocates at once, whatever a file claims (set on loading).
inline constexpr size_t largestAllocation = size_t(256) << 20;

// While one lives, FFmpeg may allocate up to bytes at once (when that is
// more than largestAllocation): for a file whose own tables, counted in the
// file, need more (the sample index of a long audiobook). The limit is
// FFmpeg's, for every thread: the largest of those living holds.
class LargerAllocations
{
public:
    explicit LargerAllocations(size_t bytes);
    ~LargerAllocations();
    LargerAllocations(const LargerAllocations &) = delete;
    LargerAllocations &operator=(const LargerAllocations &) = delete;

private:
    size_t m_bytes = 0;
};
// The most FFmpeg may allocate at once now.
size_t allocationLimit();
// The most LargerAllocations that lived at the same time since the last call
// (each is an index of a long file: two at once are twice its memory).
int mostLargerAllocationsAtOnce();

// Keeps the libraries from loading while the program starts: until preload()
// is called, a call into FFmpeg from another thread waits for it (at most
// maxDeferral), since loading them meanwhile would hold up the starting
// thread's own library loads. A call from the thread that deferred loads them
// at once. For the program's main(); without it, the first call loads them.
void deferUntilPreload();
inline constexpr int maxDeferral = 2000; // ms

// Starts loading the libraries on a thread of its own, so that the first
// read or decode does not wait for them; returns at once. Does nothing when
// they are loaded or loading already. Ends a deferral.
void preload();

// Loads the libraries if that was not done yet (waiting for a load under
// way) and tells whether they are usable.
bool available();

} // namespace FFmpegLibrary
