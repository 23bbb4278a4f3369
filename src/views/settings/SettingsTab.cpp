/*
 * Maps each settings page to its label and symbol name, and a label back to its page. The way back
 * walks allCases() and compares rawValue(), so both directions share one set of texts.
 */
#include "views/settings/SettingsTab.h"

QString SettingsTab::rawValue() const
{
    switch (m_value) {
    case general:
        return QStringLiteral("General");
    case locations:
        return QStringLiteral("Locations");
    case hotkeys:
        return QStringLiteral("Hotkeys");
    case help:
        return QStringLiteral("Help");
    case about:
        return QStringLiteral("About");
    }
    // Reached just for a number outside the enum.
    return {};
}

QString SettingsTab::iconName() const
{
    switch (m_value) {
    case general:
        return QStringLiteral("slider.horizontal.3");
    case locations:
        return QStringLiteral("folder.badge.plus");
    case hotkeys:
        return QStringLiteral("keyboard");
    case help:
        return QStringLiteral("questionmark.circle");
    case about:
        return QStringLiteral("info.circle");
    }
    return {};
}

std::optional<SettingsTab> SettingsTab::fromRawValue(const QString &rawValue)
{
    for (const SettingsTab tab : allCases()) {
        if (tab.rawValue() == rawValue)
            return tab;
    }
    return std::nullopt;
}

// A new page has to be listed here as well, or fromRawValue() will not find it.
QList<SettingsTab> SettingsTab::allCases()
{
    return {general, locations, hotkeys, help, about};
}
