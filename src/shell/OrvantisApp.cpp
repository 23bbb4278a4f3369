#include "shell/OrvantisApp.h"

#include "app/selftest/TestRunner.h"
#include "platform/media/FFmpegLibrary.h"
#include "services/nowplaying/NowPlayingService.h"
#include "shell/MainWindowRoot.h"
#include "shell/SingleInstance.h"
#include "shell/StatusMenuView.h"
#include "theme/OrvantisTheme.h"
#include "theme/SystemAppearance.h"
#include "views/common/OrvantisStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <utility>

namespace {
const QString selfTestArgument = QStringLiteral("--test");

// The built-in drawing at any size, drawn by the SVG renderer the program
// links: an icon read from the file would first search and load Qt's icon
// engine plugins.
class DrawingIconEngine final : public QIconEngine
{
public:
    explicit DrawingIconEngine(std::shared_ptr<QSvgRenderer> drawing) : m_drawing(std::move(drawing)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        m_drawing->render(painter, rect);
    }

    // Drawn on a premultiplied image: QIconEngine's own pixmap, painted on a
    // pixmap, rounds the antialiased edge otherwise.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, image.rect(), mode, state);
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }

    QIconEngine *clone() const override { return new DrawingIconEngine(m_drawing); }
    QString key() const override { return QStringLiteral("OrvantisDrawing"); }

private:
    std::shared_ptr<QSvgRenderer> m_drawing;
};
} // namespace

bool OrvantisApp::wantsSelfTest(const QStringList &arguments)
{
    return arguments.contains(selfTestArgument, Qt::CaseSensitive);
}

bool OrvantisApp::needsOffscreenPlatform(const QStringList &arguments, const QProcessEnvironment &environment)
{
    if (!wantsSelfTest(arguments))
        return false;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!environment.value(QString::fromLatin1(name)).isEmpty())
            return false;
    }
    // A platform named on the command line is Qt's to use.
    return !arguments.contains(QStringLiteral("-platform")) && !arguments.contains(QStringLiteral("--platform"));
}

QIcon OrvantisApp::builtInIcon()
{
    return QIcon(new DrawingIconEngine(std::make_shared<QSvgRenderer>(QStringLiteral(":/orvantis.svg"))));
}

void OrvantisApp::prepareProcess(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (needsOffscreenPlatform(arguments, QProcessEnvironment::systemEnvironment()))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

OrvantisApp::OrvantisApp() : OrvantisApp(Options())
{
}

OrvantisApp::OrvantisApp(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_prompts([] { return static_cast<QWidget *>(OrvantisApplicationDelegate::frontMainWindow()); })
{
    if (m_options.arguments.isEmpty())
        m_options.arguments = QCoreApplication::arguments();
    m_delegate.hasStatusItem = [this] { return statusItemAvailable(); };
}

OrvantisApp::~OrvantisApp()
{
    // Windows refer to the state; they go first.
    qDeleteAll(MainWindowRoot::windows());
    delete m_statusMenu;
    m_statusMenu = nullptr;
}

std::optional<int> OrvantisApp::handOverToRunningInstance()
{
    if (wantsSelfTest(m_options.arguments))
        return std::nullopt;
    m_singleInstance = new SingleInstance(m_options.bus, this);
    switch (m_singleInstance->claim()) {
    case SingleInstance::Claim::owner:
        connect(m_singleInstance, &SingleInstance::activationRequested, this,
                [this] { m_delegate.applicationShouldHandleReopen(true); });
        return std::nullopt;
    case SingleInstance::Claim::handedOver:
        return 0;
    case SingleInstance::Claim::noAnswer:
        std::fputs("Orvantis is already running but does not answer.\n", stderr);
        return 1;
    }
    return std::nullopt;
}

void OrvantisApp::start()
{
    OrvantisTheme::installFontSubstitutes();
    AppState::Environment environment = m_options.environment;
    // Where the desktop states no light or dark preference, its palette
    // tells; it is read before the player's own palette replaces it.
    if (!environment.appearance)
        environment.appearance = &SystemAppearance::shared();
    environment.appearance->holdPaletteScheme();

    if (!environment.prompts)
        environment.prompts = &m_prompts;
    m_state = std::make_unique<AppState>(environment);

    QApplication::setStyle(new OrvantisStyle);
    applyTheme(m_state->selectedTheme());
    connect(m_state.get(), &AppState::selectedThemeChanged, this, &OrvantisApp::applyTheme);

    // The media player's Raise is a reopen request too.
    NowPlayingService::shared().setRaiseHandler([self = QPointer<OrvantisApp>(this)] {
        if (self)
            self->m_delegate.applicationShouldHandleReopen(true);
    });

    // Closing the last window quits only where no status item is left to
    // bring one back.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &OrvantisApp::onLastWindowClosed);

    MainWindowRoot *window = openMainWindow();
    // The media libraries load once the first frame is out: while the loader
    // maps them, every thread start waits for it, and the state starts
    // workers of its own before that frame. The restored track opens as soon
    // as they are in.
    connect(
        window, &MainWindowRoot::firstFramePainted, this, [] { FFmpegLibrary::preload(); }, Qt::SingleShotConnection);
    // The built-in drawing, drawn at four sizes for the desktop, comes once
    // the first frame is out, not ahead of it or of that load. Searching the
    // icon theme's folders takes a while: the theme's icon replaces it once
    // start-up is done.
    connect(window, &MainWindowRoot::firstFramePainted, this, &OrvantisApp::setBuiltInWindowIcon,
            Qt::SingleShotConnection);
    // The status item and the theme's icon come after what the user waits
    // for, the window's first frame and the restored track: made meanwhile,
    // they would wait for that load (they load plugins too) and hold up both.
    QTimer::singleShot(finishStartupDelay, this, &OrvantisApp::finishStartup);

    if (wantsSelfTest(m_options.arguments))
        m_selfTest = runSelfTestThenExit();
}

void OrvantisApp::setBuiltInWindowIcon()
{
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(builtInIcon());
}

void OrvantisApp::finishStartup()
{
    // The installed theme's "orvantis" replaces the built-in drawing, which a
    // window not painted by now gets at once.
    if (const QIcon themed = QIcon::fromTheme(QStringLiteral("orvantis")); !themed.isNull())
        QApplication::setWindowIcon(themed);
    else
        setBuiltInWindowIcon();
    m_statusMenu = new StatusMenuView(*m_state, [this] { openMainWindow(); });
}

MainWindowRoot *OrvantisApp::openMainWindow()
{
    auto *window = new MainWindowRoot(*m_state, m_delegate, [this] { openMainWindow(); });
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void OrvantisApp::leaveSession()
{
    delete std::exchange(m_singleInstance, nullptr);
    if (m_state)
        NowPlayingService::shared().withdraw();
}

void OrvantisApp::applyTheme(AppTheme theme)
{
    QApplication::setPalette(OrvantisTheme::palette(theme));
    // Views read their colours when they paint: everything paints again.
    for (QWidget *widget : QApplication::allWidgets())
        widget->update();
}

void OrvantisApp::onLastWindowClosed()
{
    if (m_delegate.applicationShouldTerminateAfterLastWindowClosed())
        QCoreApplication::quit();
}

bool OrvantisApp::statusItemAvailable() const
{
    if (m_options.statusItemAvailable)
        return m_options.statusItemAvailable();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QCoro::Task<> OrvantisApp::runSelfTestThenExit()
{
    const TestRunner::Summary summary = co_await TestRunner::runAllTests();
    QCoreApplication::exit(summary.failed == 0 ? 0 : 1);
}
