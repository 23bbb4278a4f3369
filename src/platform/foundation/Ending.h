#pragma once
// The end of the process, once quitting has begun. What quitting still waits
// for (another process's lock on the stores, workers that may be stuck on a
// share that stopped answering) shares one deadline, so every way out takes
// a bounded time in all.
//
// begin() when quitting starts (before the pending saves are written);
// endBy() once they are written: if the process is still there at the
// deadline, it ends without waiting for its workers.

#include <chrono>
#include <optional>

namespace Ending {

// How long quitting may wait, in all, from begin().
inline constexpr std::chrono::milliseconds patience{3000};
// Of which the waits for the stores' lock take at most this much: the rest
// is left for the saves themselves and for the workers.
inline constexpr std::chrono::milliseconds lockPatience{2000};
// The workers get at least this long after the saves, however long those took.
inline constexpr std::chrono::milliseconds workersGrace{500};
// Once the saves are written, the workers are waited for until this long
// after begin() (or workersGrace after the saves, if later): a worker reading
// a file ends at its next read (see MediaReads::endAll), and one stuck on
// anything else does not hold the process past a second.
inline constexpr std::chrono::milliseconds workersPatience{800};

// Marks the start of quitting; later calls keep the first start.
void begin();
bool begun();
// When waits for a lock held by another process end: absent before begin().
// Safe on any thread.
std::optional<std::chrono::steady_clock::time_point> lockDeadline();
// When the waits for saves still running end (a disk that does not answer):
// after the lock's share, and before the workers' grace. Absent before
// begin(). Safe on any thread.
std::optional<std::chrono::steady_clock::time_point> savesDeadline();

// Ends the process with status, without waiting for its workers or running
// any more destructors, if it has not ended by begin() + workersPatience (and
// at least workersGrace from now). Call once the saves are written. A process
// that reaches the end of its exit handlers first ends as usual.
void endBy(int status);
// Called from the exit handlers: the normal end is under way past every
// wait, and the deadline no longer applies.
void cancel();

// For tests: the start of quitting as if it had begun at `at`.
void beginAt(std::chrono::steady_clock::time_point at);
// For tests: as before begin().
void reset();

} // namespace Ending
