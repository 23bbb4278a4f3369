#pragma once
// How the state finds tracks in its lists: a chosen or edited track by its
// id (canonically equivalent texts match), a track the engine moved on to by
// its standardised file path.

#include "models/Track.h"

#include <QHash>
#include <QList>
#include <QString>

namespace TrackMatching {

// The standardised path of the track's file, and of its folder.
QString filePath(const Track &track);
QString folderPath(const Track &track);

// First index with the same id, or -1.
qsizetype indexOfID(const QList<Track> &tracks, const QString &id);
// First index with the same file, or -1.
qsizetype indexOfFile(const QList<Track> &tracks, const Track &track);

// The key under which an id is looked up: its canonical form.
QString idKey(const QString &id);

// Positions of the first track with each id, for repeated look-ups in a list
// whose ids do not change.
class Index
{
public:
    explicit Index(const QList<Track> &tracks);
    qsizetype positionOf(const QString &id) const { return m_positions.value(idKey(id), -1); }

private:
    QHash<QString, qsizetype> m_positions;
};

// Tracks keyed by the canonical form of their id.
QHash<QString, Track> byID(const QList<Track> &tracks);
// The list with every track whose id is a key replaced; order and length kept.
QList<Track> replacingByID(QList<Track> list, const QHash<QString, Track> &replacements);
// The replacement for the track's id, if any.
const Track *replacementFor(const Track &track, const QHash<QString, Track> &replacements);

} // namespace TrackMatching
