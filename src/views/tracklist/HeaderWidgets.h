#pragma once
// The small widgets of the album header: text in a palette colour, the
// format badge, the folder mark button and the cover square. Each reads its
// colours when it paints, so a theme change needs only a repaint.

#include "models/Track.h"
#include "views/common/SymbolButton.h"

#include <QAbstractButton>
#include <QLabel>

#include <functional>
#include <optional>

class CoverCache;

// One line of text in a colour read at paint time, cut with an ellipsis when
// narrower than its text. Its text stays readable by assistive technology.
class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    ElidingLabel(const QFont &font, std::function<QColor()> color, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor()> m_color;
};

// The format text on an accent-coloured block, 14 high, 4 of padding.
class FormatBadge : public QLabel
{
    Q_OBJECT

public:
    explicit FormatBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Text on the badge: white on the light theme, black on the dark ones.
    static QColor textColor();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "checkmark.circle.fill" in a 32 x 32 box: highlighted when the folder is
// marked (checked), mid grey when not. The owner sets the checked state from
// the folder's marks; a click does not flip it.
class MarkButton : public SymbolButton
{
    Q_OBJECT

public:
    explicit MarkButton(QWidget *parent = nullptr);
    void setMarked(bool marked);
    static QColor unmarkedColor();
};

// The 140 x 140 cover square: the first track's picture cropped to fill, or
// the placeholder; a veil with an ellipsis while the pointer is over it. A
// click (or a secondary click) asks for the album menu at that point; from
// the keyboard (a Tab stop) Space, Return and Down ask for it over the
// square's middle. Its focus ring lies around the square, on the header
// (any picture could hide one drawn over it): the owner draws it.
class AlbumCoverButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int side = 140;

    AlbumCoverButton(CoverCache *covers, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(side, side); }

    void setTrack(const std::optional<Track> &track);
    bool isHovering() const { return m_hovering; }
    // Takes the hover from where the pointer is now. A menu or dialog opened
    // from the square takes the pointer's enter and leave events while it
    // is open; when it closes the square may never hear that it was left.
    void updateHoverFromPointer();
    // The colour of the placeholder's note under the active theme.
    static QColor placeholderSymbolColor();

    // Where the focus ring goes, in the parent's coordinates.
    QRect focusRingRect() const;

Q_SIGNALS:
    void menuRequested(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    CoverCache *m_covers;
    std::optional<Track> m_track;
    bool m_hovering = false;
    QPoint m_pressPos{-1, -1};
};
