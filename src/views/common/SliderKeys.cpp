/*
 * Turns key presses into new slider values kept inside the range. target() is a pure calculation
 * from a given value, while press() adds a memory of the last result and a timer, so quick presses
 * build on each other rather than on the shown value. Both ask uses() first.
 */
#include "views/common/SliderKeys.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace {

// Presses closer together than this belong to one movement.
constexpr qint64 chainMilliseconds = 600;

} // namespace

bool SliderKeys::uses(const QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

std::optional<double> SliderKeys::target(const QKeyEvent *event, double value, double lower, double upper,
                                         const Steps &steps)
{
    if (!uses(event))
        return std::nullopt;
    // std::clamp needs lower <= upper, so an inverted range collapses to its lower bound.
    if (upper < lower)
        upper = lower;
    const double from = std::isnan(value) ? lower : std::clamp(value, lower, upper);
    double to = from;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        to = from - steps.single;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        to = from + steps.single;
        break;
    case Qt::Key_PageDown:
        to = from - steps.page;
        break;
    case Qt::Key_PageUp:
        to = from + steps.page;
        break;
    case Qt::Key_Home:
        to = lower;
        break;
    case Qt::Key_End:
        to = upper;
        break;
    default:
        break;
    }
    return std::clamp(to, lower, upper);
}

std::optional<double> SliderKeys::press(const QKeyEvent *event, double shown, double lower, double upper,
                                        const Steps &steps)
{
    if (!uses(event))
        return std::nullopt;
    // With a step of 0.05 and 0.5 still shown, two quick presses give 0.55 and then 0.6.
    const bool chained = m_last && m_since.isValid() && m_since.elapsed() < chainMilliseconds;
    // The end was reached and moves on: a quick press would land in
    // whatever comes next, at the place meant for the one that ended.
    if (chained && m_atEnd)
        return std::nullopt;
    const std::optional<double> to = target(event, chained ? *m_last : shown, lower, upper, steps);
    // A press swallowed above does not restart the timer, so the pause counts from the press that
    // reached the end.
    m_last = to;
    m_since.start();
    // uses() has passed, so target() returned a value; the max matches its treatment of an
    // inverted range.
    m_atEnd = m_endMovesOn && *to >= std::max(lower, upper);
    return to;
}
