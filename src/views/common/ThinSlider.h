#pragma once
// The hairline slider with a round thumb (playback position and volume).
//
// It shows the value its owner gives it and writes through valueWritten at
// every pointer report of a press or drag, a plain click included; it never
// changes its own value, so the owner's setter decides what it shows next
// (a seek, a volume change). Nothing happens when the drag ends.
//
// It takes the keyboard (Tab, or a click): the arrows, Page Up/Down, Home
// and End write the value a step, a large step or an end away, and a ring
// shows the focus.

#include "views/common/AccessibleSlider.h"
#include "views/common/SliderGeometry.h"
#include "views/common/SliderKeys.h"

#include <QWidget>

class ThinSlider : public QWidget, public AccessibleValueSource
{
    Q_OBJECT
public:
    explicit ThinSlider(QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Repaints only when the drawing changes.
    void setValue(double value);
    double minimum() const { return m_lower; }
    double maximum() const { return m_upper; }
    void setRange(double lower, double upper);

    // How far a key moves the value.
    const SliderKeys::Steps &keySteps() const { return m_keySteps; }
    void setKeySteps(const SliderKeys::Steps &steps) { m_keySteps = steps; }
    // The upper end moves on by itself (a track's end starts the next): the
    // keys stop there until they are started over.
    bool keysEndMovesOn() const { return m_keys.endMovesOn(); }
    void setKeysEndMovesOn(bool movesOn) { m_keys.setEndMovesOn(movesOn); }
    // The value moved on (another track): the next key starts from it.
    void startKeysOver() { m_keys.forget(); }

    // Where the fill ends and the thumb sits at the current width.
    SliderGeometry::Layout currentLayout() const;

    QSize sizeHint() const override { return QSize(65, 16); }

    double accessibleValue() const override { return m_value; }
    double accessibleMinimum() const override { return m_lower; }
    double accessibleMaximum() const override { return m_upper; }
    void setAccessibleValue(double value) override;

Q_SIGNALS:
    // The binding's write.
    void valueWritten(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    void writeAt(double x);

    double m_value = 0;
    double m_lower = 0;
    double m_upper = 1;
    SliderKeys::Steps m_keySteps;
    SliderKeys m_keys;
};
