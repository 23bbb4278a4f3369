/*
 * Stacks a header, a text for the empty history and a list over the history model; the text and
 * the list take turns, decided again whenever the model gains, loses or resets rows. A delegate
 * paints each row from the model's roles, working inwards from both edges: the cover at the left,
 * the duration at the right, then artist and title in the width between. A click and the Return
 * key end in the same method, which hands the row's track to the state.
 */
#include "views/mainwindow/PlaybackHistoryPanel.h"

#include "app/AppState.h"
#include "theme/OrvantisTheme.h"
#include "views/common/AccessibleRows.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolIcon.h"
#include "views/mainwindow/PlaybackHistoryModel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// In a row 64 high the square starts 7 below the top, (64 - 50) / 2, and 20 in from the left.
QRect QueueTrackRowDelegate::artworkRect(const QRect &row)
{
    const int side = PlaybackHistoryModel::artworkSize;
    return {row.left() + horizontalPadding, row.top() + (row.height() - side) / 2, side, side};
}

QSize QueueTrackRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight};
}

void QueueTrackRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, OrvantisTheme::itemHoverBackground());

    const QRect art = artworkRect(row);
    // A null image alone does not tell a cover still being decoded from one that will not come, so
    // the pending role is asked next: the note is painted only when nothing is on its way.
    const QImage artwork = index.data(PlaybackHistoryModel::ArtworkRole).value<QImage>();
    if (!artwork.isNull()) {
        // The image is kept at 100 pixels a side and drawn into a square of 50, so it is scaled
        // down smoothly on an ordinary screen.
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(art, artwork);
    } else if (index.data(PlaybackHistoryModel::ArtworkPendingRole).toBool()) {
        // Only a moment: the picture follows.
        painter->fillRect(art, OrvantisTheme::selectionBackground());
    } else {
        painter->fillRect(art, OrvantisTheme::selectionBackground());
        const int symbol = 15;
        SymbolIcon::paint(
            painter,
            QRectF(art.center().x() - symbol / 2.0 + 0.5, art.center().y() - symbol / 2.0 + 0.5, symbol, symbol),
            QStringLiteral("music.note"), OrvantisTheme::mainText());
    }

    const QFont light = OrvantisTheme::font(12, OrvantisTheme::Weight::light);
    const QFont regular = OrvantisTheme::font(12, OrvantisTheme::Weight::regular);
    const QString duration = index.data(PlaybackHistoryModel::DurationTextRole).toString();
    const QFontMetrics lightMetrics(light);
    const int durationWidth = lightMetrics.horizontalAdvance(duration);
    // QRect::right() is the last column inside the row, hence the + 1. For a row 320 wide starting
    // at 0 this gives 319 + 1 - 20 = 300; a duration 30 wide then starts at 270, the texts start
    // at 90, and 270 - 20 - 90 = 160 is left for them.
    const int right = row.right() + 1 - horizontalPadding;
    const QRect durationRect(right - durationWidth, row.top(), durationWidth, row.height());
    painter->setFont(light);
    painter->setPen(OrvantisTheme::mainText());
    painter->drawText(durationRect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, duration);

    // Artist over title, one line each, in what is left between the two.
    const int textLeft = art.right() + 1 + spacing;
    // A long duration in a narrow row could make this negative; at 0 the texts simply get no room.
    const int textWidth = std::max(0, durationRect.left() - spacing - textLeft);
    const QFontMetrics regularMetrics(regular);
    const int lineGap = 2;
    const int blockHeight = lightMetrics.height() + lineGap + regularMetrics.height();
    const int top = row.top() + (row.height() - blockHeight) / 2;
    const QString artist =
        lightMetrics.elidedText(index.data(PlaybackHistoryModel::ArtistRole).toString(), Qt::ElideRight, textWidth);
    const QString title =
        regularMetrics.elidedText(index.data(PlaybackHistoryModel::TitleRole).toString(), Qt::ElideRight, textWidth);
    // The light font set for the duration still holds for the artist, and the title below keeps
    // this pen, so moving any of these drawing steps changes how the others look.
    painter->setPen(OrvantisTheme::highlightText());
    painter->drawText(QRect(textLeft, top, textWidth, lightMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                      artist);
    painter->setFont(regular);
    painter->drawText(QRect(textLeft, top + lightMetrics.height() + lineGap, textWidth, regularMetrics.height()),
                      Qt::AlignLeft | Qt::TextSingleLine, title);
    // The row the keyboard is on, while the list has it.
    if (option.state & QStyle::State_HasFocus)
        FocusRing::paint(painter, QRectF(row));
    painter->restore();
}

PlaybackHistoryPanel::PlaybackHistoryPanel(AppState *state, CoverCache *covers, QWidget *parent)
    : QWidget(parent),
      m_state(state),
      m_model(new PlaybackHistoryModel(state, covers, this))
{
    setObjectName(QStringLiteral("historyPanel"));
    setAccessibleName(QStringLiteral("History"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QLabel(QStringLiteral("History"));
    m_header->setTextFormat(Qt::PlainText);
    m_header->setFont(OrvantisTheme::font(14, OrvantisTheme::Weight::light));
    m_header->setFixedHeight(headerHeight);
    m_header->setContentsMargins(20, 0, 20, 0);
    m_header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_header);

    m_empty = new QLabel(QStringLiteral("No playback history"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(OrvantisTheme::font(12, OrvantisTheme::Weight::light));
    m_empty->setContentsMargins(0, emptyTextTopPadding, 0, 0);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_empty);

    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setAccessibleName(QStringLiteral("History"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new QueueTrackRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // The hover background needs pointer moves without a pressed button, which a widget does not
    // get by default.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    // The current row still moves without a selection; the delegate shows it by the focus ring.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab reaches it; the arrows move along the rows and Return plays one.
    m_list->setFocusPolicy(Qt::StrongFocus);
    // The filter sees Return before the list handles it.
    m_list->installEventFilter(this);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list may measure one row and use its size for the rest, which holds because sizeHint
    // gives the same height for each index. Rows of differing heights would need this off.
    m_list->setUniformItemSizes(true);
    // The list paints no background of its own, so the colour filled in paintEvent shows through
    // behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    column->addWidget(m_list, 1);
    // The empty text sits at the top, the list takes the room below it.
    column->addStretch(0);

    connect(m_list, &QListView::clicked, this, &PlaybackHistoryPanel::playRow);
    // These three signals cover the changes of the row count; rows changed in place cannot make
    // the list empty or fill it.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &PlaybackHistoryPanel::showEmptyText);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &PlaybackHistoryPanel::showEmptyText);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PlaybackHistoryPanel::showEmptyText);
    connect(state, &AppState::selectedThemeChanged, this, &PlaybackHistoryPanel::applyTheme);
    applyTheme();
    showEmptyText();
}

// Focus events are only observed and go on to the list, while Return and Enter stop here, even
// when no row is current and nothing plays.
bool PlaybackHistoryPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::FocusIn) {
        // From the keyboard the first row becomes the current one if none
        // is, and a screen reader hears it, as in the other lists.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason && !m_list->currentIndex().isValid() &&
            m_model->rowCount() > 0)
            m_list->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
        AccessibleRows::announceCurrent(m_list);
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            playRow(m_list->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The model returns the track by value, so the rows may shift while the state starts playing it.
void PlaybackHistoryPanel::playRow(const QModelIndex &index)
{
    if (m_state && index.isValid())
        m_state->play(m_model->track(index.row()));
}

void PlaybackHistoryPanel::showEmptyText()
{
    const bool empty = m_model->rowCount() == 0;
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    QBoxLayout *column = static_cast<QBoxLayout *>(layout());
    // The last layout item is the stretch added in the constructor. While the list is hidden it
    // takes the spare height and keeps the text right under the header; otherwise it gets 0 and
    // the list has all the room.
    column->setStretch(column->count() - 1, empty ? 1 : 0);
}

// The labels hold their colours in their palettes and must be given new ones, while the rows and
// the background read the theme as they paint and only need a repaint.
void PlaybackHistoryPanel::applyTheme()
{
    setTextColor(m_header, OrvantisTheme::highlightText());
    setTextColor(m_empty, OrvantisTheme::mainText());
    m_list->viewport()->update();
    update();
}

void PlaybackHistoryPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // No blurred material behind windows here: the sidebar's colour stands in.
    painter.fillRect(rect(), OrvantisTheme::sidebarBackground());
    painter.fillRect(QRect(0, 0, 1, height()), OrvantisTheme::selectionBackground());
}
