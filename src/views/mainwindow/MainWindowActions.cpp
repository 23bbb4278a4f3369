/*
 * Turns key presses in the application into the player's actions. While the monitor is installed
 * on qApp, eventFilter() hands each press on a widget to handleKeyPress(), which names the key
 * with keyAt(), lets the focused widget claim it, and triggers the matching QAction. The actions'
 * slots mostly just change AppState or its audio engine; MainView listens to that state and shows
 * or hides the history, cover mode and settings. A press that is acted on goes no further, and one
 * that is turned down goes on to its widget.
 */
#include "views/mainwindow/MainWindowActions.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/desktop/Desktop.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// XKB key codes (evdev codes + 8) of the keys' places on the keyboard.
constexpr quint32 xkbF10 = 76;
constexpr quint32 xkbSpace = 65;
constexpr quint32 xkbPeriod = 60;
constexpr quint32 xkbComma = 59;
constexpr quint32 xkbM = 58;
constexpr quint32 xkbL = 46;
constexpr quint32 xkbH = 43;
constexpr quint32 xkbG = 42;
constexpr quint32 xkbC = 54;

} // namespace

MainWindowActions::MainWindowActions(AppState *state, QWidget *view) : QObject(view), m_state(state), m_view(view)
{
    const QString platform = QGuiApplication::platformName();
    // On X11 and Wayland the native scan code is an XKB key code, which the constants above can be
    // compared with. On other platforms keyAt() goes by the Qt key instead.
    m_scanCodesAreKeyPositions = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));

    m_playPause = makeAction(QStringLiteral("Play/Pause"), Qt::Key_Space, &MainWindowActions::actPlayPause);
    m_next = makeAction(QStringLiteral("Next Track"), Qt::Key_Period, &MainWindowActions::actNext);
    m_previous = makeAction(QStringLiteral("Previous Track"), Qt::Key_Comma, &MainWindowActions::actPrevious);
    m_mute = makeAction(QStringLiteral("Mute"), Qt::Key_M, &MainWindowActions::actMute);
    m_like = makeAction(QStringLiteral("Like"), Qt::Key_L, &MainWindowActions::actLike);
    m_history = makeAction(QStringLiteral("History"), Qt::Key_H, &MainWindowActions::actHistory);
    m_reveal = makeAction(QStringLiteral("Show in File Manager"), Qt::Key_G, &MainWindowActions::actReveal);
    m_coverMode = makeAction(QStringLiteral("Cover Mode"), Qt::Key_C, &MainWindowActions::actCoverMode);
    m_openSettings = makeAction(QStringLiteral("Settings"), Qt::Key_F10, &MainWindowActions::actOpenSettings);
    m_toggleSettings = makeAction(QStringLiteral("Settings"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                                  &MainWindowActions::actToggleSettings);
}

MainWindowActions::~MainWindowActions()
{
    removeKeyMonitor();
}

QAction *MainWindowActions::makeAction(const QString &text, const QKeySequence &shortcut,
                                       void (MainWindowActions::*slot)())
{
    // The shortcut is shown, not registered: the key monitor decides when a
    // key acts (never while typing, only in the main window).
    auto *action = new QAction(text, this);
    action->setShortcut(shortcut);
    // In this context Qt matches the shortcut only for a widget that has been given the action,
    // and none is given it here. A wider context could make a key act a second time, past the
    // checks in handleKeyPress().
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

QList<QAction *> MainWindowActions::actions() const
{
    return {m_playPause, m_next,   m_previous,  m_mute,         m_like,
            m_history,   m_reveal, m_coverMode, m_openSettings, m_toggleSettings};
}

// MainView calls this on every show, also when a minimised window comes back with its monitor
// still in place. The flag makes that second call do nothing; installing again would move the
// filter ahead of the others on qApp.
void MainWindowActions::installKeyMonitor()
{
    if (m_monitorInstalled)
        return;
    qApp->installEventFilter(this);
    m_monitorInstalled = true;
}

void MainWindowActions::removeKeyMonitor()
{
    if (!m_monitorInstalled)
        return;
    qApp->removeEventFilter(this);
    m_monitorInstalled = false;
}

MainWindowActions::Key MainWindowActions::keyAt(int qtKey, quint32 nativeScanCode, bool scanCodesAreKeyPositions)
{
    // Goes by the key's place, so the shortcuts stay put when the keyboard layout changes: code 58
    // is mute whatever letter it types. A scan code of 0, as in an event made without one, falls
    // through to the Qt key below.
    if (scanCodesAreKeyPositions && nativeScanCode != 0) {
        switch (nativeScanCode) {
        case xkbF10:
            return Key::settings;
        case xkbSpace:
            return Key::playPause;
        case xkbPeriod:
            return Key::next;
        case xkbComma:
            return Key::previous;
        case xkbM:
            return Key::mute;
        case xkbL:
            return Key::like;
        case xkbH:
            return Key::history;
        case xkbG:
            return Key::reveal;
        case xkbC:
            return Key::coverMode;
        default:
            // No second try with the Qt key: a key elsewhere that types M in another layout must
            // not mute as well.
            return Key::none;
        }
    }
    switch (qtKey) {
    case Qt::Key_F10:
        return Key::settings;
    case Qt::Key_Space:
        return Key::playPause;
    // With Shift on the usual layout the two keys read ">" and "<".
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return Key::next;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return Key::previous;
    case Qt::Key_M:
        return Key::mute;
    case Qt::Key_L:
        return Key::like;
    case Qt::Key_H:
        return Key::history;
    case Qt::Key_G:
        return Key::reveal;
    case Qt::Key_C:
        return Key::coverMode;
    default:
        return Key::none;
    }
}

bool MainWindowActions::isTextField(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
           qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

// Tells whether the focused widget needs the key for itself, in which case the shortcut must not
// act. Text fields claim every key, even ones they would not insert, and buttons and combo boxes
// claim Space because it presses or opens them.
bool MainWindowActions::focusTakesKey(QWidget *focus, const QKeyEvent *event)
{
    if (!focus)
        return false;
    if (isTextField(focus))
        return true;
    if (event->key() == Qt::Key_Space && (qobject_cast<QAbstractButton *>(focus) || qobject_cast<QComboBox *>(focus)))
        return true;
    // Other widgets are asked the way Qt asks before it runs a shortcut: one that accepts the
    // ShortcutOverride wants the key. Since this is no KeyPress, eventFilter() lets it pass and
    // does not come back here.
    QKeyEvent query(QEvent::ShortcutOverride, event->key(), event->modifiers(), event->nativeScanCode(),
                    event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                    event->count());
    // Key events start out accepted, so without this a widget that ignores the question would seem
    // to claim the key.
    query.ignore();
    QCoreApplication::sendEvent(focus, &query);
    return query.isAccepted();
}

// Returns true when an action was triggered, which makes eventFilter() swallow the press. The
// order of the checks matters: each one narrows what the later ones may act on.
bool MainWindowActions::handleKeyPress(const QKeyEvent *event, const QWidget *window)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const Key key = keyAt(event->key(), event->nativeScanCode(), m_scanCodesAreKeyPositions);
    const bool inMainWindow = window && m_view && window == m_view->window();

    // Ctrl+, toggles the settings wherever the focus is, in the main window
    // and in the settings themselves.
    const bool commaPosition = key == Key::previous;
    // Stands before the focus check so that it also works while typing in a text field. Shift may
    // be held too, but Alt or Meta makes it another combination.
    if (commaPosition && (modifiers & Qt::ControlModifier) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        if (!inMainWindow && !(window && window == m_settingsSheet))
            return false;
        m_toggleSettings->trigger();
        return true;
    }

    // A letter typed in another window of the player (an editor, a dialog,
    // a menu) is meant for the control there.
    if (!inMainWindow)
        return false;
    if (focusTakesKey(QApplication::focusWidget(), event))
        return false;
    // Tested before the modifiers are, so F10 opens the settings with Ctrl, Alt or Meta held as
    // well.
    if (key == Key::settings) {
        m_openSettings->trigger();
        return true;
    }
    // Leaves combinations such as Ctrl+C to the widgets. Shift is let through, so Shift with the
    // period key still means the next track.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;

    QAction *action = nullptr;
    switch (key) {
    case Key::playPause:
        action = m_playPause;
        break;
    case Key::next:
        action = m_next;
        break;
    case Key::previous:
        action = m_previous;
        break;
    case Key::mute:
        action = m_mute;
        break;
    case Key::like:
        action = m_like;
        break;
    case Key::history:
        action = m_history;
        break;
    case Key::reveal:
        action = m_reveal;
        break;
    case Key::coverMode:
        action = m_coverMode;
        break;
    case Key::settings:
    case Key::none:
        // Settings was dealt with above and none has no action, so past the switch the action is
        // set.
        return false;
    }
    action->trigger();
    return true;
}

bool MainWindowActions::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches the filter once for each widget it is offered to;
    // acting on the first (the focused one) swallows it there.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleKeyPress(static_cast<QKeyEvent *>(event), static_cast<QWidget *>(watched)->window());
    return QObject::eventFilter(watched, event);
}

void MainWindowActions::actPlayPause()
{
    if (m_state)
        m_state->audioEngine()->togglePlayPause();
}

void MainWindowActions::actNext()
{
    if (m_state)
        m_state->playNext();
}

void MainWindowActions::actPrevious()
{
    if (m_state)
        m_state->playPrevious();
}

void MainWindowActions::actMute()
{
    if (m_state)
        m_state->audioEngine()->toggleMute();
}

void MainWindowActions::actLike()
{
    if (!m_state)
        return;
    // With no current track there is nothing to like, and the key does nothing.
    if (const std::optional<Track> track = m_state->audioEngine()->currentTrack())
        m_state->toggleFavorite(*track);
}

void MainWindowActions::actHistory()
{
    if (m_state)
        m_state->setIsPlaybackQueuePresented(!m_state->isPlaybackQueuePresented());
}

void MainWindowActions::actReveal()
{
    if (!m_state)
        return;
    if (const std::optional<Track> track = m_state->audioEngine()->currentTrack())
        Desktop::shared().revealInFileManager(track->url());
}

void MainWindowActions::actCoverMode()
{
    // Changes the state alone; MainView answers the change by swapping the view and then switching
    // full screen.
    if (m_state)
        m_state->setIsCoverModePresented(!m_state->isCoverModePresented());
}

void MainWindowActions::actOpenSettings()
{
    if (m_state)
        m_state->setIsSettingsPresented(true);
}

void MainWindowActions::actToggleSettings()
{
    if (m_state)
        m_state->setIsSettingsPresented(!m_state->isSettingsPresented());
}
