#include "platform/foundation/Logging.h"

// Information and above by default: debug stays off unless asked for.
Q_LOGGING_CATEGORY(lcApp, "orvantis.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAudio, "orvantis.audio", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLibrary, "orvantis.library", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTags, "orvantis.tags", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "orvantis.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlaylists, "orvantis.playlists", QtInfoMsg)
