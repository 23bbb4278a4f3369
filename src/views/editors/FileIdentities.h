#pragma once
// The editors' record of which file each edited track's tags were shown
// from, so that a save refuses a file replaced or changed on disk since:
// its edit was made against other tags. Looked up on the tag service when a
// track is first edited; a save that writes a file records the new one.
// Shared by an editor and its saves, which may outlive it.

#include "models/Track.h"
#include "services/tagwriting/TagFile.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>

class FileIdentities
{
public:
    // Looks up the files of tracks not yet known.
    void remember(const QList<Track> &tracks);
    // The identity recorded for the track's file (looked up now if none was).
    QFuture<TagFile::FileIdentity> identity(const Track &track);
    // The file was written and is now this one.
    void update(const QString &trackID, const TagFile::FileIdentity &identity);

private:
    QHash<QString, QFuture<TagFile::FileIdentity>> m_identities;
};
