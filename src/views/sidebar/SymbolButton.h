#pragma once
// An icon-only button drawing one symbol, tinted at paint time: at 0.4
// opacity of the main text colour while disabled, in its active colour
// while active (checked), in the accent otherwise. Being icon-only it
// carries an accessible name; its tooltip is the longer help text.
//
// Buttons that show a state (the section buttons, search, the marked-only
// filter) are checkable so assistive technology reports the state, but a
// click never flips it: the owner sets it from what it shows.

#include <QAbstractButton>
#include <QColor>

#include <functional>

class SymbolButton : public QAbstractButton
{
    Q_OBJECT

public:
    // `points`: the symbol's size as the point size it is named with;
    // `frame`: the square the button takes.
    SymbolButton(const QString &symbol, qreal points, int frame, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    // The colour while active (checked); buttonActive unless changed.
    void setActiveColor(std::function<QColor()> color) { m_activeColor = std::move(color); }
    // The colour while neither disabled nor active; accent unless changed.
    void setIdleColor(std::function<QColor()> color) { m_idleColor = std::move(color); }
    // The colour the symbol is drawn in now.
    QColor currentColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    QString m_symbol;
    qreal m_points;
    int m_frame;
    std::function<QColor()> m_activeColor;
    std::function<QColor()> m_idleColor;
};
