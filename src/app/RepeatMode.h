#pragma once
// What happens at the end of the playing queue: stop (off), go on with the
// next folder that holds playable files (nextFolder) or start the queue again
// (all). The raw value is what "PlayerRepeatMode" stores.

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class RepeatMode
{
public:
    enum Value {
        off,
        nextFolder,
        all
    };

    constexpr RepeatMode(Value value = off) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "off", "nextFolder", "all".
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // Symbol of the player bar's repeat button.
    QString iconName() const;
    // Its tooltip.
    QString helpText() const;
    // The repeat button's cycle: off -> all -> nextFolder -> off.
    RepeatMode cycled() const;

    // Exactly the three raw values (case-sensitive); none for any other text.
    static std::optional<RepeatMode> fromRawValue(const QString &rawValue);
    // Declaration order (off, nextFolder, all), not the button's cycle.
    static QList<RepeatMode> allCases();

private:
    Value m_value;
};

size_t qHash(RepeatMode mode, size_t seed = 0);

Q_DECLARE_METATYPE(RepeatMode)
