#include "platform/foundation/Memory.h"

#include <QThreadPool>

#include <malloc.h>

namespace Memory {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    // Walks every arena under its lock: a few milliseconds that the
    // interface thread need not wait for.
    QThreadPool::globalInstance()->start([] { ::malloc_trim(0); });
#endif
}

} // namespace Memory
