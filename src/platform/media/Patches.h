#pragma once
// Bytes of a file that a library is shown otherwise than they are.

#include <QByteArray>

#include <map>

namespace HiddenMetadata {

// Bytes of the file to be seen otherwise, by where they start. They never
// overlap.
class Patches
{
public:
    void set(qint64 offset, const QByteArray &bytes) { m_patches[offset] = bytes; }
    void add(const Patches &others) { m_patches.insert(others.m_patches.begin(), others.m_patches.end()); }
    bool isEmpty() const { return m_patches.empty(); }
    int count() const { return int(m_patches.size()); }
    // Puts the patched bytes in place in length bytes read from offset.
    void apply(qint64 offset, char *bytes, qint64 length) const;

private:
    std::map<qint64, QByteArray> m_patches;
};

} // namespace HiddenMetadata
