/*
 * Sets up a plain top-level window with its title and opening size.
 */
#include "views/MainWindow.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvantis"));
    resize(1100, 700);
}
