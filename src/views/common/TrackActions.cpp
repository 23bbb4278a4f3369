/*
 * Fills a player menu with entries that act on a track and reveals the playing track's file on the
 * desktop. The playlist entries keep the track they were built with, while the file manager entry
 * asks the engine again when it is triggered.
 */
#include "views/common/TrackActions.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"
#include "services/playlists/PlaylistManager.h"

#include <QMenu>
#include <QPointer>

namespace TrackActions {

void addTrackEntries(QMenu *menu, AppState *state, const Track &track)
{
    QMenu *playlists = menu->addMenu(QStringLiteral("Add to Playlist"));
    PlaylistManager *manager = state->playlistManager();
    for (const Playlist &playlist : manager->playlists()) {
        QAction *item = playlists->addAction(playlist.name);
        item->setData(playlist.id());
        // The guarded pointer turns the entry into a no-op once the manager is gone; track and
        // playlist are captured by value, so they outlive the caller's references.
        QObject::connect(item, &QAction::triggered, menu,
                         [manager = QPointer<PlaylistManager>(manager), track, playlist] {
                             if (manager)
                                 manager->addTrack(track, playlist);
                         });
    }
    QObject::connect(menu->addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, menu,
                     [engine = QPointer<AudioEngineManager>(state->audioEngine())] { revealCurrentTrack(engine); });
}

// Accepts null, which is what the guarded pointer in the menu entry yields after the engine is
// destroyed.
void revealCurrentTrack(AudioEngineManager *engine)
{
    if (engine && engine->currentTrack())
        Desktop::shared().revealInFileManager(engine->currentTrack()->url());
}

} // namespace TrackActions
