/*
 * Converts themes to their raw text and back; fromRawValue compares the text with rawValue() of
 * each theme in allCases(), so a new theme needs an entry in both.
 */
#include "theme/AppTheme.h"

QString AppTheme::rawValue() const
{
    switch (m_value) {
    case orvantisDark:
        return QStringLiteral("Orvantis Dark");
    case systemDark:
        return QStringLiteral("System Dark");
    case systemLight:
        return QStringLiteral("System Light");
    }
    // Reached only by a value outside the enum.
    return QString();
}

std::optional<AppTheme> AppTheme::fromRawValue(const QString &rawValue)
{
    for (const AppTheme theme : allCases()) {
        if (theme.rawValue() == rawValue)
            return theme;
    }
    return std::nullopt;
}

QList<AppTheme> AppTheme::allCases()
{
    return {orvantisDark, systemDark, systemLight};
}
