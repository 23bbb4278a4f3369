/*
 * Answers membership by hash. The constructor and append() give each entry an ordinal that never
 * changes, and m_removed turns it into the entry's present place in m_urls, so a removal need not
 * renumber what m_first and m_later hold. An entry must be in m_urls before add() gets its
 * ordinal, because two texts with one hash are told apart by reading the earlier entry back from
 * the list.
 */
#include "services/playlists/PlaylistMembers.h"

#include <algorithm>

PlaylistMembers::PlaylistMembers(const QList<QUrl> &urls) : m_urls(urls)
{
    m_first.reserve(urls.size());
    for (const QUrl &url : urls)
        add(m_added++, url.toString());
}

// The ordinal less the number of removed ordinals below it: with 1 and 4 removed, ordinal 5 stands
// at place 3. Meaningful only for an entry still in the list.
qsizetype PlaylistMembers::place(qsizetype ordinal) const
{
    return ordinal - (std::lower_bound(m_removed.cbegin(), m_removed.cend(), ordinal) - m_removed.cbegin());
}

bool PlaylistMembers::contains(const QString &text) const
{
    const auto first = m_first.constFind(qHash(text));
    if (first == m_first.cend())
        return false;
    return m_clashing.contains(text) || textAt(*first) == text;
}

void PlaylistMembers::append(const QUrl &url, const QString &text)
{
    m_urls.append(url);
    add(m_added++, text);
}

void PlaylistMembers::add(qsizetype ordinal, const QString &text)
{
    const size_t hash = qHash(text);
    const auto first = m_first.constFind(hash);
    if (first == m_first.cend()) {
        m_first.insert(hash, ordinal);
        return;
    }
    m_later[hash].append(ordinal);
    if (!m_clashing.contains(text) && textAt(*first) != text) // two texts with one hash: the later is kept whole
        m_clashing.insert(text);
}

qsizetype PlaylistMembers::remove(const QString &text)
{
    const size_t hash = qHash(text);
    const auto first = m_first.find(hash);
    if (first == m_first.end())
        return 0;
    QList<qsizetype> candidates{*first};
    if (const auto later = m_later.constFind(hash); later != m_later.cend())
        candidates.append(*later);
    QList<qsizetype> gone;
    QList<qsizetype> kept;
    for (const qsizetype ordinal : std::as_const(candidates))
        (textAt(ordinal) == text ? gone : kept).append(ordinal);
    if (gone.isEmpty())
        return 0;

    // Places are taken before any entry goes; both lists are ascending.
    QList<qsizetype> places;
    places.reserve(gone.size());
    for (const qsizetype ordinal : std::as_const(gone))
        places.append(place(ordinal));
    if (places.size() == 1) {
        m_urls.removeAt(places.constFirst());
    } else {
        QList<QUrl> urls;
        urls.reserve(m_urls.size() - places.size());
        auto next = places.cbegin();
        for (qsizetype i = 0; i < m_urls.size(); ++i) {
            if (next != places.cend() && *next == i)
                ++next;
            else
                urls.append(m_urls.at(i));
        }
        m_urls = std::move(urls);
    }
    // Must follow the change to m_urls and precede textAt() below, which counts these ordinals to
    // find a kept entry in the shortened list.
    for (const qsizetype ordinal : std::as_const(gone))
        m_removed.insert(std::upper_bound(m_removed.begin(), m_removed.end(), ordinal), ordinal);

    // The first of the rest with this hash now answers for it.
    m_clashing.remove(text);
    if (kept.isEmpty()) {
        m_first.erase(first);
        m_later.remove(hash);
    } else {
        *first = kept.takeFirst();
        // The entry promoted to first is now found through m_first, so its text leaves m_clashing;
        // other texts with this hash stay there.
        m_clashing.remove(textAt(*first));
        if (kept.isEmpty())
            m_later.remove(hash);
        else
            m_later.insert(hash, kept);
    }
    return gone.size();
}
