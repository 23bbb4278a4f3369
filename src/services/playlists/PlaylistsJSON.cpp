// The playlists file: one array of {"id", "name", "trackURLs"}, URLs as
// their percent-encoded text (a file name's own bytes, whatever they are).

#include "services/playlists/PlaylistManager.h"

#include "platform/files/JsonCoding.h"
#include "platform/files/StoreSaves.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/PathTexts.h"
#include "platform/foundation/Paths.h"

#include <QJsonValue>

namespace {

// One entry's URL, held as it will be written: a second '#' in a fragment
// is kept raw by the parser but written as %23, and the reloaded URL would
// then differ from the one in memory. The decoded fragment is the same.
// Text written so already (as this player writes it) is not parsed twice.
std::optional<QUrl> entryURL(const QString &text)
{
    // As this player writes a local file's URL: made from its path, which
    // is the text decoded, when that gives the text back. The same URL as
    // parsing the text would give, made with a third of the work.
    static const QString prefix = QStringLiteral("file://");
    if (text.startsWith(prefix)) {
        const QString path = FileNames::decode(QByteArray::fromPercentEncoding(text.sliced(prefix.size()).toLatin1()));
        if (path.startsWith(QLatin1Char('/')) && !FileNames::hasEscapedBytes(path)) {
            QUrl url = QUrl::fromLocalFile(PathTexts::shared(path));
            if (url.toString(QUrl::FullyEncoded) == text)
                return url;
        }
    }
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    const QString written = url.toString(QUrl::FullyEncoded);
    return written == text ? Paths::parsedURL(std::move(url)) : Paths::url(written);
}

// Read straight from the text: a document of every entry would hold the
// whole file once more, and its strings copied again at every entry.
std::optional<Playlist> readPlaylist(JsonCoding::Reader &reader)
{
    std::optional<QUuid> id;
    std::optional<QString> name;
    std::optional<QList<QUrl>> trackURLs;
    if (!reader.enter('{'))
        return std::nullopt;
    for (bool first = true; reader.next('}', first); first = false) {
        const std::optional<QString> key = reader.key();
        if (!key)
            return std::nullopt;
        if (*key == QLatin1String("id")) {
            id = JsonCoding::readUuid(reader);
            if (!id)
                return std::nullopt;
        } else if (*key == QLatin1String("name")) {
            name = JsonCoding::readString(reader);
            if (!name)
                return std::nullopt;
        } else if (*key == QLatin1String("trackURLs")) {
            if (!reader.enter('['))
                return std::nullopt;
            QList<QUrl> urls;
            for (bool firstURL = true; reader.next(']', firstURL); firstURL = false) {
                // Its result goes nowhere: the player quits.
                if (urls.size() % 4096 == 0 && StoreSaves::loadLeft())
                    return std::nullopt;
                const std::optional<QString> text = JsonCoding::readString(reader);
                std::optional<QUrl> url = text ? entryURL(*text) : std::nullopt;
                if (!url)
                    return std::nullopt;
                urls.append(std::move(*url));
            }
            if (reader.failed())
                return std::nullopt;
            urls.squeeze();
            trackURLs = std::move(urls);
        } else if (!reader.skip()) {
            return std::nullopt;
        }
    }
    if (reader.failed() || !id || !name || !trackURLs)
        return std::nullopt;
    return Playlist(*id, *name, *trackURLs);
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
    return JsonCoding::readArray<Playlist>(json, readPlaylist);
}
