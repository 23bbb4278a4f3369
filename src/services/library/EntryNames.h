#pragma once
// Entry names as the kernel gives them (bytes) and as the library shows them
// (QString). Qt maps file names to and from UTF-8; a name that is not valid
// UTF-8 would come back as a different name, so such entries are left out
// everywhere: never listed, never matched, never entered.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace EntryNames {

bool isAscii(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The name as text; absent when it would not round-trip.
std::optional<QString> decode(std::string_view bytes);

// A path as the kernel takes it; absent for a path that holds a NUL (a
// malformed URL), which the kernel would silently cut short.
std::optional<QByteArray> encodePath(const QString &path);

// "Hidden" on Linux: a leading ".".
inline bool isHidden(std::string_view bytes)
{
    return !bytes.empty() && bytes.front() == '.';
}

} // namespace EntryNames
