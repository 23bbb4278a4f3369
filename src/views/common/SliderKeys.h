#pragma once
// The keys of a slider that has the keyboard: Left and Down move it a small
// step down, Right and Up a small step up, Page Down and Page Up a large
// step, Home and End to the ends. With Ctrl, Alt or Meta held a key is left
// to others (Shift does not count).
//
// The owner's value may come back later than the key (a seek takes a moment
// to land): a press that follows the previous one quickly steps on from
// where that one went, so a held key or quick presses add up.
//
// Where the upper end moves on by itself (the end of a track starts the
// next), a press that gets there ends the movement: the presses that follow
// it quickly write nothing, so none of them carries on into what comes
// next, and the owner starts the keys over once it has moved on.

#include <QElapsedTimer>

#include <optional>

class QKeyEvent;

class SliderKeys
{
public:
    struct Steps
    {
        double single = 0.05;
        double page = 0.2;
    };

    // Whether a slider uses this key (so a window-wide shortcut gives way).
    static bool uses(const QKeyEvent *event);
    // Where the key moves `value`, inside lower...upper; none for a key a
    // slider does not use.
    static std::optional<double> target(const QKeyEvent *event, double value, double lower, double upper,
                                        const Steps &steps);

    // The value to write for a press on a slider showing `shown`; none for
    // a key a slider does not use, or one held at the end.
    std::optional<double> press(const QKeyEvent *event, double shown, double lower, double upper, const Steps &steps);
    // The pointer took over, or the value moved on: the next key starts
    // from the shown value.
    void forget()
    {
        m_last.reset();
        m_atEnd = false;
    }

    bool endMovesOn() const { return m_endMovesOn; }
    void setEndMovesOn(bool movesOn) { m_endMovesOn = movesOn; }

private:
    std::optional<double> m_last;
    QElapsedTimer m_since;
    bool m_endMovesOn = false;
    // The last press reached the upper end of a range that moves on there.
    bool m_atEnd = false;
};
