#pragma once
// The pages of the settings sheet, in the order of its page list. The raw
// value is at once the page's id, its label in the list and its title.

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

class SettingsTab
{
public:
    enum Value : quint8 {
        general,
        locations,
        hotkeys,
        help,
        about
    };

    constexpr SettingsTab(Value value = general) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "General", "Locations", "Hotkeys", "Help", "About".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // The symbol drawn beside the label.
    QString iconName() const;

    // Exactly the five raw values (case-sensitive, whole text).
    static std::optional<SettingsTab> fromRawValue(const QString &rawValue);
    // In declaration order.
    static QList<SettingsTab> allCases();

private:
    Value m_value;
};

inline size_t qHash(SettingsTab tab, size_t seed = 0)
{
    return qHash(tab.rawValue(), seed);
}
