#include "services/library/FolderNameMatcher.h"

#include "platform/foundation/Text.h"
#include "services/library/EntryNames.h"

#include <algorithm>

namespace {
char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}
} // namespace

FolderNameMatcher::FolderNameMatcher(const QString &query) : m_query(Text::canonical(query))
{
    const QByteArray utf8 = m_query.toUtf8();
    m_queryIsAscii = EntryNames::isAscii(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (m_queryIsAscii) {
        m_asciiQuery.assign(utf8.constData(), size_t(utf8.size()));
        std::transform(m_asciiQuery.begin(), m_asciiQuery.end(), m_asciiQuery.begin(), asciiLower);
    }
}

bool FolderNameMatcher::matches(const QString &name) const
{
    return Text::localizedCaseInsensitiveContains(name, m_query);
}

bool FolderNameMatcher::matches(std::string_view name) const
{
    // ASCII against ASCII: Unicode case folding agrees with ASCII folding
    // here. Any other pair (a non-ASCII letter may fold to an ASCII one)
    // takes the full rule.
    if (m_queryIsAscii && EntryNames::isAscii(name)) {
        const auto found = std::search(name.begin(), name.end(), m_asciiQuery.begin(), m_asciiQuery.end(),
                                       [](char a, char b) { return asciiLower(a) == b; });
        return found != name.end() || m_asciiQuery.empty();
    }
    return matches(EntryNames::decode(name));
}
