#pragma once
// The desktop's light or dark preference, for "Follow OS Theme".
//
// Read from the desktop portal (org.freedesktop.appearance "color-scheme",
// which the desktop keeps and announces through SettingChanged). Where no
// portal answers, or it states no preference, the application palette's
// window colour decides: a dark window colour means a dark desktop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

enum class ColorScheme {
    light,
    dark
};

class SystemAppearance : public QObject
{
    Q_OBJECT

public:
    // One on the session bus, made on first use on the main thread.
    static SystemAppearance &shared();

    // Reads the portal on the given bus once (briefly blocking) and follows
    // its change signal afterwards.
    explicit SystemAppearance(const QDBusConnection &bus, QObject *parent = nullptr);

    ColorScheme colorScheme() const;

Q_SIGNALS:
    // The portal announced a new preference.
    void colorSchemeChanged(ColorScheme scheme);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    static std::optional<uint> schemeValue(const QVariant &value);

    // 0: no preference, 1: prefer dark, 2: prefer light.
    std::optional<uint> m_portalValue;
};
