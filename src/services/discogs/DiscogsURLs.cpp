/*
 * Forms the service's addresses from a host setting, a path and query items, and judges which
 * links may be fetched and which may carry the token. Every address formed here comes from
 * serviceURL, which vets the host setting first and the finished QUrl again at the end. Unusable
 * input gives nullopt or false, with no message.
 */
#include "services/discogs/DiscogsURLs.h"

#include "platform/foundation/Text.h"

namespace DiscogsURLs {

namespace {

const QString https = QStringLiteral("https");
const QString http = QStringLiteral("http");

// A host setting that could only ever name a host and a port.
bool isPlainAuthority(const QString &host)
{
    if (host.isEmpty())
        return false;
    // Refuses characters that would end the host part or add a user name: "host/x" and "user@host"
    // fail, while "host:8080" passes because a colon is allowed.
    for (const QChar c : host) {
        if (c.isSpace() || c.unicode() < 0x20 || QStringView(u"/?#@\\%").contains(c))
            return false;
    }
    return true;
}

QString encodedQuery(const QueryItems &items)
{
    QStringList pairs;
    pairs.reserve(items.size());
    // Keeps the given order and encodes both sides: the value "AC/DC & x" becomes
    // "AC%2FDC%20%26%20x", so its "&" cannot start another item.
    for (const auto &[name, value] : items) {
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    return pairs.join(QLatin1Char('&'));
}

std::optional<QUrl> webSearchURL(const QString &webHost, const QString &artist, const QString &thirdName,
                                 const QString &thirdValue)
{
    return serviceURL(
        https, webHost, QStringLiteral("/search/"),
        {{QStringLiteral("type"), QStringLiteral("all")}, {QStringLiteral("artist"), artist}, {thirdName, thirdValue}});
}

} // namespace

std::optional<QUrl> serviceURL(const QString &scheme, const QString &hostSetting, const QString &path,
                               const QueryItems &items)
{
    const QString host = hostSetting.trimmed();
    if (!isPlainAuthority(host))
        return std::nullopt;
    QUrl url;
    url.setScheme(scheme);
    url.setAuthority(host, QUrl::StrictMode);
    url.setPath(path, QUrl::StrictMode);
    if (!items.isEmpty())
        url.setQuery(encodedQuery(items), QUrl::StrictMode);
    // Catches what the character test lets through: "host:99999" holds no refused character, but
    // strict parsing rejects the port.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.path() != path)
        return std::nullopt;
    return url;
}

std::optional<QUrl> databaseSearchURL(const QString &apiHost, const QString &query, bool plainHttp)
{
    return serviceURL(plainHttp ? http : https, apiHost, QStringLiteral("/database/search"),
                      {{QStringLiteral("q"), query},
                       {QStringLiteral("type"), QStringLiteral("release")},
                       {QStringLiteral("per_page"), QStringLiteral("25")}});
}

std::optional<QUrl> searchURL(const QString &webHost, const QString &artist, const QString &trackTitle)
{
    return webSearchURL(webHost, artist, QStringLiteral("track"), trackTitle);
}

std::optional<QUrl> albumSearchURL(const QString &webHost, const QString &artist, const QString &albumTitle)
{
    return webSearchURL(webHost, artist, QStringLiteral("title"), albumTitle);
}

std::optional<QUrl> followableLink(const std::optional<QString> &text, bool plainHttpAllowed)
{
    if (!text || Text::trimmed(*text).isEmpty())
        return std::nullopt;
    // Parses the text as received; the trimming above only detects blank values. A relative link
    // such as "/a.jpg" has no scheme or host and is refused next.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == https || (plainHttpAllowed && scheme == http))
        return url;
    return std::nullopt;
}

bool isAPIOverHttps(const QUrl &url, const QString &apiHost)
{
    // Building the API address the same way lets QUrl normalise both hosts before they are
    // compared. A host setting that forms no address gives false.
    const std::optional<QUrl> api = serviceURL(https, apiHost, QString());
    return api && url.scheme().toLower() == https && url.host() == api->host() && url.port(443) == api->port(443);
}

} // namespace DiscogsURLs
