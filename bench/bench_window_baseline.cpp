// The least a Qt widgets player can do at start-up: the application, the
// Fusion style and one 1100 x 700 main window filled with one colour. The
// desktop benchmark times the player's first frame against this one's, and
// counts this window's idle wake-ups beside the player's.
//
// Prints "Main window painted" on standard error when the first frame is
// painted, as the player does with its debug messages on, then runs until
// it is ended.

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QStyleFactory>

#include <cstdio>

namespace {

class PlainWindow : public QMainWindow
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(30, 30, 34));
        if (!m_painted) {
            m_painted = true;
            std::fputs("Main window painted\n", stderr);
            std::fflush(stderr);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    PlainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    window.resize(1100, 700);
    window.show();
    return QApplication::exec();
}
