#pragma once
// The stock widgets' style: Fusion, with the outlines of check boxes,
// buttons, menus and text fields drawn in the theme's control outline, so
// every control stands out from what is behind it (3:1 at least) in every
// theme. Fusion derives its outlines from the window colour, which leaves
// them nearly invisible on the dark themes' near-black backgrounds. A push
// button with the keyboard, and a text field with the keyboard however it
// got there, wear the window's focus ring (FocusRing), not Fusion's faint
// highlighted outline.

#include <QProxyStyle>

class OrvantisStyle : public QProxyStyle
{
    Q_OBJECT
public:
    OrvantisStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    void drawCheckBoxIndicator(const QStyleOption *option, QPainter *painter) const;
};
