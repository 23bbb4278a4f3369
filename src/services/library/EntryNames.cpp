/*
 * Converts entry names and paths between bytes and text through FileNames.
 */
#include "services/library/EntryNames.h"

#include "platform/foundation/FileNames.h"

namespace EntryNames {

bool isAscii(std::string_view bytes)
{
    // One OR over all bytes keeps any high bit: C3 A9 gives EB, not ASCII.
    unsigned char any = 0;
    for (char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

QString decode(std::string_view bytes)
{
    return FileNames::decode(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<QByteArray> encodePath(const QString &path)
{
    if (path.contains(QChar(0)))
        return std::nullopt;
    return FileNames::encode(path);
}

} // namespace EntryNames
