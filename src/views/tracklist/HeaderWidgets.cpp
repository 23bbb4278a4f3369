/*
 * Draws the album header's small widgets and turns presses on the cover square into menu requests.
 * The square asks CoverCache for its picture when its track changes, which starts a decoding if
 * one is needed, and again at each paint, which takes whatever is there; coverReady for the
 * track's id causes the repaint in between. Mouse clicks, keys and assistive presses all meet in
 * the clicked handler, where the recorded press position decides where the menu opens. A context
 * menu event brings its own point and skips that handler.
 */
#include "views/tracklist/HeaderWidgets.h"

#include "theme/OrvantisTheme.h"
#include "views/common/ControlKeys.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"
#include "views/tracklist/CoverCache.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

ElidingLabel::ElidingLabel(const QFont &font, std::function<QColor()> color, QWidget *parent)
    : QLabel(parent),
      m_color(std::move(color))
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The zero width lets a layout squeeze the label below the length of its text, which is what makes
// the ellipsis possible. The height stays QLabel's own.
QSize ElidingLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color());
    const QRect area = contentsRect();
    // The cut is worked out from the current width at each paint, so text() keeps the full string
    // and a resize has nothing to update.
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

namespace {
constexpr int badgeHeight = 14;
constexpr int badgePadding = 4;
} // namespace

FormatBadge::FormatBadge(QWidget *parent) : QLabel(parent)
{
    setFont(OrvantisTheme::font(9, OrvantisTheme::Weight::regular));
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FormatBadge::sizeHint() const
{
    // Padding counts on both sides: a text 30 wide gives a badge of 30 + 2 * 4 = 38 by 14. The
    // fixed size policy makes a layout use exactly this.
    return QSize(fontMetrics().horizontalAdvance(text()) + 2 * badgePadding, badgeHeight);
}

QColor FormatBadge::textColor()
{
    return OrvantisTheme::isDark(OrvantisTheme::activeTheme()) ? QColor(Qt::black) : QColor(Qt::white);
}

void FormatBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), OrvantisTheme::accent());
    painter.setFont(font());
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

MarkButton::MarkButton(QWidget *parent) : SymbolButton(parent)
{
    setSymbol(QStringLiteral("checkmark.circle.fill"));
    setSymbolSize(16);
    setCheckable(true);
    setFixedSize(32, 32);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Mark Folder"));
    setToolTip(QStringLiteral("Mark Folder"));
    setMarked(false);
}

void MarkButton::setMarked(bool marked)
{
    setChecked(marked);
    // The role is passed as a function and not as a colour value, so the colour can be asked for
    // again after a theme change.
    setColorRole(marked ? &OrvantisTheme::highlightText : &MarkButton::unmarkedColor);
}

QColor MarkButton::unmarkedColor()
{
    // Mid grey: 3:1 or more from the marked white or black and from the
    // header behind it, in every theme (a darker grey was hardly told from
    // black under System Light, and from the backdrop under the dark themes).
    return QColor::fromRgbF(0.47f, 0.47f, 0.47f);
}

AlbumCoverButton::AlbumCoverButton(CoverCache *covers, QWidget *parent) : QAbstractButton(parent), m_covers(covers)
{
    setFixedSize(side, side);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Album Menu"));
    // The signal names a track and not a size, so it may also report a size this square did not
    // ask for; the repaint then simply looks up its own.
    connect(covers, &CoverCache::coverReady, this, [this](const QString &id) {
        if (m_track && m_track->id() == id)
            update();
    });
    // Keyboard and assistive presses open the menu over the square's middle.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Only a mouse press sets m_pressPos. Its resting value (-1, -1) lies outside the rect, so
        // a key press gets the centre, and the reset keeps a finished mouse click from deciding
        // where the next key press opens the menu.
        const QPoint at = rect().contains(m_pressPos) ? m_pressPos : rect().center();
        m_pressPos = QPoint(-1, -1);
        Q_EMIT menuRequested(mapToGlobal(at));
    });
}

void AlbumCoverButton::setTrack(const std::optional<Track> &track)
{
    const auto artwork = [](const std::optional<Track> &t) { return t ? t->artworkData : std::nullopt; };
    // Only the id and the picture are compared, since nothing else of the track is used here; a
    // new title alone leaves the old copy in place. When both are absent, the test of track stops
    // the ids from being read.
    const bool same = track.has_value() == m_track.has_value() && (!track || track->id() == m_track->id()) &&
                      artwork(track) == artwork(m_track);
    if (same)
        return;
    m_track = track;
    // The size has to be the one paintEvent asks for, because covers are looked up by picture and
    // pixel size: at a ratio of 1.5 both ask for 210 x 210.
    if (m_track) {
        // Ask for the picture now, so it is usually there by the next paint.
        m_covers->filled(*m_track, size() * devicePixelRatioF());
    }
    update();
}

QColor AlbumCoverButton::placeholderSymbolColor()
{
    // The same grey in every theme: the square is black in all of them (a
    // black note under System Light could not be seen).
    return QColor::fromRgbF(0.573f, 0.573f, 0.573f);
}

void AlbumCoverButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect square = rect();
    const qreal ratio = devicePixelRatioF();
    // This never waits for a decoding. If the pixel ratio has changed since setTrack, the lookup
    // itself asks for the new size and coverReady brings the next paint.
    const CoverCache::Lookup cover = m_track ? m_covers->filled(*m_track, square.size() * ratio) : CoverCache::Lookup{};
    switch (cover.status) {
    case CoverCache::Status::ready: {
        QImage image = cover.image;
        image.setDevicePixelRatio(ratio);
        painter.drawImage(square, image);
        break;
    }
    case CoverCache::Status::decoding:
        // Only a moment: the picture follows.
        painter.fillRect(square, Qt::black);
        break;
    case CoverCache::Status::none:
    case CoverCache::Status::undecodable:
        painter.fillRect(square, Qt::black);
        // The offsets centre the symbols in a side of 140: 53 + 34 / 2 = 70 here and 61 + 18 / 2 =
        // 70 for the ellipsis below. They do not follow a change of side.
        SymbolIcon::paint(&painter, QRectF(QPointF(53, 53), QSizeF(34, 34)), QStringLiteral("music.note"),
                          placeholderSymbolColor());
        break;
    }
    // Drawn last, so the veil covers the picture and the placeholder alike.
    if (m_hovering) {
        painter.fillRect(square, QColor(0, 0, 0, qRound(0.3 * 255)));
        SymbolIcon::paint(&painter, QRectF(QPointF(61, 61), QSizeF(18, 18)), QStringLiteral("ellipsis"), Qt::white);
    }
}

QRect AlbumCoverButton::focusRingRect() const
{
    // One pixel clear between the square and the ring.
    const int margin = FocusRing::width + 1;
    // geometry() is already in the parent's coordinates. With a ring 3 wide the margin would be 4
    // and the result 148 x 148.
    return geometry().adjusted(-margin, -margin, margin, margin);
}

void AlbumCoverButton::keyPressEvent(QKeyEvent *event)
{
    // A menu button opens from Down and Return as from Space (the base
    // class's).
    if (ControlKeys::presses(event) || (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier)) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AlbumCoverButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The ring lies outside this widget, so its own update() would not reach it; the parent has to
    // repaint that area, both here and when the focus leaves.
    if (parentWidget())
        parentWidget()->update(focusRingRect());
}

void AlbumCoverButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    if (parentWidget())
        parentWidget()->update(focusRingRect());
}

void AlbumCoverButton::updateHoverFromPointer()
{
    // A hidden square counts as left, even with the pointer over its place.
    const bool over = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (over == m_hovering)
        return;
    m_hovering = over;
    update();
}

void AlbumCoverButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AlbumCoverButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AlbumCoverButton::mousePressEvent(QMouseEvent *event)
{
    // Stored before the release that emits clicked, whose handler reads it.
    m_pressPos = event->position().toPoint();
    QAbstractButton::mousePressEvent(event);
}

void AlbumCoverButton::contextMenuEvent(QContextMenuEvent *event)
{
    Q_EMIT menuRequested(event->globalPos());
}
