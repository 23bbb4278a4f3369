#pragma once
// The history panel: "History" over the tracks played before, most recent
// first, or "No playback history" while there are none. Clicking a row plays
// its track again (the state decides in which queue). It lies 320 pixels wide
// over the right edge of the split, with a 1-pixel border line on its left.
// The list takes the keyboard: the arrows move along the rows, Return plays
// the current one.

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class AppState;
class CoverCache;
class PlaybackHistoryModel;
class QLabel;
class QListView;

// One history row: the cover (or a note on a square) 50 x 50, the artist
// over the title, the duration at the trailing edge; the row under the
// pointer gets the hover background.
class QueueTrackRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int horizontalPadding = 20;
    static constexpr int verticalPadding = 7;
    static constexpr int spacing = 20;
    static constexpr int rowHeight = 50 + 2 * verticalPadding;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the row's parts go inside its rectangle.
    static QRect artworkRect(const QRect &row);
};

class PlaybackHistoryPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int headerHeight = 58;
    static constexpr int emptyTextTopPadding = 28;

    // `covers` decodes the rows' covers; it outlives the panel, which exists
    // only while shown, so a cover is decoded once, not at every opening.
    PlaybackHistoryPanel(AppState *state, CoverCache *covers, QWidget *parent = nullptr);

    PlaybackHistoryModel *model() const { return m_model; }
    QListView *list() const { return m_list; }
    QLabel *header() const { return m_header; }
    QLabel *emptyText() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Plays the row's track again, as a click on it does.
    void playRow(const QModelIndex &index);
    void applyTheme();
    void showEmptyText();

    QPointer<AppState> m_state;
    PlaybackHistoryModel *m_model;
    QLabel *m_header;
    QLabel *m_empty;
    QListView *m_list;
};
