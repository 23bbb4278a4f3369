// The relocation file: one array of record objects; absent optionals are
// left out when writing and read as absent when missing or null.

#include "services/relocation/RelocationStore.h"

#include "platform/files/JsonCoding.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QJsonObject encodeRecord(const RelocationStore::Record &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), JsonCoding::uuidText(r.id));
    o.insert(QStringLiteral("path"), r.path);
    o.insert(QStringLiteral("isDirectory"), r.isDirectory);
    if (r.bookmark)
        o.insert(QStringLiteral("bookmark"), JsonCoding::base64Text(*r.bookmark));
    if (r.fingerprint)
        o.insert(QStringLiteral("fingerprint"), *r.fingerprint);
    if (r.children)
        o.insert(QStringLiteral("children"), QJsonArray::fromStringList(*r.children));
    if (r.modified)
        o.insert(QStringLiteral("modified"), JsonCoding::referenceSeconds(*r.modified));
    if (r.witnesses) {
        QJsonObject w;
        for (auto it = r.witnesses->cbegin(); it != r.witnesses->cend(); ++it)
            w.insert(it.key(), it.value());
        o.insert(QStringLiteral("witnesses"), w);
    }
    return o;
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

    RelocationStore::Record r{*id, path.toString(), isDirectory.toBool()};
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
    QJsonArray array;
    for (const Record &r : records)
        array.append(encodeRecord(r));
    return JsonCoding::encodeArray(array);
}

std::optional<QList<RelocationStore::Record>> RelocationStore::decode(const QByteArray &json)
{
    return JsonCoding::decodeArray<Record>(json, decodeRecord);
}
