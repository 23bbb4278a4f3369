#pragma once
// Drawn widgets that stand for a value in a range (the thin sliders, the
// waveform's position) are published to assistive technology as sliders:
// their name, the value, its range, and a way to set it.

class QWidget;

class AccessibleValueSource
{
public:
    virtual ~AccessibleValueSource() = default;
    virtual double accessibleValue() const = 0;
    virtual double accessibleMinimum() const = 0;
    virtual double accessibleMaximum() const = 0;
    // What a value set by assistive technology does (as a click there would).
    virtual void setAccessibleValue(double value) = 0;
};

namespace AccessibleSlider {

// Makes widgets implementing AccessibleValueSource read as sliders; called by
// their constructors, installs the factory once.
void install();

// Tells a listening screen reader that the widget's value changed.
void notifyValueChanged(QWidget *widget, double value);

} // namespace AccessibleSlider
