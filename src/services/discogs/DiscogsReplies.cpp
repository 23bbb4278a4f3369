/*
 * Turns raw reply bytes into typed lists or one DecodingError, and holds the matching and ordering
 * rules the search applies to those lists. Both decoders go through decodeList, which drives a
 * Reader: the Reader parses the body, checks JSON types and keeps the first fault, while a small
 * lambda fills in one item. Reads that fail still hand back empty values, so decodeList asks
 * failed() before it returns what was built. The other functions keep no state and work on their
 * arguments alone.
 */
#include "services/discogs/DiscogsReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace DiscogsReplies {

namespace {

// Decoding stops at the first fault; the reader remembers it.
class Reader
{
public:
    bool failed() const { return m_error.has_value(); }
    // Dereferences the optional unchecked, so call it only after failed() has returned true.
    DecodingError error() const { return *m_error; }

    void fail(const QString &description)
    {
        // A lambda goes on reading its item after a fault. A hit without "title" whose
        // "cover_image" is a number therefore reports only the missing title.
        if (!m_error)
            m_error = DecodingError{description};
    }

    std::optional<QJsonObject> root(const QByteArray &body, const QString &what)
    {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            fail(QStringLiteral("The %1 is not valid JSON: %2 at offset %3.")
                     .arg(what, parseError.errorString())
                     .arg(parseError.offset));
            return std::nullopt;
        }
        // A body such as [] is valid JSON and gets past the parse check, but has no keys to read.
        if (!document.isObject()) {
            fail(QStringLiteral("The %1 is not a JSON object.").arg(what));
            return std::nullopt;
        }
        return document.object();
    }

    QString requiredText(const QJsonObject &object, const QString &key, const QString &where)
    {
        // A missing key reads as Undefined and an explicit null as Null; both count as no value.
        // An empty string is still a string and passes.
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            fail(QStringLiteral("No value for \"%1\" in %2.").arg(key, where));
            return {};
        }
        if (!value.isString()) {
            fail(QStringLiteral("\"%1\" in %2 is not a text.").arg(key, where));
            return {};
        }
        return value.toString();
    }

    // Gives nullopt both for an absent value and for one of the wrong type; only failed() tells
    // the two apart afterwards.
    std::optional<QString> optionalText(const QJsonObject &object, const QString &key, const QString &where)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(QStringLiteral("\"%1\" in %2 is not a text.").arg(key, where));
            return std::nullopt;
        }
        return value.toString();
    }

    // The objects of a list; absentAllowed makes a missing or null list empty.
    QList<QJsonObject> objects(const QJsonObject &object, const QString &key, bool absentAllowed)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) {
            if (!absentAllowed)
                fail(QStringLiteral("No value for \"%1\".").arg(key));
            return {};
        }
        if (!value.isArray()) {
            fail(QStringLiteral("\"%1\" is not a list.").arg(key));
            return {};
        }
        QList<QJsonObject> result;
        const QJsonArray array = value.toArray();
        for (qsizetype index = 0; index < array.size(); ++index) {
            if (!array.at(index).isObject()) {
                fail(QStringLiteral("Item %1 of \"%2\" is not a JSON object.").arg(index).arg(key));
                // One entry of the wrong type drops the objects already gathered, so a caller
                // never gets a shortened list.
                return {};
            }
            result.append(array.at(index).toObject());
        }
        return result;
    }

private:
    std::optional<DecodingError> m_error;
};

// A reply object holding one list of objects under key; each becomes an item.
template<typename Item, typename ReadItem>
std::variant<QList<Item>, DecodingError> decodeList(const QByteArray &body, const QString &what, const QString &key,
                                                    bool absentAllowed, const QString &itemName, ReadItem readItem)
{
    Reader reader;
    const std::optional<QJsonObject> root = reader.root(body, what);
    // Without a root the list is empty, the loop below does not run, and the fault recorded by
    // root() is what gets returned.
    const QList<QJsonObject> entries = root ? reader.objects(*root, key, absentAllowed) : QList<QJsonObject>();
    QList<Item> items;
    // The check stops the loop after the item that failed. With three hits and a fault in the
    // second, items holds two, the third is not read, and the error naming "result 1" (counted
    // from 0) is returned in place of the list.
    for (qsizetype index = 0; index < entries.size() && !reader.failed(); ++index)
        items.append(readItem(reader, entries.at(index), QStringLiteral("%1 %2").arg(itemName).arg(index)));
    if (reader.failed())
        return reader.error();
    return items;
}

} // namespace

std::variant<QList<SearchResult>, DecodingError> decodeSearchResponse(const QByteArray &body)
{
    return decodeList<SearchResult>(
        body, QStringLiteral("search reply"), QStringLiteral("results"), false, QStringLiteral("result"),
        [](Reader &reader, const QJsonObject &hit, const QString &where) {
            SearchResult result;
            result.title = reader.requiredText(hit, QStringLiteral("title"), where);
            result.coverImage = reader.optionalText(hit, QStringLiteral("cover_image"), where);
            result.resourceURL = reader.optionalText(hit, QStringLiteral("resource_url"), where);
            return result;
        });
}

std::variant<QList<ReleaseImage>, DecodingError> decodeReleaseResponse(const QByteArray &body)
{
    return decodeList<ReleaseImage>(
        body, QStringLiteral("release reply"), QStringLiteral("images"), true, QStringLiteral("image"),
        [](Reader &reader, const QJsonObject &entry, const QString &where) {
            ReleaseImage image;
            image.type = reader.requiredText(entry, QStringLiteral("type"), where);
            image.uri = reader.optionalText(entry, QStringLiteral("uri"), where);
            image.resourceURL = reader.optionalText(entry, QStringLiteral("resource_url"), where);
            image.uri150 = reader.optionalText(entry, QStringLiteral("uri150"), where);
            return image;
        });
}

QStringList normalizedTokens(const QString &text)
{
    // Accents go with the combining marks of the decomposed form.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString unaccented;
    unaccented.reserve(decomposed.size());
    // Walks whole code points, so a letter stored as a surrogate pair is classified as one
    // character.
    for (const char32_t c : decomposed.toUcs4()) {
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            unaccented.append(QString::fromUcs4(&c, 1));
    }
    // Form C joins again what form D split and the loop kept, such as the parts of Hangul
    // syllables.
    const QString folded = unaccented.toCaseFolded().toLower().normalized(QString::NormalizationForm_C);

    QStringList words;
    QString word;
    for (const char32_t c : folded.toUcs4()) {
        // "AC/DC" gives "ac" and "dc"; in "a - b" the run of three separators closes one word
        // only, because word is already empty at the second.
        if (QChar::isLetterOrNumber(c)) {
            word.append(QString::fromUcs4(&c, 1));
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // The last word has no separator after it: for "Café Noir" the space stores "cafe" and this
    // stores "noir".
    if (!word.isEmpty())
        words.append(word);
    return words;
}

bool titleMatches(const QString &title, const QStringList &artistWords, const QStringList &albumWords)
{
    // all_of is true for an empty list, so without this check an artist such as "!!!", which has
    // no words, would place no demand on the title.
    if (artistWords.isEmpty() || albumWords.isEmpty())
        return false;
    const QStringList titleList = normalizedTokens(title);
    // As a set, the title's order and repeats do not matter, and one title word can serve both
    // artist and album. Words compare whole: "rio" is not found in "Rios".
    const QSet<QString> titleWords(titleList.cbegin(), titleList.cend());
    const auto inTitle = [&titleWords](const QString &word) { return titleWords.contains(word); };
    return std::all_of(artistWords.cbegin(), artistWords.cend(), inTitle) &&
           std::all_of(albumWords.cbegin(), albumWords.cend(), inTitle);
}

QList<ReleaseImage> primaryFirst(QList<ReleaseImage> images)
{
    const QString primary = QStringLiteral("primary");
    // Two images of the same group compare as equal, and the stable sort keeps their order:
    // secondary A, primary B, secondary C, primary D becomes B, D, A, C.
    std::stable_sort(images.begin(), images.end(), [&primary](const ReleaseImage &a, const ReleaseImage &b) {
        return a.type == primary && b.type != primary;
    });
    return images;
}

std::optional<QString> candidateLink(const ReleaseImage &image)
{
    // Presence alone decides. The search checks the chosen link afterwards and skips the image if
    // it cannot be followed, without coming back for the next field.
    if (image.uri)
        return image.uri;
    if (image.resourceURL)
        return image.resourceURL;
    return image.uri150;
}

} // namespace DiscogsReplies
