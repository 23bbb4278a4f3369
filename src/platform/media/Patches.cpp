/*
 * Lays replacement bytes over a buffer read from a file, wherever the two ranges meet.
 */
#include "platform/media/Patches.h"

#include <algorithm>
#include <cstring>

namespace HiddenMetadata {

void Patches::apply(qint64 offset, char *bytes, qint64 length) const
{
    if (m_patches.empty() || length <= 0)
        return;
    auto it = m_patches.upper_bound(offset);
    // The last patch starting at or before offset may reach into the buffer: 4 bytes at 10 still
    // cover 12 and 13.
    if (it != m_patches.begin())
        --it;
    for (; it != m_patches.end() && it->first < offset + length; ++it) {
        const qint64 from = std::max(offset, it->first);
        const qint64 to = std::min(offset + length, it->first + qint64(it->second.size()));
        if (from < to)
            std::memcpy(bytes + (from - offset), it->second.constData() + (from - it->first), size_t(to - from));
    }
}

} // namespace HiddenMetadata
