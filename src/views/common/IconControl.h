#pragma once
// How the player views describe and build their icon controls: one line per
// control names it for tests and assistive technology, gives its symbol, size,
// colour and help text, and the operation it calls.

#include "views/common/SymbolButton.h"

#include <QPointer>

#include <functional>

struct IconControl
{
    const char *id; // object name, for tests
    const char *symbol;
    qreal size;
    SymbolButton::ColorRole color;
    const char *name; // accessible name
    const char *help = nullptr;
    bool checkable = false;
};

// Names the button and sets its help text (the name says what it is; the
// help text becomes its description) and whether it is checkable.
void describeIconButton(SymbolButton *button, const IconControl &control);

// A button of the view's own kind (constructed from symbol, size, colour),
// described as above, running `action` on each click while `context` lives.
template<typename Button>
Button *makeIconButton(QWidget *group, const IconControl &control, QObject *context, std::function<void()> action)
{
    auto *button = new Button(QString::fromUtf8(control.symbol), control.size, control.color, group);
    describeIconButton(button, control);
    QObject::connect(button, &QAbstractButton::clicked, context, std::move(action));
    return button;
}

// Every button under `view` becomes a Tab stop, in the order made; a click
// on one leaves the keyboard where it was, so Space goes on playing and
// pausing after it.
void reachButtonsWithTab(QWidget *view);

// An operation of the state or its engine, called only while it exists.
template<typename Target>
std::function<void()> callingWhileAlive(Target *target, void (Target::*operation)())
{
    return [guard = QPointer<Target>(target), operation] {
        if (guard)
            (guard.data()->*operation)();
    };
}
