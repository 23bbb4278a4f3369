// The relocation file: one array of record objects; absent optionals are
// left out when writing and read as absent when missing or null. Written as
// text directly, as QJsonDocument writes the same objects.

#include "services/relocation/RelocationStore.h"

#include "platform/files/JsonCoding.h"
#include "platform/foundation/PathTexts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Written as a QJsonObject of the same members writes itself: its members in
// the order of their names.
void appendRecord(QByteArray &json, const RelocationStore::Record &r)
{
    bool first = true;
    const auto member = [&](const char *name) {
        json.append(first ? "{\"" : ",\"").append(name).append("\":");
        first = false;
    };
    if (r.bookmark) {
        member("bookmark");
        json.append('"').append(r.bookmark->toBase64()).append('"');
    }
    if (r.children) {
        member("children");
        json.append('[');
        for (qsizetype i = 0; i < r.children->size(); ++i) {
            if (i > 0)
                json.append(',');
            JsonCoding::appendString(json, r.children->at(i));
        }
        json.append(']');
    }
    if (r.fingerprint) {
        member("fingerprint");
        JsonCoding::appendString(json, *r.fingerprint);
    }
    member("id");
    JsonCoding::appendString(json, JsonCoding::uuidText(r.id));
    member("isDirectory");
    JsonCoding::appendBool(json, r.isDirectory);
    if (r.modified) {
        member("modified");
        JsonCoding::appendNumber(json, JsonCoding::referenceSeconds(*r.modified));
    }
    member("path");
    JsonCoding::appendString(json, r.path);
    if (r.witnesses) {
        member("witnesses");
        json.append('{');
        for (auto it = r.witnesses->cbegin(); it != r.witnesses->cend(); ++it) {
            if (it != r.witnesses->cbegin())
                json.append(',');
            JsonCoding::appendString(json, it.key());
            json.append(':');
            JsonCoding::appendString(json, it.value());
        }
        json.append('}');
    }
    json.append('}');
}

std::optional<QString> stringValue(const QJsonValue &v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<QStringList> stringList(const QJsonValue &v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<RelocationStore::Witnesses> witnessMap(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    RelocationStore::Witnesses map;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// An optional member: nullopt when it is null, otherwise the decoded value,
// or a failure (ok = false) when it has the wrong form.
template<typename T, typename Decode>
std::optional<T> optionalMember(JsonCoding::Reader &reader, bool &ok, Decode decode)
{
    const std::optional<QJsonValue> v = reader.value();
    if (!v) {
        ok = false;
        return std::nullopt;
    }
    if (v->isNull())
        return std::nullopt;
    std::optional<T> decoded = decode(*v);
    if (!decoded)
        ok = false;
    return decoded;
}

// Read straight from the text, member by member: a document of each of
// hundreds of thousands of records cost more than the rest of the read.
// A member given twice counts as its last, but one of a wrong form fails
// the record even where a later one would do.
std::optional<RelocationStore::Record> readRecord(JsonCoding::Reader &reader)
{
    if (!reader.enter('{'))
        return std::nullopt;
    std::optional<QUuid> id;
    std::optional<QString> path;
    bool isDirectory = false;
    bool hasIsDirectory = false;
    RelocationStore::Record r;
    bool ok = true;
    for (bool first = true; ok && reader.next('}', first); first = false) {
        const std::optional<QString> key = reader.key();
        if (!key)
            return std::nullopt;
        if (*key == QLatin1String("id")) {
            id = JsonCoding::readUuid(reader);
            ok = id.has_value();
        } else if (*key == QLatin1String("path")) {
            path = JsonCoding::readString(reader);
            ok = path.has_value();
        } else if (*key == QLatin1String("isDirectory")) {
            const std::optional<QJsonValue> v =
                reader.peek() == 't' || reader.peek() == 'f' ? reader.value() : std::nullopt;
            isDirectory = v && v->toBool();
            hasIsDirectory = ok = v.has_value();
        } else if (*key == QLatin1String("bookmark")) {
            r.bookmark = optionalMember<QByteArray>(reader, ok, JsonCoding::base64Bytes);
        } else if (*key == QLatin1String("fingerprint")) {
            r.fingerprint = optionalMember<QString>(reader, ok, stringValue);
        } else if (*key == QLatin1String("children")) {
            r.children = optionalMember<QStringList>(reader, ok, stringList);
        } else if (*key == QLatin1String("modified")) {
            r.modified = optionalMember<QDateTime>(reader, ok, JsonCoding::referenceDate);
        } else if (*key == QLatin1String("witnesses")) {
            r.witnesses = optionalMember<RelocationStore::Witnesses>(reader, ok, witnessMap);
        } else {
            ok = reader.skip();
        }
    }
    if (!ok || reader.failed() || !id || !path || !hasIsDirectory)
        return std::nullopt;
    r.id = *id;
    // The same path as a playlist entry's, in one text.
    r.path = PathTexts::shared(std::move(*path));
    r.isDirectory = isDirectory;
    return r;
}

} // namespace

QByteArray RelocationStore::encode(const QList<Record> &records)
{
    QByteArray json;
    json.reserve(records.size() * 160 + 2);
    json.append('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            json.append(',');
        appendRecord(json, records.at(i));
    }
    json.append(']');
    return json;
}

std::optional<QList<RelocationStore::Record>> RelocationStore::decode(const QByteArray &json)
{
    return JsonCoding::readArray<Record>(json, readRecord);
}
