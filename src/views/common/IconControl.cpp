/*
 * Applies a control description to a button already built and makes a view's buttons reachable by
 * Tab.
 */
#include "views/common/IconControl.h"

void describeIconButton(SymbolButton *button, const IconControl &control)
{
    button->setObjectName(QString::fromUtf8(control.id));
    button->setAccessibleName(QString::fromUtf8(control.name));
    if (control.help)
        button->setToolTip(QString::fromUtf8(control.help));
    button->setCheckable(control.checkable);
}

void reachButtonsWithTab(QWidget *view)
{
    // Searches the whole subtree once; buttons made later keep their own policy.
    const auto buttons = view->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons)
        button->setFocusPolicy(Qt::TabFocus);
}
