#pragma once
// Paints one track row and says which part of it a point falls on. Holds no
// state: selection and hover come from the style option, the rest from the
// model's roles (TrackListModel).

#include <QStyledItemDelegate>

class TrackRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 25;

    // The parts of a row a click can land on.
    enum class Zone {
        none,
        favorite, // the heart in the leading gutter
        row,
    };

    explicit TrackRowDelegate(QObject *parent = nullptr);

    // Where `pos` (in the coordinates of `rowRect`) falls.
    static Zone hitTest(const QRect &rowRect, const QPoint &pos);
    // The heart's clickable box within the row.
    static QRect favoriteRect(const QRect &rowRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
