/*
 * Builds a main window around the application state and keeps a list of the windows alive, which
 * the constructor adds to and the destructor takes from. Coming on screen hands the delegate this
 * window's opener, and the first paint schedules firstFramePainted. A theme change reaches the
 * window's chrome through a connection to the state, and the background through the next repaint.
 */
#include "shell/MainWindowRoot.h"

#include "app/AppState.h"
#include "platform/foundation/Logging.h"
#include "shell/OrvantisApplicationDelegate.h"
#include "theme/OrvantisTheme.h"
#include "views/WindowChrome.h"
#include "views/covermode/CoverModeView.h"
#include "views/mainwindow/MainView.h"
#include "views/settings/SettingsView.h"

#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

namespace {

QList<MainWindowRoot *> &openWindows()
{
    static QList<MainWindowRoot *> windows;
    return windows;
}

} // namespace

MainWindowRoot::MainWindowRoot(AppState &state, OrvantisApplicationDelegate &delegate, std::function<void()> openWindow,
                               QWidget *parent)
    : QMainWindow(parent),
      m_state(state),
      m_delegate(delegate),
      m_openWindow(std::move(openWindow))
{
    // Closing deletes the window, and its destructor then takes it off the list.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Orvantis"));
    setObjectName(QStringLiteral("main"));
    resize(defaultSize);
    setMinimumSize(minimumContentSize);

    m_content = makeContent(state);
    setCentralWidget(m_content);

    WindowChrome::configureWindow(this, state.selectedTheme());
    connect(&state, &AppState::selectedThemeChanged, this,
            [this](AppTheme theme) { WindowChrome::configureWindow(this, theme); });

    openWindows().append(this);
}

MainWindowRoot::~MainWindowRoot()
{
    openWindows().removeAll(this);
}

QList<MainWindowRoot *> MainWindowRoot::windows()
{
    return openWindows();
}

QWidget *MainWindowRoot::makeContent(AppState &state)
{
    auto *view = new MainView(&state);
    view->setSettingsSheetFactory(
        [](AppState *sheetState, QWidget *parent) -> QDialog * { return new SettingsView(sheetState, parent); });
    view->setCoverModeFactory(
        [](AppState *coverState, QWidget *parent) -> QWidget * { return new CoverModeView(coverState, parent); });
    return view;
}

bool MainWindowRoot::event(QEvent *event)
{
    // The base class handles the event first, so the message below is logged after the repaint,
    // not before it.
    const bool handled = QMainWindow::event(event);
    // Every later repaint of the window's widgets goes out in one update
    // request; with the debug messages on, start-up can be timed to the
    // first frame that shows what the state restored.
    if (event->type() == QEvent::UpdateRequest && windowHandle() && windowHandle()->isExposed())
        qCDebug(lcApp) << "Main window repainted";
    return handled;
}

void MainWindowRoot::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Read now: a theme change only needs a repaint.
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::mainBackground());
    // Later paints skip this block, so each window sends the signal at most once. The zero timer
    // delays it until this paint has returned to the event loop; with the window as its context,
    // it is dropped if the window is destroyed first.
    if (!m_painted) {
        m_painted = true;
        qCDebug(lcApp) << "Main window painted";
        QTimer::singleShot(0, this, &MainWindowRoot::firstFramePainted);
    }
}

void MainWindowRoot::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore from minimised, and leave
    // the current opener in place.
    if (event->spontaneous())
        return;
    // The latest window to come on screen provides the opener.
    m_delegate.openMainWindow = [openWindow = m_openWindow] {
        // Calls a copy of the function, so the opener still works after this window is deleted.
        if (openWindow)
            openWindow();
    };
}
