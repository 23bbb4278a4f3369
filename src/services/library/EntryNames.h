#pragma once
// Entry names as the kernel gives them (bytes) and as the library holds them
// (QString, through FileNames: a name that is not UTF-8 keeps its bytes as
// escapes, so it is listed, matched and entered like any other, and the path
// built from it reaches the very same entry).

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace EntryNames {

bool isAscii(std::string_view bytes);

// The name as text; encodePath() of a path ending in it gives these bytes back.
QString decode(std::string_view bytes);

// A path as the kernel takes it; absent for a path that holds a NUL (a
// malformed URL), which the kernel would silently cut short.
std::optional<QByteArray> encodePath(const QString &path);

// "Hidden" on Linux: a leading ".".
inline bool isHidden(std::string_view bytes)
{
    return !bytes.empty() && bytes.front() == '.';
}

} // namespace EntryNames
