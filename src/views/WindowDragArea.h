#pragma once
// A transparent strip that moves its window: a press of the left button in it
// hands the window to the window manager's move, which follows the pointer
// until the button is released. The press goes no further.

#include <QWidget>

class WindowDragArea : public QWidget
{
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
