#pragma once
// Whether a folder name contains the search text: case ignored, composed and
// decomposed forms alike, accents significant (Text::localizedCaseInsensitiveContains).
// Most names and queries are plain ASCII; those are compared on the raw bytes
// so a walk over a large library does not build a QString per folder.

#include <QString>

#include <string>
#include <string_view>

class FolderNameMatcher
{
public:
    // The query as given; it is matched as it is (trimming is the caller's).
    explicit FolderNameMatcher(const QString &query);

    bool matches(const QString &name) const;
    // A name as bytes (bytes that are not UTF-8 match only themselves).
    bool matches(std::string_view name) const;

private:
    QString m_query;          // canonical form
    std::string m_asciiQuery; // lower case; empty when the query is not ASCII
    bool m_queryIsAscii = false;
};
