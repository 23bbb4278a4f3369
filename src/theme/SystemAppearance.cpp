/*
 * Tells whether the desktop prefers a dark scheme and reduced motion, as read from the settings
 * portal over D-Bus. The constructor subscribes to changes, then reads the colour scheme blocking
 * and the two motion settings asynchronously. Replies and later signals pass through unwrapped()
 * into stored values, from which colorScheme() and reduceMotion() work out their answers on each
 * call. Without a usable portal value the colour scheme falls back to the application's palette.
 */
#include "theme/SystemAppearance.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimationsKey = QStringLiteral("enable-animations");
// The portal answers at once when it runs; a missing one must not hold up start-up.
constexpr int readTimeoutMs = 500;

ColorScheme paletteScheme()
{
    // The palette belongs to a GUI application; with a plain core application, or none yet, the
    // answer is light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return ColorScheme::light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, split in the middle: 127 is dark, 128 is light.
    return window.lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}
} // namespace

SystemAppearance &SystemAppearance::shared()
{
    // Made once, at the first call. An application existing by then becomes the parent and deletes
    // the object at its end, so callers must be done with it before that.
    static SystemAppearance *instance = [] {
        auto *appearance = new SystemAppearance(QDBusConnection::sessionBus());
        if (QCoreApplication *app = QCoreApplication::instance())
            appearance->setParent(app);
        return appearance;
    }();
    return *instance;
}

SystemAppearance::SystemAppearance(const QDBusConnection &bus, QObject *parent) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    // connect() is not const, hence the copy; it refers to the same underlying connection.
    QDBusConnection connection = bus;
    // The whole message: QtDBus does not bind a variant argument to a slot's parameter.
    connection.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QDBusMessage)));

    // Read after subscribing, so a change made in between still arrives as a signal.
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // Blocks so that colorScheme() has the portal's answer as soon as the constructor returns. An
    // error or timeout leaves m_portalValue unset.
    const QDBusMessage reply = connection.call(read, QDBus::Block, readTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_portalValue = schemeValue(reply.arguments().constFirst());

    // These do not wait: the answers arrive through the event loop, and reduceMotionChanged()
    // reports a result that differs.
    readMotionSetting(connection, appearanceGroup, reducedMotionKey);
    readMotionSetting(connection, gnomeInterfaceGroup, enableAnimationsKey);
}

void SystemAppearance::readMotionSetting(QDBusConnection connection, const QString &group, const QString &key)
{
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << group << key;
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(read, readTimeoutMs), this);
    // Group and key are captured by value, since the references end before the reply comes.
    // deleteLater() is needed because the watcher is still emitting its own signal here.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            applyMotionSetting(group, key, reply.arguments().constFirst());
    });
}

void SystemAppearance::applyMotionSetting(const QString &group, const QString &key, const QVariant &value)
{
    // Two settings feed one answer, so the results before and after are compared: with
    // m_reducedMotion at 0, switching animations off changes nothing and no signal goes out.
    const bool before = reduceMotion();
    const QVariant inner = unwrapped(value);
    bool isNumber = false;
    const uint number = inner.toUInt(&isNumber);
    // A value of the wrong type, or an unrelated key, reaches the return below and leaves the
    // stored settings as they were.
    if (group == appearanceGroup && key == reducedMotionKey && isNumber)
        m_reducedMotion = number;
    else if (group == gnomeInterfaceGroup && key == enableAnimationsKey && inner.metaType().id() == QMetaType::Bool)
        m_animationsEnabled = inner.toBool();
    else
        return;
    if (reduceMotion() != before)
        Q_EMIT reduceMotionChanged(reduceMotion());
}

bool SystemAppearance::reduceMotion() const
{
    // Once known, this setting outranks the animation switch, and only 1 asks for less motion: 0
    // gives false even with animations off.
    if (m_reducedMotion)
        return *m_reducedMotion == 1u;
    return m_animationsEnabled == false;
}

ColorScheme SystemAppearance::colorScheme() const
{
    // 1 is dark and 2 is light; any other number, or no value, leaves the choice to the held
    // palette scheme or else the current one.
    if (m_portalValue == 1u)
        return ColorScheme::dark;
    if (m_portalValue == 2u)
        return ColorScheme::light;
    return m_heldPaletteScheme ? *m_heldPaletteScheme : paletteScheme();
}

void SystemAppearance::holdPaletteScheme()
{
    // Only the first call counts; later palette changes then no longer alter the fallback of
    // colorScheme().
    if (!m_heldPaletteScheme)
        m_heldPaletteScheme = paletteScheme();
}

void SystemAppearance::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3)
        return;
    // Each signal is offered to the motion settings first, which ignore other keys; only the
    // colour scheme key goes on.
    applyMotionSetting(arguments.at(0).toString(), arguments.at(1).toString(), arguments.at(2));
    if (arguments.at(0).toString() != appearanceGroup || arguments.at(1).toString() != colorSchemeKey)
        return;
    // An unreadable value clears the stored one, which brings back the palette fallback. The
    // signal follows even when the resulting scheme is the same.
    m_portalValue = schemeValue(arguments.at(2));
    Q_EMIT colorSchemeChanged(colorScheme());
}

QVariant SystemAppearance::unwrapped(const QVariant &value)
{
    // Read() wraps the value in one variant more than SettingChanged does.
    QVariant inner = value;
    // Removes one layer per round, at most three: a number wrapped twice comes out after two
    // rounds, and a bare value passes through unchanged.
    for (int depth = 0; depth < 3 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    return inner;
}

std::optional<uint> SystemAppearance::schemeValue(const QVariant &value)
{
    const QVariant inner = unwrapped(value);
    // A structured D-Bus value still packed as QDBusArgument is no plain number and counts as no
    // preference.
    if (inner.metaType().id() == qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    bool ok = false;
    const uint number = inner.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}
