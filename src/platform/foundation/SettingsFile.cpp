#include "platform/foundation/SettingsFile.h"

#include <QDir>
#include <QStandardPaths>

namespace SettingsFile {

QString defaultPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Orvantis/Orvantis.conf"));
}

} // namespace SettingsFile
