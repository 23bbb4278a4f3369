#pragma once
// Small file helpers for tests that build real trees in temporary folders.
// Paths may hold the escapes of FileNames: each reaches the name's own bytes.

#include "platform/foundation/FileNames.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace TestFiles {

// Writes bytes to path, creating the missing folders; false on failure.
inline bool write(const QString &path, const QByteArray &content = QByteArray("x"))
{
    FileSystem::makePath(Paths::deletingLastPathComponent(path));
    FILE *file = std::fopen(FileNames::encode(path).constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(content.constData(), 1, size_t(content.size()), file) == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

// The whole file; empty when it cannot be read.
inline QByteArray read(const QString &path)
{
    QFile file;
    return FileSystem::openForReading(file, path) ? file.readAll() : QByteArray();
}

// rename(2), creating the destination's folders; false on failure.
inline bool move(const QString &from, const QString &to)
{
    FileSystem::makePath(Paths::deletingLastPathComponent(to));
    return std::rename(FileNames::encode(from).constData(), FileNames::encode(to).constData()) == 0;
}

} // namespace TestFiles
