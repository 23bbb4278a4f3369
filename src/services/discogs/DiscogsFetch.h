#pragma once
// One bounded GET for the Discogs service: the service's headers, the token
// only for the API host over https, redirects followed by hand (to https
// only, at most five), a size limit on the body and one time limit for the
// whole request.

#include "services/discogs/DiscogsConfiguration.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace DiscogsFetch {

inline constexpr char userAgent[] = "OrvantisAudioPlayer/1.0";
inline constexpr char acceptedType[] = "application/vnd.discogs.v2.discogs+json";
inline constexpr int maximumRedirects = 5;

struct Result
{
    // The body of a reply with a status in 200 to 299; none on failure.
    std::optional<QByteArray> body;
    // Why there is no body: "invalidResponse" for a status outside 200 to
    // 299, else the transport's words. Never holds the token.
    QString errorDescription;
};

// Must run on the thread of the access manager.
QCoro::Task<Result> get(QNetworkAccessManager *network, DiscogsConfiguration configuration, QUrl url,
                        qint64 maximumBytes);

} // namespace DiscogsFetch
