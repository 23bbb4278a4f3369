/*
 * Decides whether a path lies in a trash, first by testing each component's name, then by location
 * for the home trash, whose plain "Trash" the name test refuses.
 */
#include "platform/files/Trash.h"

#include "platform/foundation/Paths.h"

#include <QStandardPaths>

namespace Trash {

bool isTrashName(const QString &name)
{
    if (name == QLatin1String(".Trash") || name == QLatin1String(".Trashes"))
        return true;
    // The prefix fills indexes 0 to 6, so a bare ".Trash-" is refused here; ".Trash-1000" passes
    // the loop, ".Trash-old" fails at "o".
    if (!name.startsWith(QLatin1String(".Trash-")) || name.size() == 7)
        return false;
    for (qsizetype i = 7; i < name.size(); ++i) {
        if (!name.at(i).isDigit())
            return false;
    }
    return true;
}

bool contains(const QString &path)
{
    const auto components = QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringView component : components) {
        if (isTrashName(component.toString()))
            return true;
    }
    // With no data location known, only the names above count.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return !data.isEmpty() && Paths::isInside(path, Paths::standardize(data) + QStringLiteral("/Trash"));
}

} // namespace Trash
