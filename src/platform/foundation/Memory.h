#pragma once

namespace Memory {

// Hands the memory freed by a big job back to the system, off the calling
// thread. The allocator keeps freed pages of its per-thread arenas otherwise,
// and an idle player would go on holding what the job once needed.
void releaseFreedMemory();

} // namespace Memory
