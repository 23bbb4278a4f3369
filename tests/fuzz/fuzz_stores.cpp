// libFuzzer target: one input is a store or playlist file. The first byte
// picks playlists.json, relocation.json or an M3U file; the rest is the file.

#include "ReaderChecks.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir folder;
    const auto store = ReaderChecks::Store(data[0] % 3);
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QString problem = ReaderChecks::checkStore(store, input, folder.path());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "store reader: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
