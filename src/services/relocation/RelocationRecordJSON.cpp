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

// An optional member: nullopt when it is missing or null, otherwise the
// decoded value, or a failure (ok = false) when it has the wrong form.
template<typename T, typename Decode>
std::optional<T> optionalMember(const QJsonObject &o, const QString &key, bool &ok, Decode decode)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    std::optional<T> decoded = decode(v);
    if (!decoded)
        ok = false;
    return decoded;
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

std::optional<RelocationStore::Record> decodeRecord(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = JsonCoding::uuid(o.value(QStringLiteral("id")));
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue isDirectory = o.value(QStringLiteral("isDirectory"));
    if (!id || !path.isString() || !isDirectory.isBool())
        return std::nullopt;

    // The same path as a playlist entry's, in one text.
    RelocationStore::Record r{*id, PathTexts::shared(path.toString()), isDirectory.toBool()};
    bool ok = true;
    r.bookmark = optionalMember<QByteArray>(o, QStringLiteral("bookmark"), ok, JsonCoding::base64Bytes);
    r.fingerprint = optionalMember<QString>(o, QStringLiteral("fingerprint"), ok, stringValue);
    r.children = optionalMember<QStringList>(o, QStringLiteral("children"), ok, stringList);
    r.modified = optionalMember<QDateTime>(o, QStringLiteral("modified"), ok, JsonCoding::referenceDate);
    r.witnesses = optionalMember<RelocationStore::Witnesses>(o, QStringLiteral("witnesses"), ok, witnessMap);
    if (!ok)
        return std::nullopt;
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
    return JsonCoding::decodeArray<Record>(json, decodeRecord);
}
