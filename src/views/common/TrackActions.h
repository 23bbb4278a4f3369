#pragma once
// The entries the player views' menus share for the playing track.

class AppState;
class AudioEngineManager;
class QMenu;
class Track;

namespace TrackActions {

// A submenu "Add to Playlist" with one entry per stored playlist, in stored
// order and titled as stored (present even with no playlist), then "Show in
// File Manager".
void addTrackEntries(QMenu *menu, AppState *state, const Track &track);

// Shows the engine's current track in the file manager; nothing without one.
void revealCurrentTrack(AudioEngineManager *engine);

} // namespace TrackActions
