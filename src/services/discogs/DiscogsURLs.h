#pragma once
// Every address the Discogs service forms or follows.
//
// Addresses are put together from parts: a host setting can add nothing but
// a host and a port, and every query value is percent-encoded as a whole
// ("&", "=", "#", "?", "/", "+", "%" and blanks included), so no text can add
// a path, a query item or a fragment. Links taken from replies are followed
// only over https.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace DiscogsURLs {

using QueryItems = QList<std::pair<QString, QString>>;

// scheme://host[:port]path?items, or none when the host setting is empty or
// holds anything but a host and an optional port.
std::optional<QUrl> serviceURL(const QString &scheme, const QString &hostSetting, const QString &path,
                               const QueryItems &items = {});

// The database search for "q" = query, "type" = "release", "per_page" = "25"
// on the API host, over https (plain http only when allowed for tests).
std::optional<QUrl> databaseSearchURL(const QString &apiHost, const QString &query, bool plainHttp = false);

// The public web search page "/search/" with "type" = "all", "artist" and
// "track" (searchURL) or "title" (albumSearchURL). Values are sent as given,
// empty ones included.
std::optional<QUrl> searchURL(const QString &webHost, const QString &artist, const QString &trackTitle);
std::optional<QUrl> albumSearchURL(const QString &webHost, const QString &artist, const QString &albumTitle);

// A link from a reply, when it is worth fetching: present, not blank, an
// absolute http or https URL with a host. Only https links are followed;
// http ones only when allowed for tests.
std::optional<QUrl> followableLink(const std::optional<QString> &text, bool plainHttpAllowed = false);

// True when a request to the URL may carry the personal access token: https
// to exactly the API host and port.
bool isAPIOverHttps(const QUrl &url, const QString &apiHost);

} // namespace DiscogsURLs
