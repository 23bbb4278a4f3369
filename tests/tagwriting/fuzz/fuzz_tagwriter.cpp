// libFuzzer target over arbitrary files; built twice, for the ID3 writer and
// (with TAGWRITER_FUZZ_FLAC) for the FLAC writer. The first byte picks the fields.

#include "TagWriterChecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const ID3TagFields fields = TagWriterChecks::fieldsFor(data[0]);
#ifdef TAGWRITER_FUZZ_FLAC
    const QString problem = TagWriterChecks::checkFLACRewrite(input, fields);
#else
    const QString problem = TagWriterChecks::checkID3Rewrite(input, fields);
#endif
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tag writer: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
