#pragma once
// The root of every main window: the window itself, at its default and
// minimum sizes, filled with the theme's main background, holding the main
// window's content. Each one that comes on screen registers, with the
// application delegate, the way to open another.

#include <QMainWindow>

#include <functional>

class AppState;
class OrvantisApplicationDelegate;

class MainWindowRoot : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize defaultSize{1100, 700};
    static constexpr QSize minimumContentSize{920, 620};

    // `openWindow` opens a new main window; the delegate is handed a way to
    // call it when this window comes on screen.
    MainWindowRoot(AppState &state, OrvantisApplicationDelegate &delegate, std::function<void()> openWindow,
                   QWidget *parent = nullptr);
    ~MainWindowRoot() override;

    // The open main windows, in the order they were opened.
    static QList<MainWindowRoot *> windows();

    AppState &appState() const { return m_state; }
    // What fills the window below its frame.
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    // Once, on the turn after the window's first frame went out.
    void firstFramePainted();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The main window's content, built for the state: the one place that
    // decides what a main window shows.
    static QWidget *makeContent(AppState &state);

    AppState &m_state;
    OrvantisApplicationDelegate &m_delegate;
    std::function<void()> m_openWindow;
    QWidget *m_content = nullptr;
    bool m_painted = false;
};
