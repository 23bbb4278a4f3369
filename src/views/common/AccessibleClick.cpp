/*
 * Replaces Qt's accessible interface for chosen buttons with one whose single action is a real
 * click. Installing marks the button with a property and drops an interface Qt already made for
 * it; the next query reaches the factory, which answers for marked buttons alone. The interface
 * keeps no copy of the button's state: role, name, state and action are worked out from the button
 * at each call.
 */
#include "views/common/AccessibleClick.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>

namespace {

constexpr const char *marker = "orvantisAccessibleClick";

QAccessible::Role roleOf(const QAbstractButton *button)
{
    if (qobject_cast<const QRadioButton *>(button))
        return QAccessible::RadioButton;
    if (qobject_cast<const QCheckBox *>(button))
        return QAccessible::CheckBox;
    // The class tests come first, so this part decides only for other buttons, such as a checkable
    // tool button.
    if (!button->isCheckable())
        return QAccessible::Button;
    // One of a set of which exactly one is chosen.
    const bool exclusive = button->autoExclusive() || (button->group() && button->group()->exclusive());
    return exclusive ? QAccessible::RadioButton : QAccessible::CheckBox;
}

// The text as shown: "&&" is an ampersand, a single "&" marks a mnemonic.
QString withoutMnemonic(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&')
                shown.append(u'&');
            // Steps onto the character after the ampersand, which is consumed here whatever it is:
            // "&Save && Quit" gives "Save & Quit", and a lone ampersand at the end disappears.
            ++i;
            if (i < text.size() && text.at(i) != u'&')
                shown.append(text.at(i));
            continue;
        }
        shown.append(text.at(i));
    }
    return shown;
}

class ClickingButtonAccessible : public QAccessibleWidget
{
public:
    explicit ClickingButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, roleOf(button)) {}

    // Asked afresh because a button can become checkable or join a group after this interface was
    // made with its first role.
    QAccessible::Role role() const override { return roleOf(button()); }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = withoutMnemonic(button()->text());
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override { return {activation()}; }

    void doAction(const QString &actionName) override
    {
        // The name has to match the action offered now, so "Press" does nothing on a checkable
        // button. A disabled button ignores both.
        if (actionName == activation() && button()->isEnabled())
            button()->click();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
    QString activation() const { return button()->isCheckable() ? toggleAction() : pressAction(); }
};

QAccessibleInterface *clickingButtonAccessible(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    // The factory is asked about objects of every kind; null passes the question on to the older
    // factories.
    if (button && button->property(marker).toBool())
        return new ClickingButtonAccessible(button);
    return nullptr;
}

} // namespace

namespace AccessibleClick {

void install(QAbstractButton *button)
{
    // Factories are asked newest first: this one answers before Qt's own.
    static const bool installed = (QAccessible::installFactory(clickingButtonAccessible), true);
    Q_UNUSED(installed);
    // Must precede the query below, which may create the interface: without the mark the factory
    // would decline and Qt's own would be registered again.
    button->setProperty(marker, true);
    // A change the button announced while it was made (its text, that it is
    // checkable) made Qt's interface already, which is kept: it gives way.
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button);
    if (made && !dynamic_cast<ClickingButtonAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace AccessibleClick
