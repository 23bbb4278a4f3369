#include "views/common/AccessibleRows.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QPointer>
#include <QTimer>

namespace {

constexpr const char *multiSelectableProperty = "orvantisMultiSelectable";

// Qt's own list interface with the multi-selectable state added: Qt's
// classes for item views are not public, so this one holds the interface
// Qt made for the view and passes everything on to it. Qt registered that
// interface for the view; this one takes its place in the registry and
// takes it down with itself.
class MultiSelectableRows : public QAccessibleInterface
{
public:
    explicit MultiSelectableRows(QAccessibleInterface *qtRows) : m_rows(qtRows), m_rowsId(QAccessible::uniqueId(qtRows))
    {
    }

    ~MultiSelectableRows() override
    {
        // Unless the registry took it down already (as it does at exit).
        if (QAccessible::accessibleInterface(m_rowsId) == m_rows)
            QAccessible::deleteAccessibleInterface(m_rowsId);
    }

    bool isValid() const override { return QAccessible::accessibleInterface(m_rowsId) == m_rows && m_rows->isValid(); }
    QObject *object() const override { return m_rows->object(); }
    QWindow *window() const override { return m_rows->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return m_rows->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_rows->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_rows->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_rows->parent(); }
    QAccessibleInterface *child(int index) const override { return m_rows->child(index); }
    int childCount() const override { return m_rows->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override { return m_rows->indexOfChild(child); }
    QString text(QAccessible::Text t) const override { return m_rows->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_rows->setText(t, text); }
    QRect rect() const override { return m_rows->rect(); }
    QAccessible::Role role() const override { return m_rows->role(); }
    QAccessible::State state() const override
    {
        QAccessible::State state = m_rows->state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }
    QColor foregroundColor() const override { return m_rows->foregroundColor(); }
    QColor backgroundColor() const override { return m_rows->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override { return m_rows->interface_cast(type); }

private:
    QAccessibleInterface *m_rows;
    QAccessible::Id m_rowsId;
};

bool askingQt = false;

QAccessibleInterface *multiSelectableFactory(const QString &, QObject *object)
{
    if (askingQt || !object || !object->property(multiSelectableProperty).toBool())
        return nullptr;
    // Qt's own interface for the view: asked again, this factory passes and
    // Qt's answers for the view's base class.
    askingQt = true;
    QAccessibleInterface *qtRows = QAccessible::queryAccessibleInterface(object);
    askingQt = false;
    return qtRows ? new MultiSelectableRows(qtRows) : nullptr;
}

} // namespace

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

void markMultiSelectable(QAbstractItemView *view)
{
    static const bool installed = (QAccessible::installFactory(multiSelectableFactory), true);
    Q_UNUSED(installed);
    view->setProperty(multiSelectableProperty, true);
}

} // namespace AccessibleRows
