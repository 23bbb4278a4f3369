/*
 * Reads and appends 32-bit integers and UTF-16 text one byte at a time, so the result does not
 * depend on the machine's byte order or alignment. The readers check no bounds: a caller must know
 * that four bytes stand at the offset. The appenders only add to the end of the array they are
 * given.
 */
#pragma once
// Fixed-width integers in tag layouts.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace TagBytes {

inline quint32 uint32BE(QByteArrayView bytes, qsizetype at)
{
    // Each byte passes through quint8 because char may be signed: 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the higher bytes.
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

inline quint32 uint32LE(QByteArrayView bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
           quint32(quint8(bytes[at + 3])) << 24;
}

// 7 bits a byte, bit 7 ignored: 28 bits of value.
inline quint32 synchsafe(QByteArrayView bytes, qsizetype at)
{
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257.
    return quint32(quint8(bytes[at]) & 0x7F) << 21 | quint32(quint8(bytes[at + 1]) & 0x7F) << 14 |
           quint32(quint8(bytes[at + 2]) & 0x7F) << 7 | quint32(quint8(bytes[at + 3]) & 0x7F);
}

inline void appendUInt32BE(quint32 value, QByteArray *bytes)
{
    const char out[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes->append(out, 4);
}

inline void appendUInt32LE(quint32 value, QByteArray *bytes)
{
    const char out[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    bytes->append(out, 4);
}

// UTF-16 code units, little-endian, without byte-order mark or terminator.
inline void appendUtf16LE(const QString &text, QByteArray *bytes)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes->append(char(unit & 0xFF));
        bytes->append(char(unit >> 8));
    }
}

} // namespace TagBytes
