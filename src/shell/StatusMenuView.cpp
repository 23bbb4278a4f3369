/*
 * Shows a status item with a menu and keeps the menu in step with playback. A clicked entry calls
 * the engine, the state or a given function; a change announced by the state or its engine leads
 * to refresh(), which reads the current values and writes them to the entries through setEntry.
 * Entries are found by object name rather than kept in fields, so buildMenu adds them before its
 * first refresh. The status item only displays the menu, which this class creates and deletes.
 */
#include "shell/StatusMenuView.h"

#include "app/AppState.h"
#include "audio/engine/AudioEngineManager.h"
#include "shell/OrvantisApplicationDelegate.h"
#include "shell/StatusBarIcon.h"
#include "views/common/SymbolIcon.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

const QString StatusMenuView::playPauseEntry = QStringLiteral("playPause");
const QString StatusMenuView::favoriteEntry = QStringLiteral("favorite");
const QString StatusMenuView::muteEntry = QStringLiteral("mute");
const QString StatusMenuView::showEntry = QStringLiteral("show");
const QString StatusMenuView::quitEntry = QStringLiteral("quit");
const char *const StatusMenuView::symbolProperty = "symbolName";

namespace {

constexpr int symbolSize = 16;

// Works because addEntry names each action and makes the menu its parent; null for a name that was
// not added.
QAction *entry(QMenu *menu, const QString &name)
{
    return menu->findChild<QAction *>(name, Qt::FindDirectChildrenOnly);
}

void setEntry(QMenu *menu, const QString &name, const QString &text, const QString &symbol, bool enabled)
{
    QAction *action = entry(menu, name);
    if (!action)
        return;
    action->setText(text);
    action->setEnabled(enabled);
    // The symbol takes the menu's text colour, which follows the theme.
    const QColor colour = menu->palette().color(QPalette::Active, QPalette::WindowText);
    // refresh() runs on every announced change, so the icon is made again only when its symbol or
    // colour differs from what the action last stored. A new action has neither property, so its
    // first refresh sets an icon.
    if (action->property(StatusMenuView::symbolProperty).toString() != symbol ||
        action->property("symbolColour").value<QColor>() != colour) {
        action->setIcon(SymbolIcon::icon(symbol, symbolSize, colour));
        action->setProperty(StatusMenuView::symbolProperty, symbol);
        action->setProperty("symbolColour", colour);
    }
}

QAction *addEntry(QMenu *menu, const QString &name, std::function<void()> act)
{
    auto *action = new QAction(menu);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, menu, [act = std::move(act)] { act(); });
    menu->addAction(action);
    return action;
}

} // namespace

StatusMenuView::StatusMenuView(AppState &state, std::function<void()> openWindow, QObject *parent)
    : QObject(parent),
      m_state(&state),
      m_openWindow(std::move(openWindow))
{
    // Built without a parent widget, so the menu belongs to this object until the destructor
    // deletes it.
    m_menu = buildMenu(
        state, [this] { showMainWindow(); }, [] { QCoreApplication::quit(); });
    // The empty qOverload<> picks the member refresh() over the static one with two parameters.
    connect(m_menu, &QMenu::aboutToShow, this, qOverload<>(&StatusMenuView::refresh));

    // The item's menu stays current also where the desktop shows it without
    // asking first (menus exported over the bus).
    connect(&state, &AppState::changed, this, qOverload<>(&StatusMenuView::refresh));
    AudioEngineManager *engine = state.audioEngine();
    connect(engine, &AudioEngineManager::isPlayingChanged, this, qOverload<>(&StatusMenuView::refresh));
    connect(engine, &AudioEngineManager::isMutedChanged, this, qOverload<>(&StatusMenuView::refresh));
    connect(engine, &AudioEngineManager::currentTrackChanged, this, qOverload<>(&StatusMenuView::refresh));

    m_tray = new QSystemTrayIcon(StatusBarIcon::image(), this);
    m_tray->setToolTip(StatusBarIcon::description());
    m_tray->setContextMenu(m_menu);
    m_tray->show();
}

StatusMenuView::~StatusMenuView()
{
    // setContextMenu() takes no ownership and the menu has no parent. The tray icon is a child of
    // this object and goes later, in QObject's destructor.
    delete m_menu;
}

QMenu *StatusMenuView::buildMenu(AppState &state, std::function<void()> showMainWindow, std::function<void()> quit,
                                 QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setAccessibleName(StatusBarIcon::description());
    // A menu may outlive the state: the pointer then reads null and the play, like and mute
    // entries do nothing.
    const QPointer<AppState> target(&state);

    addEntry(menu, playPauseEntry, [target] {
        if (target)
            target->audioEngine()->togglePlayPause();
    });
    addEntry(menu, favoriteEntry, [target] {
        // The track current at the moment of the click.
        if (!target)
            return;
        if (const std::optional<Track> track = target->audioEngine()->currentTrack())
            target->toggleFavorite(*track);
    });
    addEntry(menu, muteEntry, [target] {
        if (target)
            target->audioEngine()->toggleMute();
    });
    menu->addSeparator();
    addEntry(menu, showEntry, std::move(showMainWindow));
    addEntry(menu, quitEntry, std::move(quit));

    // Must come last: addEntry sets no text or icon, and setEntry skips names it cannot find.
    refresh(menu, state);
    return menu;
}

void StatusMenuView::refresh(QMenu *menu, AppState &state)
{
    const AudioEngineManager *engine = state.audioEngine();
    const bool playing = engine->isPlaying();
    const bool muted = engine->isMuted();
    const std::optional<Track> &track = engine->currentTrack();
    // Without a track the lookup is skipped; the entry then reads "Like" and is disabled.
    const bool favorite = track && state.isFavorite(*track);

    // Text and symbol name what a click will do, not the present state: while playing, the entry
    // reads "Pause" with pause.circle.
    setEntry(menu, playPauseEntry, playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
             playing ? QStringLiteral("pause.circle") : QStringLiteral("play.circle"), track.has_value());
    setEntry(menu, favoriteEntry, favorite ? QStringLiteral("Unlike") : QStringLiteral("Like"),
             favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"), track.has_value());
    // Stays enabled without a track, unlike the two entries above.
    setEntry(menu, muteEntry, muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"),
             muted ? QStringLiteral("speaker.wave.2") : QStringLiteral("speaker.slash"), true);
    setEntry(menu, showEntry, QStringLiteral("Show"), QStringLiteral("macwindow.on.rectangle"), true);
    setEntry(menu, quitEntry, QStringLiteral("Quit"), QStringLiteral("xmark.circle"), true);
}

void StatusMenuView::refresh()
{
    if (m_state)
        refresh(m_menu, *m_state);
}

void StatusMenuView::showMainWindow()
{
    // True means a window came forward; a new one is opened only otherwise.
    if (OrvantisApplicationDelegate::bringMainWindowForward())
        return;
    // Straight to a new window, not through the delegate's opener.
    if (m_openWindow)
        m_openWindow();
}
