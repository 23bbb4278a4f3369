#include "views/covermode/DarkBackdropPainting.h"

#include "theme/OrvantisTheme.h"

#include <QChildEvent>
#include <QWidget>

DarkBackdropPainting::DarkBackdropPainting(QWidget *root) : QObject(root)
{
    watch(root);
}

void DarkBackdropPainting::watch(QWidget *widget)
{
    // Menus and other windows it owns follow the application's palette.
    if (widget->isWindow() && widget != parent())
        return;
    widget->installEventFilter(this);
    for (QObject *child : widget->children()) {
        if (child->isWidgetType())
            watch(static_cast<QWidget *>(child));
    }
}

bool DarkBackdropPainting::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            watch(static_cast<QWidget *>(child));
        return false;
    }
    if (event->type() != QEvent::Paint)
        return false;
    // The widget paints here, inside the scope. Filters installed after this
    // one (the newer ones run first) have seen the event already.
    const OrvantisTheme::DarkBackdrop backdrop;
    static_cast<QObject *>(watched)->event(event);
    return true;
}
