// libFuzzer target: one input is an audio file. The first byte picks the
// extension it is named with; the rest is the file, read by the tag reader
// (tags, cover, format details) and decoded to the end. Every MP4 track is
// read from its tables as a long one is (until the seek from the middle
// indexes it), so small inputs reach that reading too.

#include "ReaderChecks.h"
#include "platform/media/MediaInput.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    static const bool fromTables = (FormatInput::setManySamples(0), true);
    (void)fromTables;
    static QTemporaryDir folder;
    const QStringList &extensions = ReaderChecks::mediaExtensions();
    const QString path = folder.filePath(QStringLiteral("input.") + extensions[data[0] % extensions.size()]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data) + 1, qint64(size - 1)) != qint64(size - 1))
        std::abort();
    file.close();
    const QString problem = ReaderChecks::checkMediaFile(path);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "media reader: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
