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
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include "platform/files/StoreSaves.h"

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

// Reads JSON text in order, value by value, without a document of it: a
// store of hundreds of thousands of entries is decoded straight into its
// own values. It takes what Qt's parser takes (which also allows any
// character escaped, and a number ending in its point); anything else fails
// the reader, and so do invalid UTF-8, a raw control character in a string
// and nesting deeper than maxDepth. A \u escape of half a pair alone gives
// that half, as appendString() writes it.
class Reader
{
public:
    // A byte-order mark before the text is passed over, as Qt's parser does.
    explicit Reader(QByteArrayView json)
        : m_at(json.data() + (json.startsWith("\xEF\xBB\xBF") ? 3 : 0)),
          m_end(json.data() + json.size())
    {
    }

    static constexpr int maxDepth = 512;

    bool failed() const { return m_failed; }
    // The next value's first character ('"', '[', '{', a digit...); 0 at the end.
    char peek();
    // Enters the array or object that comes next ('[' or '{').
    bool enter(char open);
    // Whether another element or member follows in what was entered last
    // (close is its ']' or '}'); first for the first one. At close, leaves it.
    bool next(char close, bool first);
    // A string value; a key also takes its ':'.
    std::optional<QString> string();
    std::optional<QString> key();
    // Reads past the next value, whatever it is.
    bool skip();
    // The next value whole, as Qt's document holds it (a small one: an
    // element of a store, not the store).
    std::optional<QJsonValue> value();
    // Nothing but white space is left.
    bool atEnd();

private:
    bool fail();
    void skipSpace();
    bool skipNumber();
    std::optional<QJsonValue> number();
    bool skipWord(const char *word);

    const char *m_at;
    const char *m_end;
    int m_depth = 0;
    bool m_failed = false;
};

// The next value as a string, or as a UUID's text; absent when it is not one.
inline std::optional<QString> readString(Reader &reader)
{
    return reader.peek() == '"' ? reader.string() : std::nullopt;
}
inline std::optional<QUuid> readUuid(Reader &reader)
{
    const std::optional<QString> text = readString(reader);
    return text ? uuid(QJsonValue(*text)) : std::nullopt;
}

// A top-level array whose every element readElement reads from the reader
// (it returns what it read, or nothing); absent otherwise.
template<typename T, typename ReadElement>
std::optional<QList<T>> readArray(const QByteArray &json, ReadElement readElement)
{
    Reader reader(json);
    QList<T> list;
    if (!reader.enter('['))
        return std::nullopt;
    for (bool first = true; reader.next(']', first); first = false) {
        // Its result goes nowhere: the player quits.
        if (list.size() % 4096 == 0 && StoreSaves::loadLeft())
            return std::nullopt;
        std::optional<T> element = readElement(reader);
        if (!element)
            return std::nullopt;
        list.append(std::move(*element));
    }
    if (!reader.atEnd())
        return std::nullopt;
    return list;
}

// A top-level array whose every element decodes; absent otherwise, also
// when a string holds a raw control character. Only one element's document
// is held at a time.
template<typename T, typename DecodeElement>
std::optional<QList<T>> decodeArray(const QByteArray &json, DecodeElement decodeElement)
{
    return readArray<T>(json, [&](Reader &reader) -> std::optional<T> {
        const std::optional<QJsonValue> value = reader.value();
        return value ? decodeElement(*value) : std::nullopt;
    });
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
