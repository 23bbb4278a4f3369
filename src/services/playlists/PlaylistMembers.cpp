#include "services/playlists/PlaylistMembers.h"

PlaylistMembers::PlaylistMembers(const QList<QUrl> &urls) : m_urls(urls)
{
    m_byHash.reserve(urls.size());
    for (const QUrl &url : urls)
        add(url, url.toString());
}

bool PlaylistMembers::contains(const QString &text) const
{
    const auto first = m_byHash.constFind(qHash(text));
    if (first == m_byHash.cend())
        return false;
    return first->toString() == text || m_clashing.contains(text);
}

void PlaylistMembers::append(const QUrl &url, const QString &text)
{
    m_urls.append(url);
    add(url, text);
}

void PlaylistMembers::add(const QUrl &url, const QString &text)
{
    const size_t hash = qHash(text);
    const auto first = m_byHash.constFind(hash);
    if (first == m_byHash.cend())
        m_byHash.insert(hash, url);
    else if (first->toString() != text) // two texts with one hash: the later is kept whole
        m_clashing.insert(text);
}
