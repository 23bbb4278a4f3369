#include "platform/foundation/FileNames.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <optional>
#include <sys/stat.h>

namespace FileNames {

namespace {

constexpr char16_t escapeBase = 0xEF00; // byte b (>= 0x80) <-> U+EF00 + b
constexpr char32_t escapeFirst = 0xEF80;
constexpr char32_t escapeLast = 0xEFFF;

bool isEscape(char32_t c)
{
    return c >= escapeFirst && c <= escapeLast;
}

// Length of the valid UTF-8 sequence at p (0 when invalid) and its code point.
int validSequence(const unsigned char *p, const unsigned char *end, char32_t *codePoint)
{
    const unsigned char c = *p;
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // overlong
        else if (c == 0xED)
            high = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90; // overlong
        else if (c == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    char32_t value = c & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i)
        value = (value << 6) | (p[i] & 0x3F);
    *codePoint = value;
    return length;
}

} // namespace

QString decode(const char *bytes, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    const auto *end = p + size;
    bool plain = true;
    for (const auto *q = p; q < end; ++q) {
        if (*q >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain)
        return QString::fromLatin1(bytes, size);

    QString text;
    text.reserve(size);
    while (p < end) {
        if (*p < 0x80) {
            text.append(QChar(char16_t(*p)));
            ++p;
            continue;
        }
        char32_t codePoint = 0;
        const int length = validSequence(p, end, &codePoint);
        if (length > 0 && !isEscape(codePoint)) {
            // Appended as code units: Qt's converters take U+FEFF for a
            // byte-order mark and drop it, and a name may hold one anywhere.
            if (QChar::requiresSurrogates(codePoint)) {
                text.append(QChar(QChar::highSurrogate(codePoint)));
                text.append(QChar(QChar::lowSurrogate(codePoint)));
            } else {
                text.append(QChar(char16_t(codePoint)));
            }
            p += length;
            continue;
        }
        // An invalid byte, or a valid sequence that would read as an escape:
        // escape byte by byte so that encoding gives these very bytes back.
        const int count = length > 0 ? length : 1;
        for (int i = 0; i < count; ++i)
            text.append(QChar(char16_t(escapeBase + p[i])));
        p += count;
    }
    return text;
}

QString decode(const QByteArray &bytes)
{
    return decode(bytes.constData(), bytes.size());
}

QByteArray encode(const QString &text)
{
    if (!hasEscapedBytes(text))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    QString run;
    for (const QChar c : text) {
        if (isEscape(c.unicode())) {
            if (!run.isEmpty()) {
                bytes.append(run.toUtf8());
                run.clear();
            }
            bytes.append(char(c.unicode() - escapeBase));
        } else {
            run.append(c);
        }
    }
    bytes.append(run.toUtf8());
    return bytes;
}

bool hasEscapedBytes(const QString &text)
{
    for (const QChar c : text) {
        if (isEscape(c.unicode()))
            return true;
    }
    return false;
}

QString display(const QString &text)
{
    if (!hasEscapedBytes(text))
        return text;
    QString shown = text;
    for (QChar &c : shown) {
        if (isEscape(c.unicode()))
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

namespace {

bool exists(const QByteArray &path)
{
    struct stat status;
    return ::lstat(path.constData(), &status) == 0;
}

// The one entry of folder (bytes) that Qt decodes into name.
std::optional<QByteArray> entryDecodedAs(const QByteArray &folder, const QString &name)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    std::optional<QByteArray> found;
    int matches = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        // Decoded alone (a listing's names) or as part of a path (where only
        // the path's start loses a U+FEFF).
        if (QFile::decodeName(bytes) == name || QStringView(QFile::decodeName('/' + bytes)).mid(1) == name) {
            found = bytes;
            ++matches;
        }
    }
    ::closedir(dir);
    return matches == 1 ? found : std::nullopt;
}

} // namespace

QString fromQtPath(const QString &path)
{
    // Qt drops a leading U+FEFF from every name it decodes, and turns stray
    // bytes into U+FFFD: such a component names no entry as it stands.
    const QByteArray given = QFile::encodeName(path);
    if (!path.contains(QChar::ReplacementCharacter) && exists(given))
        return decode(given);
    const QStringList components = path.split(QLatin1Char('/'));
    QByteArray bytes;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &component = components.at(i);
        const QByteArray folder = i == 0 ? QByteArray(".") : bytes.isEmpty() ? QByteArray("/") : bytes;
        if (i > 0)
            bytes += '/';
        const QByteArray asGiven = QFile::encodeName(component);
        const bool lost = component.contains(QChar::ReplacementCharacter) ||
                          (!component.isEmpty() && !exists(i == 0 ? asGiven : bytes + asGiven));
        const std::optional<QByteArray> listed = lost ? entryDecodedAs(folder, component) : std::nullopt;
        bytes += listed ? *listed : asGiven;
    }
    return decode(bytes);
}

} // namespace FileNames
