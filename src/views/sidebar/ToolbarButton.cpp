/*
 * Chooses the colour role of a symbol button from its enabled and checked state, and chooses again
 * when it is toggled, enabled or disabled, or given another active role.
 */
#include "views/sidebar/ToolbarButton.h"

#include "theme/OrvantisTheme.h"
#include "views/sidebar/SymbolMetrics.h"

#include <QEvent>

ToolbarButton::ToolbarButton(const QString &symbol, qreal points, int frame, QWidget *parent)
    : SymbolButton(parent),
      m_active(&OrvantisTheme::buttonActive)
{
    setSymbol(symbol);
    setSymbolSize(SymbolMetrics::side(points));
    setFixedSize(frame, frame);
    // A Tab stop; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::toggled, this, &ToolbarButton::updateColorRole);
    updateColorRole();
}

void ToolbarButton::setActiveColorRole(ColorRole role)
{
    m_active = role;
    updateColorRole();
}

QColor ToolbarButton::dimmedText()
{
    QColor color = OrvantisTheme::mainText();
    color.setAlphaF(color.alphaF() * 0.4f);
    return color;
}

void ToolbarButton::changeEvent(QEvent *event)
{
    // Enabling has no signal to connect to; the event also comes when a parent widget is enabled
    // or disabled.
    if (event->type() == QEvent::EnabledChange)
        updateColorRole();
    SymbolButton::changeEvent(event);
}

void ToolbarButton::updateColorRole()
{
    // Disabled wins over checked.
    setColorRole(!isEnabled() ? &ToolbarButton::dimmedText : isChecked() ? m_active : &OrvantisTheme::accent);
}
