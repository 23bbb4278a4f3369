/*
 * Publishes a widget as an accessible slider when it also implements AccessibleValueSource. The
 * factory finds that second base by a dynamic cast, and the interface it returns forwards each
 * read and write to the widget, so no value is cached. Changes travel the other way through
 * notifyValueChanged, which the widget's side has to call.
 */
#include "views/common/AccessibleSlider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

class SliderInterface : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    SliderInterface(QWidget *widget, AccessibleValueSource *source)
        : QAccessibleWidget(widget, QAccessible::Slider),
          m_source(source)
    {
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt looks for the value interface through this call; without the branch the role would
        // say slider but no value could be read or set.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return m_source->accessibleValue(); }
    void setCurrentValue(const QVariant &value) override { m_source->setAccessibleValue(value.toDouble()); }
    QVariant maximumValue() const override { return m_source->accessibleMaximum(); }
    QVariant minimumValue() const override { return m_source->accessibleMinimum(); }
    QVariant minimumStepSize() const override
    {
        // A hundredth of the range: 0 to 200 gives a step of 2.
        return (m_source->accessibleMaximum() - m_source->accessibleMinimum()) / 100.0;
    }

private:
    // Not owned: it is the widget itself, seen through its other base class.
    AccessibleValueSource *m_source;
};

QAccessibleInterface *sliderFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *source = dynamic_cast<AccessibleValueSource *>(widget))
        return new SliderInterface(widget, source);
    return nullptr;
}

} // namespace

namespace AccessibleSlider {

void install()
{
    // The static's initialiser runs once, so repeated calls from widget constructors add no second
    // factory.
    static const bool installed = [] {
        QAccessible::installFactory(sliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void notifyValueChanged(QWidget *widget, double value)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

} // namespace AccessibleSlider
