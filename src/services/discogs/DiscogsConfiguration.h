#pragma once
// What the Discogs service is pointed at: the hosts of its web API and of
// its public web pages, the user's personal access token and the limits of
// one request. The application state fills it from the settings.

#include <QString>

#include <chrono>

struct DiscogsConfiguration
{
    static constexpr char defaultAPIHost[] = "api.discogs.com";
    static constexpr char defaultWebHost[] = "www.discogs.com";
    static constexpr std::chrono::milliseconds defaultRequestTimeout{15000};

    // Host names, each optionally followed by ":port".
    QString apiHost = QLatin1String(defaultAPIHost);
    QString webHost = QLatin1String(defaultWebHost);

    // Sent as "Authorization: Discogs token=..." to the API host over https
    // only; empty sends no authorization.
    QString personalAccessToken;

    // Each request, redirects included, is given up after this long.
    std::chrono::milliseconds requestTimeout = defaultRequestTimeout;

    // Tests only: lets the service talk plain http to a local server. The
    // token is still never sent over http.
    bool allowsPlainHttpForTesting = false;

    // True for a token that can travel in a header: printable ASCII without
    // blanks (personal access tokens are letters and digits).
    static bool isUsablePersonalAccessToken(const QString &token)
    {
        for (const QChar c : token) {
            if (c.unicode() < 0x21 || c.unicode() > 0x7E)
                return false;
        }
        return true;
    }
};
