#pragma once
// The value encodings shared by the JSON stores: UUIDs as canonical
// upper-case text, bytes as padded Base64, dates as seconds since
// 2001-01-01 00:00:00 UTC. Decoders are strict: anything else is absent, and
// the stores then read the whole file as empty.

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace JsonCoding {

// 36 characters, upper-case hexadecimal digits.
QString uuidText(const QUuid &id);
// Accepts exactly the 36-character form, in either case.
std::optional<QUuid> uuid(const QJsonValue &value);

QString base64Text(const QByteArray &bytes);
std::optional<QByteArray> base64Bytes(const QJsonValue &value);

// Seconds since 2001-01-01 00:00:00 UTC, fractional.
double referenceSeconds(const QDateTime &date);
std::optional<QDateTime> referenceDate(const QJsonValue &value);

} // namespace JsonCoding
