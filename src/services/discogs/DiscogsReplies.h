#pragma once
// The Discogs replies the cover search reads, decoded strictly, and the rules
// that pick candidates from them.
//
// Keys not listed are ignored. A required key that is missing or null, or a
// listed key holding the wrong JSON type, makes the whole reply undecodable:
// one bad hit spoils the whole search reply, one bad image the whole release.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace DiscogsReplies {

// One search hit.
struct SearchResult
{
    QString title;                      // "title", required
    std::optional<QString> coverImage;  // "cover_image"
    std::optional<QString> resourceURL; // "resource_url"
};

// One picture of a release.
struct ReleaseImage
{
    QString type;                       // "type", required
    std::optional<QString> uri;         // "uri"
    std::optional<QString> resourceURL; // "resource_url"
    std::optional<QString> uri150;      // "uri150"
};

// Why a reply could not be decoded, in words.
struct DecodingError
{
    QString description;
};

// The "results" of a search reply (required).
std::variant<QList<SearchResult>, DecodingError> decodeSearchResponse(const QByteArray &body);

// The "images" of a release reply (absent or null gives none).
std::variant<QList<ReleaseImage>, DecodingError> decodeReleaseResponse(const QByteArray &body);

// The words of a text: case and accents folded, split at every character that
// is neither a letter nor a number, empty pieces dropped, order and
// duplicates kept. "Café Noir" gives "cafe", "noir"; "..." gives nothing.
QStringList normalizedTokens(const QString &text);

// True when both word lists are non-empty and every one of their words is
// among the title's words.
bool titleMatches(const QString &title, const QStringList &artistWords, const QStringList &albumWords);

// Images whose type is exactly "primary" first, each group in reply order.
QList<ReleaseImage> primaryFirst(QList<ReleaseImage> images);

// The one link tried for an image: "uri", else "resource_url", else
// "uri150" (a present but empty text still counts as the choice).
std::optional<QString> candidateLink(const ReleaseImage &image);

} // namespace DiscogsReplies
