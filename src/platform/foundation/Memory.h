#pragma once

namespace Memory {

// Hands the memory freed by a big job back to the system, off the calling
// thread, once no more was freed for half a second. The allocator keeps
// freed pages of its per-thread arenas otherwise, and an idle player would
// go on holding what the job once needed. Safe on any thread.
void releaseFreedMemory();

} // namespace Memory
