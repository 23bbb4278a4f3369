/*
 * Turns each repeat mode into its stored text, its button symbol and its tooltip, and steps the
 * button's cycle. The raw text is the common key: parsing compares against it and hashing runs
 * over it, so a changed spelling alters both along with what is stored.
 */
#include "app/RepeatMode.h"

#include <QHash>

QString RepeatMode::rawValue() const
{
    switch (m_value) {
    case off:
        return QStringLiteral("off");
    case nextFolder:
        return QStringLiteral("nextFolder");
    case all:
        return QStringLiteral("all");
    }
    return QString();
}

QString RepeatMode::iconName() const
{
    return m_value == nextFolder ? QStringLiteral("arrow.right.to.line") : QStringLiteral("repeat");
}

QString RepeatMode::helpText() const
{
    switch (m_value) {
    case off:
        return QStringLiteral("Repeat Off");
    case nextFolder:
        return QStringLiteral("Continue with Next Folder");
    case all:
        return QStringLiteral("Repeat Folder");
    }
    return QString();
}

RepeatMode RepeatMode::cycled() const
{
    switch (m_value) {
    case off:
        return all;
    case all:
        return nextFolder;
    case nextFolder:
        return off;
    }
    return off;
}

std::optional<RepeatMode> RepeatMode::fromRawValue(const QString &rawValue)
{
    for (const RepeatMode mode : allCases()) {
        // Reuses rawValue() for the comparison, so reading accepts just what writing produces;
        // "All" finds no match and ends in nullopt.
        if (mode.rawValue() == rawValue)
            return mode;
    }
    return std::nullopt;
}

QList<RepeatMode> RepeatMode::allCases()
{
    return {off, nextFolder, all};
}

size_t qHash(RepeatMode mode, size_t seed)
{
    return qHash(mode.rawValue(), seed);
}
