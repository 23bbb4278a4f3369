/*
 * Holds one future per track id: remember() fills the gaps, identity() hands it out and update()
 * replaces it.
 */
#include "views/editors/FileIdentities.h"

#include "services/tags/TagService.h"

void FileIdentities::remember(const QList<Track> &tracks)
{
    for (const Track &track : tracks) {
        // An id already known keeps its entry, so the identity taken first stays the reference.
        if (!m_identities.contains(track.id()))
            m_identities.insert(track.id(), TagService::shared().fileIdentity(track.url()));
    }
}

QFuture<TagFile::FileIdentity> FileIdentities::identity(const Track &track)
{
    remember({track});
    return m_identities.value(track.id());
}

void FileIdentities::update(const QString &trackID, const TagFile::FileIdentity &identity)
{
    m_identities.insert(trackID, QtFuture::makeReadyFuture(identity));
}
