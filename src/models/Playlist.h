#pragma once
// A playlist: a name and an ordered list of file URLs. Only the URLs are
// kept; tags are read again from the files whenever the playlist is shown.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

class Playlist
{
public:
    Playlist() = default;
    Playlist(const QUuid &id, const QString &name, const QList<QUrl> &trackURLs);

    const QUuid &id() const { return m_id; }

    QString name;
    QList<QUrl> trackURLs;

    // True when one of trackURLs has the same text as url. Reads every entry:
    // a question for one URL, never asked once per URL of a list.
    bool contains(const QUrl &url) const;

    // All three fields; the name by canonical equivalence, URLs by their text.
    bool operator==(const Playlist &other) const;
    bool operator!=(const Playlist &other) const { return !(*this == other); }

private:
    QUuid m_id;
};

size_t qHash(const Playlist &playlist, size_t seed = 0);

Q_DECLARE_METATYPE(Playlist)
