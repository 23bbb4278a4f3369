/*
 * Sets up a main window with its content and theme-dependent chrome, and keeps a process-wide list
 * of such windows. The constructor enters the window and the destructor takes it out, so windows()
 * holds those that exist, shown or not. Showing a window hands its opener to the application
 * delegate.
 */
#include "app/shell/MainWindowRoot.h"

#include "app/AppState.h"
#include "app/shell/OrvantisApplicationDelegate.h"
#include "theme/OrvantisTheme.h"
#include "views/WindowChrome.h"
#include "views/WindowDragArea.h"

#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Holds plain pointers and owns none of the windows.
QList<MainWindowRoot *> &openWindows()
{
    static QList<MainWindowRoot *> windows;
    return windows;
}

// Stands in for the main view until it is built: the theme's background and
// a strip along the top that moves the window.
class ContentPlaceholder : public QWidget
{
public:
    ContentPlaceholder()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *drag = new WindowDragArea;
        drag->setFixedHeight(18);
        layout->addWidget(drag);
        layout->addStretch(1);
    }
};

} // namespace

MainWindowRoot::MainWindowRoot(AppState &state, OrvantisApplicationDelegate &delegate, std::function<void()> openWindow,
                               QWidget *parent)
    : QMainWindow(parent),
      m_state(state),
      m_delegate(delegate),
      m_openWindow(std::move(openWindow))
{
    // Closing deletes the window, so it must be created with new, and pointers to it end with the
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Orvantis"));
    setObjectName(QStringLiteral("main"));
    resize(defaultSize);
    setMinimumSize(minimumContentSize);

    m_content = makeContent(state);
    setCentralWidget(m_content);

    // Applied once here, since the signal reports only later changes.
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
    Q_UNUSED(state);
    // Made without a parent; setCentralWidget() takes ownership.
    return new ContentPlaceholder;
}

void MainWindowRoot::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Read now: a theme change only needs a repaint.
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::mainBackground());
}

void MainWindowRoot::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimizing, and
    // leave the opener alone.
    if (event->spontaneous())
        return;
    // The latest window to come on screen provides the opener.
    m_delegate.openMainWindow = [openWindow = m_openWindow] {
        // The opener was copied into the lambda, so it can be called after this window is gone.
        if (openWindow)
            openWindow();
    };
}
