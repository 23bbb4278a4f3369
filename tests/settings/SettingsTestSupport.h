#pragma once
// What the settings tests share: a real application state over temporary
// files, a sheet shown offscreen, and readers of what the pages show.

#include "AppStateTestSupport.h"
#include "ViewFixtures.h"

#include "views/settings/SettingsParts.h"
#include "views/settings/SettingsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <memory>

namespace SettingsTest {

constexpr int wait = 20000;

// Shows a new sheet over the state, as the main window does.
inline std::unique_ptr<SettingsView> openSheet(AppState &state)
{
    auto sheet = std::make_unique<SettingsView>(&state);
    sheet->show();
    if (!QTest::qWaitForWindowExposed(sheet.get()))
        return nullptr;
    return sheet;
}

inline void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// The texts of the labels below a widget that are on screen, top to bottom
// then left to right.
inline QStringList shownTexts(QWidget *root)
{
    QList<QLabel *> labels;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            labels.append(label);
    }
    std::stable_sort(labels.begin(), labels.end(), [root](QLabel *a, QLabel *b) {
        const QPoint pa = a->mapTo(root, QPoint(0, 0));
        const QPoint pb = b->mapTo(root, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList texts;
    for (QLabel *label : labels)
        texts << label->text();
    return texts;
}

// What assistive technology reads of a widget.
inline QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}
inline QAccessible::State accessibleState(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->state() : QAccessible::State();
}
using ViewFixtures::assistiveToggle;

} // namespace SettingsTest
