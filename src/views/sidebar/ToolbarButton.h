#pragma once
// The sidebar's icon buttons: a symbol in a square frame, drawn at 0.4
// opacity of the main text colour while disabled, in its active colour while
// checked (what it stands for is shown or on), in the accent otherwise.
// Icon-only, so each carries an accessible name; the tooltip is the longer
// help text. Each is a Tab stop, ringed while it has the focus; Space and
// Return press it.

#include "views/common/SymbolButton.h"

class ToolbarButton : public SymbolButton
{
    Q_OBJECT

public:
    // `points`: the symbol's size as the point size it is named with;
    // `frame`: the side of the square the button takes.
    ToolbarButton(const QString &symbol, qreal points, int frame, QWidget *parent = nullptr);

    // The colour while checked; buttonActive unless changed.
    void setActiveColorRole(ColorRole role);

    // The main text colour at 0.4 opacity.
    static QColor dimmedText();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateColorRole();

    ColorRole m_active;
};
