#pragma once
// Which entries one playlist holds, asked by an entry's URL text without
// reading the other entries: an addition costs what it adds, however long the
// playlist is. A hash of each text points at the first entry with that hash,
// whose text settles the question, so the answer is exact.
//
// Made for one value of the playlist's list and valid for that value only
// (describes()); the list grows through append(), which keeps the two
// together. Making one reads every entry: done on a worker for a stored list.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

class PlaylistMembers
{
public:
    PlaylistMembers() = default;
    explicit PlaylistMembers(const QList<QUrl> &urls);

    // Whether these are the members of exactly that list value.
    bool describes(const QList<QUrl> &urls) const { return urls.isSharedWith(m_urls); }
    // The list, with what append() added.
    const QList<QUrl> &urls() const { return m_urls; }

    // text is the URL's text (QUrl::toString()), the entries' equality.
    bool contains(const QString &text) const;
    void append(const QUrl &url, const QString &text);

private:
    void add(const QUrl &url, const QString &text);

    QList<QUrl> m_urls;
    QHash<size_t, QUrl> m_byHash; // the first entry with each hash of a text
    QSet<QString> m_clashing;     // texts whose hash an earlier, different text has
};
