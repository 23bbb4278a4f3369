#pragma once
// The desktop's light or dark preference, for "Follow OS Theme", and whether
// it asks for reduced motion (animations stand still then).
//
// Read from the desktop portal (org.freedesktop.appearance "color-scheme",
// which the desktop keeps and announces through SettingChanged). Where no
// portal answers, or it states no preference, the application palette's
// window colour decides: a dark window colour means a dark desktop.
//
// Reduced motion: the portal's "reduced-motion" where it has one, else the
// GNOME "enable-animations" setting it relays; off when neither answers.
// Read without blocking; the answer arrives as reduceMotionChanged.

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
    bool reduceMotion() const;

    // The application is about to put its own palette in place of the
    // desktop's: from now on the fallback is the desktop's palette as it is
    // now, not the application's own.
    void holdPaletteScheme();

Q_SIGNALS:
    // The portal announced a new preference.
    void colorSchemeChanged(ColorScheme scheme);
    void reduceMotionChanged(bool reduceMotion);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    static QVariant unwrapped(const QVariant &value);
    static std::optional<uint> schemeValue(const QVariant &value);
    void readMotionSetting(QDBusConnection connection, const QString &group, const QString &key);
    void applyMotionSetting(const QString &group, const QString &key, const QVariant &value);

    // 0: no preference, 1: prefer dark, 2: prefer light.
    std::optional<uint> m_portalValue;
    // 1: reduced motion asked for (portal); GNOME's enable-animations.
    std::optional<uint> m_reducedMotion;
    std::optional<bool> m_animationsEnabled;
    std::optional<ColorScheme> m_heldPaletteScheme;
};
