#include "views/common/AccessibleRows.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QPointer>
#include <QTimer>

namespace AccessibleRows {

void announceCurrent(QAbstractItemView *view)
{
    if (!QAccessible::isActive())
        return;
    // The view's own focus announcement comes after its focus event: the
    // row is told on the next turn, so the reader ends on it.
    QTimer::singleShot(0, view, [view = QPointer<QAbstractItemView>(view)] {
        if (!view || !view->hasFocus() || !view->currentIndex().isValid())
            return;
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
        QAccessibleInterface *row = list ? list->focusChild() : nullptr;
        const int child = row ? list->indexOfChild(row) : -1;
        if (child < 0)
            return;
        QAccessibleEvent event(view, QAccessible::Focus);
        event.setChild(child);
        QAccessible::updateAccessibility(&event);
    });
}

} // namespace AccessibleRows
