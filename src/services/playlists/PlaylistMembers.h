#pragma once
// Which entries one playlist holds, asked by an entry's URL text without
// reading the other entries: an addition costs what it adds, and a removal
// what it removes, however long the playlist is. A hash of each text points
// at the first entry with that hash (and at the later ones with it), whose
// text settles the question, so the answer is exact.
//
// Made for one value of the playlist's list and valid for that value only
// (describes()); the list grows through append() and shrinks through
// remove(), which keep the two together. Making one reads every entry: done
// on a worker for a stored list.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <vector>

class PlaylistMembers
{
public:
    PlaylistMembers() = default;
    explicit PlaylistMembers(const QList<QUrl> &urls);

    // Whether these are the members of exactly that list value.
    bool describes(const QList<QUrl> &urls) const { return urls.isSharedWith(m_urls); }
    // The list, with what append() added and remove() took away.
    const QList<QUrl> &urls() const { return m_urls; }

    // text is the URL's text (QUrl::toString()), the entries' equality.
    bool contains(const QString &text) const;
    void append(const QUrl &url, const QString &text);
    // Removes every entry with that text, the others keeping their order;
    // how many went.
    qsizetype remove(const QString &text);
    // After many removals the members are better made again (on a worker):
    // each removal is remembered until then.
    bool isWorn() const { return m_removed.size() >= wornAfter; }
    static constexpr size_t wornAfter = 4096;

private:
    // Entries are known by the order they were added in (their ordinal);
    // removals before one move it to an earlier place in the list.
    qsizetype place(qsizetype ordinal) const;
    QString textAt(qsizetype ordinal) const { return m_urls.at(place(ordinal)).toString(); }
    void add(qsizetype ordinal, const QString &text);

    QList<QUrl> m_urls;
    qsizetype m_added = 0;
    QHash<size_t, qsizetype> m_first;        // the first entry with each hash of a text
    QHash<size_t, QList<qsizetype>> m_later; // the later entries with that hash: repeats and clashes
    QSet<QString> m_clashing;                // texts whose hash an earlier, different text has
    std::vector<qsizetype> m_removed;        // ordinals removed, ascending
};
