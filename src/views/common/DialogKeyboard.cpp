#include "views/common/DialogKeyboard.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

bool isTransientWindow(const QWidget *widget)
{
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
        return true;
    default:
        return false;
    }
}

// Whether `inner` is `outer` or lies within it, across windows (a popup of
// a field of a dialog lies within the dialog).
bool within(const QWidget *inner, const QWidget *outer)
{
    for (const QWidget *at = inner; at; at = at->parentWidget()) {
        if (at == outer)
            return true;
    }
    return false;
}

QWidget *widgetOf(QWindow *window)
{
    if (!window)
        return nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window)
            return top;
    }
    return nullptr;
}

// Whether the closing window had the keyboard, for the window system or for
// the widgets: it has it still, or a popup of its own has it (a completion
// list has no parent), or the window behind it took it already while the
// widgets may not have heard of it.
bool hadKeyboard(const QWidget *closed, const QWidget *owner)
{
    if (QApplication::activeWindow() == closed)
        return true;
    const QWidget *focused = widgetOf(QGuiApplication::focusWindow());
    if (!focused)
        return false;
    return within(focused, closed) || (isTransientWindow(focused) && !focused->parentWidget()) || focused == owner;
}

void giveBack(const QPointer<QWidget> &owner, const QPointer<QWidget> &closed)
{
    QWidget *target = owner && owner->isVisible() && !owner->isMinimized() ? owner.data() : nullptr;
    if (!target)
        target = DialogKeyboard::ownerOf(nullptr);
    if (!target || !target->isVisible() || target->isMinimized())
        return;
    // Another window of the player took the keyboard meanwhile (the next
    // dialog): it keeps it.
    QWidget *active = QApplication::activeWindow();
    if (active && active != target && active != closed && active->isVisible())
        return;
    QWindow *focus = QGuiApplication::focusWindow();
    QWidget *focusWidget = widgetOf(focus);
    if (focusWidget && focusWidget != target && focusWidget != closed && focusWidget->isVisible() &&
        !within(focusWidget, closed))
        return;
    if (active == target && focus == target->windowHandle())
        return;
    if (focus == target->windowHandle()) {
        // The window system already gave it the keyboard while a popup
        // swallowed the news: the widgets hear it now.
        QApplication::setActiveWindow(target);
        return;
    }
    target->activateWindow();
}

class Watcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType())
            closing(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void closing(QWidget *closed)
    {
        if (!closed->isWindow() || isTransientWindow(closed) || !closed->windowHandle())
            return;
        const QPointer<QWidget> owner = DialogKeyboard::ownerOf(closed);
        if (owner == closed || !hadKeyboard(closed, owner))
            return;
        // Its own menus and completion lists go with it (a completion list
        // has no parent): while one stays open, the widgets ignore the
        // window system's news of activation.
        while (QWidget *popup = QApplication::activePopupWidget()) {
            if (popup->parentWidget() && !within(popup, closed))
                break;
            if (!popup->close())
                break; // one that refuses to close would be met again and again
        }
        const QPointer<QWidget> hidden = closed;
        QMetaObject::invokeMethod(
            this, [owner, hidden] { giveBack(owner, hidden); }, Qt::QueuedConnection);
    }
};

} // namespace

namespace DialogKeyboard {

void install()
{
    static QPointer<Watcher> watcher;
    if (watcher || !qApp)
        return;
    watcher = new Watcher(qApp);
    qApp->installEventFilter(watcher);
}

QWidget *ownerOf(const QWidget *closed)
{
    if (closed && closed->parentWidget())
        return closed->parentWidget()->window();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && !top->isMinimized() && !qobject_cast<const QDialog *>(top) && !isTransientWindow(top) &&
            top->windowType() != Qt::Dialog && top->windowType() != Qt::Sheet)
            return top;
    }
    return nullptr;
}

} // namespace DialogKeyboard
