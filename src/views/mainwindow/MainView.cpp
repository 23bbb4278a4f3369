#include "views/mainwindow/MainView.h"

#include "app/AppState.h"
#include "theme/OrvantisTheme.h"
#include "views/common/DialogKeyboard.h"
#include "views/editors/AlbumTagEditorView.h"
#include "views/editors/TagEditorView.h"
#include "views/editors/TagSaveJob.h" // the editors hold their save jobs by QPointer
#include "views/mainwindow/MainSplitArea.h"
#include "views/mainwindow/MainWindowActions.h"
#include "views/mainwindow/PlaybackHistoryPanel.h"
#include "views/playerbar/PlayerBarView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/NoFoldersHint.h"
#include "views/sidebar/PlaylistListView.h"
#include "views/sidebar/SidebarView.h"
#include "views/sidebar/ThemedLabel.h"
#include "views/tracklist/CoverCache.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QApplication>
#include <QDialog>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

MainView::MainView(AppState *state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("mainView"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_standard = new QWidget;
    m_standard->setObjectName(QStringLiteral("standardLayout"));
    auto *column = new QVBoxLayout(m_standard);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_sidebar = new SidebarView(state);
    m_trackList = new TrackListView(state);
    m_trackList->setTagEditorFactory(
        [](AppState *editing, QWidget *parent) -> QDialog * { return new TagEditorView(editing, parent); });
    m_trackList->setAlbumTagEditorFactory(
        [](AppState *editing, const QList<Track> &tracks, QWidget *parent) -> QDialog * {
            return new AlbumTagEditorView(editing, tracks, parent);
        });
    m_historyCovers = new CoverCache(this);
    // The history panel, made each time it shows, comes last for Tab.
    m_split =
        new MainSplitArea(m_sidebar, m_trackList, [state, covers = m_historyCovers](QWidget *parent) -> QWidget * {
            return new PlaybackHistoryPanel(state, covers, parent);
        });
    m_playerBar = new PlayerBarView(state);
    // The bar fits itself to the width it gets; its parts' minimums added up
    // must not hold the window above its own minimum width.
    m_playerBar->setSizePolicy(QSizePolicy::Ignored, m_playerBar->sizePolicy().verticalPolicy());
    column->addWidget(m_split, 1);
    column->addWidget(m_playerBar, 0);
    // Tab goes through the sidebar (its toolbar, then its list), the track
    // pane (the album header, then the rows), then the player bar's
    // controls: the order the views are made and laid out in.
    m_stack->addWidget(m_standard);
    m_actions = new MainWindowActions(state, this);

    connect(state, &AppState::isCoverModePresentedChanged, this, [this](bool presented) {
        // Every assignment is announced; only a real change moves the window.
        if (presented == m_coverModeShown)
            return;
        showCoverMode(presented);
        setWindowFullScreen(presented);
    });
    connect(state, &AppState::isPlaybackQueuePresentedChanged, m_split,
            [this](bool presented) { m_split->setHistoryPresented(presented); });
    connect(state, &AppState::playbackErrorMessageChanged, this, &MainView::showPlaybackError);
    connect(state, &AppState::storageNoticesChanged, this, &MainView::showStorageNotices);
    connect(state, &AppState::isSettingsPresentedChanged, this, &MainView::showSettingsSheet);
    connect(state, &AppState::selectedThemeChanged, this, qOverload<>(&QWidget::update));

    // Leaving full screen is noticed on whichever window leaves it.
    qApp->installEventFilter(this);
    // The keyboard comes back to the window behind a dialog that closes.
    DialogKeyboard::install();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        QWidget *w = window();
        if (!now || now->window() != w)
            return;
        m_keyboardPlace = now;
        const quint64 move = ++m_keyboardMoves;
        // What held the keyboard was hidden and the window moved it on to
        // the next Tab stop (a toolbar button, which would take Space); the
        // keyboard goes home unless it has moved again since.
        if (old && old->window() == w && !old->isVisible() && w->isVisible())
            QMetaObject::invokeMethod(
                this,
                [this, move] {
                    if (m_keyboardMoves == move)
                        giveKeyboard(keyboardHome(), Qt::OtherFocusReason);
                },
                Qt::QueuedConnection);
    });

    if (state->isCoverModePresented())
        showCoverMode(true);
    m_split->setHistoryPresented(state->isPlaybackQueuePresented(), false);
    if (!state->storageNotices().isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (m_state)
                showStorageNotices(m_state->storageNotices());
        });
    if (state->playbackErrorMessage())
        QTimer::singleShot(0, this, [this] {
            if (m_state)
                showPlaybackError(m_state->playbackErrorMessage());
        });
}

MainView::~MainView()
{
    qApp->removeEventFilter(this);
    delete m_alert.data();
    delete m_storageAlert.data();
    delete m_settingsSheet.data();
}

void MainView::setCoverModeFactory(CoverModeFactory factory)
{
    m_coverModeFactory = std::move(factory);
    if (m_coverModeShown) {
        showCoverMode(false);
        showCoverMode(true);
    }
}

void MainView::setSettingsSheetFactory(SheetFactory factory)
{
    m_settingsSheetFactory = std::move(factory);
    if (m_state && m_state->isSettingsPresented())
        showSettingsSheet(true);
}

void MainView::showCoverMode(bool presented)
{
    m_coverModeShown = presented;
    if (presented) {
        if (!m_coverMode) {
            // Without a cover view the window shows its black backdrop.
            m_coverMode = m_coverModeFactory && m_state ? m_coverModeFactory(m_state, this) : new QWidget;
            m_coverMode->setObjectName(QStringLiteral("coverMode"));
            m_stack->addWidget(m_coverMode);
        }
        // The window's own keyboard place, also while a sheet has the keys.
        QWidget *held = m_keyboardPlace ? m_keyboardPlace.data() : window()->focusWidget();
        if (m_standard->isAncestorOf(held))
            m_keyboardBeforeCoverMode = held;
        m_stack->setCurrentWidget(m_coverMode);
        // The keyboard goes to the view itself, not to its first button:
        // Space goes on playing and pausing, Tab reaches its controls.
        if (m_keyboardBeforeCoverMode || !held || held == this)
            giveKeyboard(m_coverMode, Qt::OtherFocusReason);
    } else {
        QWidget *held = m_keyboardPlace ? m_keyboardPlace.data() : window()->focusWidget();
        const bool coverHeld =
            !held || held == this || held == m_coverMode || (m_coverMode && m_coverMode->isAncestorOf(held));
        m_stack->setCurrentWidget(m_standard);
        // Back where the keyboard was before, or home when that is gone
        // (hiding the cover view moved the keyboard to the next Tab stop).
        if (m_keyboardBeforeCoverMode && m_keyboardBeforeCoverMode->isVisible())
            giveKeyboard(m_keyboardBeforeCoverMode, Qt::OtherFocusReason);
        else if (coverHeld)
            giveKeyboard(keyboardHome(), Qt::OtherFocusReason);
        m_keyboardBeforeCoverMode = nullptr;
        if (m_coverMode) {
            m_stack->removeWidget(m_coverMode);
            m_coverMode->deleteLater();
            m_coverMode = nullptr;
        }
    }
    update();
}

void MainView::setWindowFullScreen(bool fullScreen)
{
    QTimer::singleShot(0, this, [this, fullScreen] {
        QWidget *w = window();
        if (!w->isVisible() || w->isFullScreen() == fullScreen)
            return;
        // Toggling keeps a maximised window maximised when it comes back.
        w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
    });
}

bool MainView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool leftFullScreen = widget->isWindow() && (change->oldState() & Qt::WindowFullScreen) &&
                                    !(widget->windowState() & Qt::WindowFullScreen);
        if (leftFullScreen && m_state && m_state->isCoverModePresented())
            m_state->setIsCoverModePresented(false);
    }
    return QWidget::eventFilter(watched, event);
}

void MainView::showPlaybackError(const std::optional<QString> &message)
{
    if (!message) {
        // Taken down with an empty message; its closing writes nothing more.
        if (m_alert) {
            QMessageBox *alert = m_alert;
            m_alert = nullptr;
            alert->setInformativeText(QString());
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (!m_alert) {
        auto *alert = new QMessageBox(window());
        alert->setObjectName(QStringLiteral("playbackErrorAlert"));
        alert->setWindowModality(Qt::WindowModal);
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(QString::fromLatin1(playbackErrorTitle));
        // The message names files as they are: never markup.
        alert->setTextFormat(Qt::PlainText);
        alert->setText(QString::fromLatin1(playbackErrorTitle));
        QPushButton *ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        alert->setDefaultButton(ok);
        alert->setEscapeButton(ok);
        connect(alert, &QDialog::finished, this, [this, alert] {
            if (m_alert != alert)
                return;
            m_alert = nullptr;
            alert->deleteLater();
            if (m_state && m_state->playbackErrorMessage())
                m_state->setPlaybackErrorMessage(std::nullopt);
        });
        m_alert = alert;
    }
    m_alert->setInformativeText(*message);
    if (auto *informative = m_alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (!m_alert->isVisible())
        m_alert->open();
}

void MainView::showStorageNotices(const QStringList &notices)
{
    if (notices.isEmpty())
        return; // shown and answered
    if (!m_storageAlert) {
        auto *alert = new QMessageBox(window());
        alert->setObjectName(QStringLiteral("storageNoticeAlert"));
        alert->setWindowModality(Qt::WindowModal);
        alert->setIcon(QMessageBox::Warning);
        alert->setWindowTitle(QStringLiteral("Orvantis"));
        alert->setTextFormat(Qt::PlainText); // names files as they are
        QPushButton *ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        alert->setDefaultButton(ok);
        alert->setEscapeButton(ok);
        connect(alert, &QDialog::finished, this, [this, alert] {
            if (m_storageAlert == alert)
                m_storageAlert = nullptr;
            alert->deleteLater();
            if (m_state)
                m_state->clearStorageNotices();
        });
        m_storageAlert = alert;
    }
    m_storageAlert->setText(notices.join(QStringLiteral("\n\n")));
    if (!m_storageAlert->isVisible())
        m_storageAlert->open();
}

void MainView::showSettingsSheet(bool presented)
{
    if (!presented) {
        if (m_settingsSheet) {
            QDialog *sheet = m_settingsSheet;
            m_settingsSheet = nullptr;
            sheet->close();
            sheet->deleteLater();
        }
        return;
    }
    if (m_settingsSheet || !m_settingsSheetFactory || !m_state)
        return;
    QDialog *sheet = m_settingsSheetFactory(m_state, window());
    if (!sheet)
        return;
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_settingsSheet != sheet)
            return;
        m_settingsSheet = nullptr;
        sheet->deleteLater();
        if (m_state && m_state->isSettingsPresented())
            m_state->setIsSettingsPresented(false);
    });
    m_settingsSheet = sheet;
    m_actions->setSettingsSheet(sheet);
    sheet->open();
}

QWidget *MainView::keyboardHome()
{
    if (m_coverModeShown && m_coverMode)
        return m_coverMode;
    // With no Location yet, the link that adds one: the first thing a new
    // user can do, and one a screen reader names.
    for (QWidget *place :
         {static_cast<QWidget *>(m_sidebar->folderTree()), static_cast<QWidget *>(m_sidebar->playlistList()),
          static_cast<QWidget *>(m_sidebar->noFoldersHint()->browseButton())})
        if (place->isVisible())
            return place;
    return this;
}

void MainView::giveKeyboard(QWidget *widget, Qt::FocusReason reason)
{
    m_keyboardPlace = widget;
    // A move of its own, also where the widget holds the keyboard already
    // (no focus change is told then): a fallback to keyboardHome() queued
    // before it is void.
    ++m_keyboardMoves;
    widget->setFocus(reason);
}

void MainView::placeKeyboard()
{
    // Where the keyboard was while the window had it: what the window holds
    // now may have been moved on to the next Tab stop while a dialog had
    // the keys and that place was hidden.
    QWidget *held = window()->focusWidget();
    QWidget *place = m_keyboardPlace ? m_keyboardPlace.data() : held;
    if (!place || !place->isVisible() || place == this)
        place = keyboardHome();
    if (place != held || place != m_keyboardPlace)
        giveKeyboard(place, Qt::ActiveWindowFocusReason);
}

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_actions->installKeyMonitor();
    if (!event->spontaneous())
        placeKeyboard();
}

bool MainView::event(QEvent *event)
{
    // Comes before the window hands the keyboard to its focus widget, or to
    // its first Tab stop when that is gone.
    if (event->type() == QEvent::WindowActivate)
        placeKeyboard();
    return QWidget::event(event);
}

void MainView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A minimised window is still there (its hide comes from the window
    // system); only a closed or hidden one gives up its keys.
    if (!event->spontaneous())
        m_actions->removeKeyMonitor();
}

void MainView::paintEvent(QPaintEvent *)
{
    // Read now: a theme change only needs a repaint.
    QPainter painter(this);
    const bool cover = m_state && m_state->isCoverModePresented();
    painter.fillRect(rect(), cover ? QColor(Qt::black) : OrvantisTheme::mainBackground());
}
