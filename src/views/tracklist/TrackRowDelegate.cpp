/*
 * Lays a row out from both edges inwards: the number from the left, the duration and, under the
 * pointer, the format from the right, and the names in what is left between them. Painting and hit
 * testing share favoriteRect(), so the heart is drawn in the middle of the box that takes its
 * clicks. Each value shown is read through the model's roles at paint time.
 */
#include "views/tracklist/TrackRowDelegate.h"

#include "theme/OrvantisTheme.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"
#include "views/tracklist/TrackListModel.h"
#include "views/tracklist/TrackRowsView.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int leadingPadding = 40;
constexpr int trailingPadding = 20;
constexpr int spacing = 16;
constexpr int numberWidth = 25;
constexpr int namesSpacing = 10;
constexpr int durationMinimumWidth = 36;
// The heart's box covers 10 to 38 from the row's left edge and so ends before the number, which
// starts at leadingPadding (40).
constexpr int favoriteLeading = 10;
constexpr QSize favoriteBox(28, 25);
constexpr qreal heartSize = 9;
} // namespace

TrackRowDelegate::TrackRowDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

QRect TrackRowDelegate::favoriteRect(const QRect &rowRect)
{
    return QRect(
        QPoint(rowRect.left() + favoriteLeading, rowRect.top() + (rowRect.height() - favoriteBox.height()) / 2),
        favoriteBox);
}

TrackRowDelegate::Zone TrackRowDelegate::hitTest(const QRect &rowRect, const QPoint &pos)
{
    if (!rowRect.contains(pos))
        return Zone::none;
    // Everything in the row outside the heart's box counts as the row, the paddings and the gaps
    // between texts included.
    return favoriteRect(rowRect).contains(pos) ? Zone::favorite : Zone::row;
}

QSize TrackRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Rows take the view's width; only the height is theirs.
    return QSize(1, rowHeight);
}

void TrackRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovering = option.state.testFlag(QStyle::State_MouseOver);
    const bool playing = index.data(TrackListModel::IsPlayingRole).toBool();
    const bool favorite = index.data(TrackListModel::IsFavoriteRole).toBool();
    const QString artist = index.data(TrackListModel::ArtistRole).toString();

    painter->save();
    if (selected)
        painter->fillRect(r, OrvantisTheme::selectionBackground());
    else if (hovering)
        painter->fillRect(r, OrvantisTheme::itemHoverBackground());
    // The row the keys act on, selected or not, while the list shows its focus.
    const auto *rowsView = qobject_cast<const TrackRowsView *>(option.widget);
    // The cast gives null when the option carries some other widget or none, and then no ring is
    // drawn.
    if (rowsView && rowsView->isRinged(index))
        FocusRing::paint(painter, r, 0);

    painter->setPen(playing || selected ? OrvantisTheme::activeText() : OrvantisTheme::mainText());
    const QFont light = OrvantisTheme::font(12, OrvantisTheme::Weight::light);
    const QFontMetrics lightMetrics(light);
    painter->setFont(light);

    int left = r.left() + leadingPadding;
    // QRect::right() is the last pixel inside, so 1 is added to get the edge behind it; box()
    // works with such edges and widths.
    int right = r.right() + 1 - trailingPadding;
    const auto box = [&](int x, int width) { return QRect(x, r.top(), width, r.height()); };

    // The number is never cut: a wider one runs into the space after its box,
    // and only one wider still pushes the names along.
    const QString number = QString::number(index.data(TrackListModel::NumberRole).toLongLong());
    const int numberAdvance = lightMetrics.horizontalAdvance(number);
    painter->drawText(box(left, std::max(numberWidth, numberAdvance)), Qt::AlignLeft | Qt::AlignVCenter, number);
    // The names normally start 41 after the number's left edge. A number 30 wide needs 40 and
    // moves nothing; one 40 wide needs 50 and pushes the names by 9.
    left += std::max(numberWidth + spacing, numberAdvance + namesSpacing);

    const QString duration = index.data(TrackListModel::DurationTextRole).toString();
    // Durations up to 36 wide share one box width, so the names end at the same place from row to
    // row; a wider text widens its box instead of being cut.
    const int durationWidth = std::max(durationMinimumWidth, lightMetrics.horizontalAdvance(duration));
    painter->drawText(box(right - durationWidth, durationWidth), Qt::AlignRight | Qt::AlignVCenter, duration);
    right -= durationWidth + spacing;

    // The format takes its room from the names, so a long title may be elided further while the
    // pointer is over the row.
    if (hovering) {
        const QFont small = OrvantisTheme::font(9.6, OrvantisTheme::Weight::light);
        const QString format = index.data(TrackListModel::FormatDescriptionRole).toString();
        const int width = QFontMetrics(small).horizontalAdvance(format);
        painter->setFont(small);
        painter->drawText(box(right - width, width), Qt::AlignLeft | Qt::AlignVCenter, format);
        right -= width + spacing;
    }

    // The artist keeps its whole width; the title gives way.
    const QRect names = box(left, std::max(0, right - left));
    painter->save();
    // Intersecting keeps the clip the painter came with. The clip is needed because the artist is
    // drawn at full width and could otherwise run over the format or the duration.
    painter->setClipRect(names, Qt::IntersectClip);
    const QString title = index.data(Qt::DisplayRole).toString();
    if (!artist.isEmpty()) {
        painter->setFont(light);
        const int artistWidth = lightMetrics.horizontalAdvance(artist);
        painter->drawText(box(left, artistWidth), Qt::AlignLeft | Qt::AlignVCenter, artist);
        const QFont medium = OrvantisTheme::font(12, OrvantisTheme::Weight::medium);
        const int titleLeft = left + artistWidth + namesSpacing;
        // Falls to 0 when the artist fills the space, since a negative width would make no sense
        // to the box or the eliding.
        const int titleWidth = std::max(0, names.right() + 1 - titleLeft);
        painter->setFont(medium);
        painter->drawText(box(titleLeft, titleWidth), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(medium).elidedText(title, Qt::ElideRight, titleWidth));
    } else {
        painter->setFont(light);
        painter->drawText(names, Qt::AlignLeft | Qt::AlignVCenter,
                          lightMetrics.elidedText(title, Qt::ElideRight, names.width()));
    }
    painter->restore();

    // A favourite keeps its filled heart at all times; the outline appears only under the pointer,
    // to offer the click.
    if (favorite || hovering) {
        const QString symbol = favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart");
        const QColor color = favorite ? OrvantisTheme::accent() : OrvantisTheme::mainText();
        const QRectF heart = favoriteRect(r);
        SymbolIcon::paint(painter,
                          QRectF(heart.center() - QPointF(heartSize / 2, heartSize / 2), QSizeF(heartSize, heartSize)),
                          symbol, color);
    }
    painter->restore();
}
