#pragma once
// Logging categories, one per part of the player, for what reaches no user
// but matters to whoever investigates: a store kept aside, a bookmark that
// did not resolve, the sound server lost and back, a file left out. Warnings
// and information are on by default, debug messages off; QT_LOGGING_RULES
// (e.g. "orvantis.audio.debug=true") changes that.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)       // orvantis.app: the application state
Q_DECLARE_LOGGING_CATEGORY(lcAudio)     // orvantis.audio: engine, sound server, devices
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)   // orvantis.library: listing, search, library folders
Q_DECLARE_LOGGING_CATEGORY(lcTags)      // orvantis.tags: tag reading and writing
Q_DECLARE_LOGGING_CATEGORY(lcFiles)     // orvantis.files: stores, bookmarks, atomic writes
Q_DECLARE_LOGGING_CATEGORY(lcPlaylists) // orvantis.playlists: playlists and their files
