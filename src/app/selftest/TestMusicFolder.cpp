/*
 * Finds the test folder in two steps: chosenPath() takes the first source that gives a non-empty
 * text, and path() makes that choice absolute. The sources are asked again at each call.
 */
#include "app/selftest/TestMusicFolder.h"

#include "app/Settings.h"
#include "platform/foundation/FileNames.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace TestMusicFolder {
namespace {

QString chosenPath()
{
    // A path's bytes, whatever their encoding.
    const QString fromEnvironment = FileNames::decode(qgetenv(environmentVariable));
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    const std::optional<QString> stored = Settings().stringValue(QLatin1String(settingKey));
    if (stored && !stored->isEmpty())
        return *stored;

    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QLatin1Char('/') +
           QLatin1String(defaultFolderName);
}

} // namespace

QString path()
{
    const QString chosen = chosenPath();
    // The current folder counts as it is at this call: with /home/u current, a choice of "music"
    // gives /home/u/music.
    const QString absolute = QDir::isAbsolutePath(chosen) ? chosen : QDir::current().absoluteFilePath(chosen);
    return Paths::path(QUrl::fromLocalFile(absolute));
}

} // namespace TestMusicFolder
