#pragma once
// What benchmarks that build an application state share: its settings and
// stores in a folder of the benchmark's own, and the appearance read without
// a session bus.

#include "app/AppState.h"
#include "theme/SystemAppearance.h"

#include <QDBusConnection>
#include <QTemporaryDir>

// The environment of a state kept in `home`; `appearance` must outlive it.
inline AppState::Environment benchEnvironment(const QTemporaryDir &home, SystemAppearance &appearance)
{
    AppState::Environment environment;
    environment.settingsFilePath = home.filePath(QStringLiteral("Orvantis.conf"));
    environment.playlistsURL = QUrl::fromLocalFile(home.filePath(QStringLiteral("playlists.json")));
    environment.relocationURL = QUrl::fromLocalFile(home.filePath(QStringLiteral("relocation.json")));
    environment.appearance = &appearance;
    return environment;
}

// The desktop's appearance as a bench sees it: no bus, the palette decides.
inline QDBusConnection benchAppearanceBus()
{
    return QDBusConnection(QStringLiteral("none"));
}
