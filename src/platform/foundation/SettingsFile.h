#pragma once
// Where the user's settings live when nothing else is said: one INI file,
// $XDG_CONFIG_HOME/Orvantis/Orvantis.conf (or ~/.config/... without it).
// Every part of the player that keeps a setting uses the file the
// application's settings use, so that one file holds them all.

#include <QString>

namespace SettingsFile {

QString defaultPath();

} // namespace SettingsFile
