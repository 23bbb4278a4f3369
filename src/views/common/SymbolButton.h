#pragma once
// A borderless button showing one symbol in a colour role of the palette,
// read at paint time so a theme change shows at the next repaint. No bezel,
// background or pressed look; the whole frame takes clicks.
//
// A checkable SymbolButton does not flip itself when clicked: its owner sets
// the checked state from what it shows (shuffle on, history shown, ...), so
// assistive technology reads the state, not the click count.

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QPainter;

class SymbolButton : public QAbstractButton
{
    Q_OBJECT
public:
    // A colour role of OrvantisTheme, e.g. &OrvantisTheme::mainText.
    using ColorRole = QColor (*)();

    explicit SymbolButton(QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // Side of the square the symbol is fitted into, in logical pixels.
    qreal symbolSize() const { return m_symbolSize; }
    void setSymbolSize(qreal size);
    ColorRole colorRole() const { return m_colorRole; }
    void setColorRole(ColorRole role);
    // The colour while the pointer is over the button; none keeps colorRole.
    void setHoverColorRole(ColorRole role);
    // How opaque the symbol is drawn while the button is disabled (by default
    // as while enabled: a disabled button then only ignores clicks).
    qreal disabledOpacity() const { return m_disabledOpacity; }
    void setDisabledOpacity(qreal opacity);

    bool isHovering() const { return m_hovering; }
    // The colour the symbol is drawn in now.
    QColor currentColor() const;

    QSize sizeHint() const override;

    // The keyboard focus shown around a control of the window (FocusRing),
    // drawn while the widget has the focus.
    static void paintFocusRing(QPainter *painter, const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void nextCheckState() override;

private:
    QString m_symbol;
    qreal m_symbolSize = 13;
    ColorRole m_colorRole = nullptr;
    ColorRole m_hoverColorRole = nullptr;
    qreal m_disabledOpacity = 1.0;
    bool m_hovering = false;
};

// The player bar's icon control: the symbol at `size` in a frame
// max(size + 8, 28) wide and 32 high, drawn in highlightText under the pointer.
class PlayerIconButton : public SymbolButton
{
    Q_OBJECT
public:
    PlayerIconButton(const QString &symbol, qreal size, ColorRole color, QWidget *parent = nullptr);

    static QSize frameSize(qreal size);

protected:
    // For icon controls of another frame.
    PlayerIconButton(const QString &symbol, qreal size, ColorRole color, QSize frame, QWidget *parent);
};
