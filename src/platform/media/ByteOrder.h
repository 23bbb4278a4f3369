/*
 * Builds 32-bit values by shifts, so neither the host's byte order nor the pointer's alignment
 * matters.
 */
#pragma once
// Reading numbers out of container bytes.

#include <QtGlobal>

namespace ByteOrder {

inline quint32 bigEndian32(const unsigned char *b)
{
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

inline quint32 littleEndian32(const unsigned char *b)
{
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

constexpr quint32 fourCc(const char (&code)[5])
{
    // Through quint8 first: where char is signed, a negative one would sign-extend over the higher
    // bytes.
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8) |
           quint32(quint8(code[3]));
}

} // namespace ByteOrder
