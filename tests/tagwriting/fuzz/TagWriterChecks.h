#pragma once
// What must hold for any input file, shared by the libFuzzer targets and the
// robustness test: a rewrite either fails with a clear ioError, or gives a
// file that parses, holds the new values and keeps the input's audio part.

#include "services/tagwriting/ID3TagFields.h"

#include <QByteArray>
#include <QString>

namespace TagWriterChecks {

// One of a few field sets (texts only, everything, a picture only, nothing...).
ID3TagFields fieldsFor(quint8 selector);

// Empty when all holds, else what did not.
QString checkID3Rewrite(const QByteArray &input, const ID3TagFields &fields);
QString checkFLACRewrite(const QByteArray &input, const ID3TagFields &fields);

} // namespace TagWriterChecks
