#pragma once
// The three visual themes. The raw value is also the theme's id and its
// display name, and is what "SelectedTheme" stores.

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class AppTheme
{
public:
    enum Value {
        orvantisDark,
        systemDark,
        systemLight
    };

    constexpr AppTheme(Value value = orvantisDark) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "Orvantis Dark", "System Dark", "System Light".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const { return rawValue(); }

    // Exactly the three raw values (case-sensitive); none for any other text.
    static std::optional<AppTheme> fromRawValue(const QString &rawValue);
    // In declaration order.
    static QList<AppTheme> allCases();

private:
    Value m_value;
};

Q_DECLARE_METATYPE(AppTheme)
