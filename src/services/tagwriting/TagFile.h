#pragma once
// Reading a file whole and replacing it atomically, for the tag writers.
// The new file is written beside the old one under a hidden unique name,
// flushed to disk, given the old one's permission bits (and owner where
// allowed) and renamed over it. A file we may not write to is not replaced. Through a symbolic link the link's target is
// replaced and the link stays. Any failure leaves the old file byte for byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace TagFile {

// A rewritten file: the new metadata, then the old file's bytes from audioOffset on.
struct Rewrite
{
    QByteArray metadata;
    qsizetype audioOffset = 0;
};

// The whole file. Throws ioError "Could not read file: " + the reason.
QByteArray read(const QString &path);

// Replaces the file with the pieces, in order. Throws ioError
// "Could not write file: " + the reason; the file is then unchanged.
void replace(const QString &path, const QList<QByteArrayView> &pieces);

// Reads the file, rewrites it with rewrite and replaces it.
template<typename Rewriter>
void rewriteFile(const QString &path, Rewriter &&rewrite)
{
    const QByteArray old = read(path);
    const Rewrite result = rewrite(old);
    replace(path, {QByteArrayView(result.metadata), QByteArrayView(old).sliced(result.audioOffset)});
}

// The complete new file of a rewrite (for tests and checks).
QByteArray assemble(const QByteArray &old, const Rewrite &rewrite);

} // namespace TagFile
