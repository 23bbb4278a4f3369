#pragma once
// File names as the kernel has them: bytes, usually but not always UTF-8 (old
// archives and other systems leave names in Latin-1 and the like).
//
// A name that is not valid UTF-8 is decoded losslessly: each byte that is not
// part of a valid sequence becomes one character of U+EF80..U+EFFF (a private
// use range), and encoding turns each of those back into its byte. Bytes of a
// valid sequence that itself decodes into that range are escaped the same way,
// so every byte string has exactly one text and encodes back to itself. The
// text is ordinary valid Unicode: it survives QUrl, JSON and the settings file.
//
// Qt's own file classes encode names as UTF-8 and would miss such a file (or
// create another one): paths that hold escaped bytes go to the system through
// encode(), and are shown through display().

#include <QByteArray>
#include <QString>

namespace FileNames {

// The text of a name or path as the system gives it; encode(decode(b)) == b.
QString decode(const QByteArray &bytes);
QString decode(const char *bytes, qsizetype size);

// The bytes to hand the system for a text made by decode() (or any text).
QByteArray encode(const QString &text);

// True when the text holds escaped bytes (QFile and friends cannot reach it).
bool hasEscapedBytes(const QString &text);

// For people: each escaped byte shown as U+FFFD.
QString display(const QString &text);

// A path as Qt decoded it (a file dialog, a drop, the command line, a URL's
// local file): turned into the text decode() gives for the bytes on disk.
// Qt's decoding is UTF-8, and lossy (a stray byte becomes U+FFFD, a leading
// U+FEFF is dropped): a component that holds U+FFFD or names no entry is
// taken from its folder's listing, the one entry that Qt decodes the same
// way (left as it is when there is none or more than one).
QString fromQtPath(const QString &path);

} // namespace FileNames
