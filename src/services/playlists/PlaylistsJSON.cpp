// The playlists file: one array of {"id", "name", "trackURLs"}, URLs as
// their percent-encoded text (a file name's own bytes, whatever they are).

#include "services/playlists/PlaylistManager.h"

#include "platform/files/JsonCoding.h"
#include "platform/foundation/Paths.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

std::optional<Playlist> decodePlaylist(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto id = JsonCoding::uuid(o.value(QStringLiteral("id")));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue urls = o.value(QStringLiteral("trackURLs"));
    if (!id || !name.isString() || !urls.isArray())
        return std::nullopt;
    QList<QUrl> trackURLs;
    const QJsonArray items = urls.toArray();
    trackURLs.reserve(items.size());
    for (const QJsonValue item : items) {
        const QString text = item.toString();
        QUrl url(text, QUrl::StrictMode);
        if (!item.isString() || text.isEmpty() || !url.isValid())
            return std::nullopt;
        // Held as it will be written: a second '#' in a fragment is kept raw
        // by the parser but written as %23, and the reloaded URL would then
        // differ from the one in memory. The decoded fragment is the same.
        // Text written so already (as this player writes it) is not parsed twice.
        const QString written = url.toString(QUrl::FullyEncoded);
        trackURLs.append(written == text ? Paths::parsedURL(std::move(url)) : Paths::url(written));
    }
    return Playlist(*id, name.toString(), trackURLs);
}

} // namespace

QByteArray PlaylistManager::encode(const QList<Playlist> &playlists)
{
    // Written as text directly, as QJsonDocument writes the same objects
    // (members in the order of their names): a document of every entry
    // takes seconds to build for a large store.
    qsizetype entries = 0;
    for (const Playlist &p : playlists)
        entries += p.trackURLs.size();
    QByteArray json;
    json.reserve(entries * 80 + playlists.size() * 100 + 2);
    json.append('[');
    for (qsizetype i = 0; i < playlists.size(); ++i) {
        const Playlist &p = playlists.at(i);
        json.append(i > 0 ? ",{\"id\":" : "{\"id\":");
        JsonCoding::appendString(json, JsonCoding::uuidText(p.id()));
        json.append(",\"name\":");
        JsonCoding::appendString(json, p.name);
        json.append(",\"trackURLs\":[");
        for (qsizetype j = 0; j < p.trackURLs.size(); ++j) {
            if (j > 0)
                json.append(',');
            JsonCoding::appendString(json, Paths::urlText(p.trackURLs.at(j)));
        }
        json.append("]}");
    }
    json.append(']');
    return json;
}

std::optional<QList<Playlist>> PlaylistManager::decode(const QByteArray &json)
{
    return JsonCoding::decodeArray<Playlist>(json, decodePlaylist);
}
