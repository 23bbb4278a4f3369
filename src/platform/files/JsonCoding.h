#pragma once
// The value encodings shared by the JSON stores: UUIDs as canonical
// upper-case text, bytes as padded Base64, dates as seconds since
// 2001-01-01 00:00:00 UTC. Decoders are strict: anything else is absent, and
// the stores then read the whole file as empty.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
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

// Whether a string in the text holds a raw control character (U+0000 to
// U+001F). JSON allows them only escaped; Qt's parser takes them as they are.
bool hasRawControlCharacterInString(QByteArrayView json);

// The text with each U+FEFF after its start escaped: Qt's parser drops one
// that begins a string's raw text, and a file name may begin with it.
QByteArray escapingByteOrderMarks(const QByteArray &json);

// A top-level array whose every element decodes; absent otherwise, also
// when a string holds a raw control character.
template<typename T, typename DecodeElement>
std::optional<QList<T>> decodeArray(const QByteArray &json, DecodeElement decodeElement)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(escapingByteOrderMarks(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || hasRawControlCharacterInString(json))
        return std::nullopt;
    QList<T> list;
    const QJsonArray array = document.array();
    list.reserve(array.size());
    for (const QJsonValue value : array) {
        std::optional<T> element = decodeElement(value);
        if (!element)
            return std::nullopt;
        list.append(std::move(*element));
    }
    return list;
}

// Compact UTF-8 text of a top-level array.
inline QByteArray encodeArray(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The compact text of one value appended as encodeArray() writes it, for
// stores written piece by piece: a document of a hundred thousand objects
// takes seconds to build and write, the text alone a fraction of that.
void appendString(QByteArray &json, QStringView text);
void appendNumber(QByteArray &json, double value);
inline void appendBool(QByteArray &json, bool value)
{
    json.append(value ? "true" : "false");
}

} // namespace JsonCoding
