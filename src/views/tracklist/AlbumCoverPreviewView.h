#pragma once
// An album cover shown large in a window-modal sheet of its own, as large as
// the shown picture: fitted into 88 % x 84 % of the screen's available area
// and never enlarged. A picture smaller than the sheet's least side sits in
// the middle of black, so the close button in the top right corner never
// covers it. Closed by that button or Escape.

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QSizeF>

#include <optional>

class AlbumCoverPreviewView : public QDialog
{
    Q_OBJECT

public:
    explicit AlbumCoverPreviewView(const QImage &image, QWidget *parent = nullptr);

    // The size the picture and the sheet are shown at. `visibleFrame` is the
    // screen's available area; none stands for a 1200 x 800 one. A picture
    // with no width or height counts as 600 x 600.
    static QSizeF displaySize(const QSizeF &imageSize, const std::optional<QSizeF> &visibleFrame);
    // The same, for this picture on the current screen.
    QSizeF displaySize() const;
    // The sheet around a picture shown at `displaySize`: at least
    // minimumSide in each direction.
    static constexpr qreal minimumSide = 200;
    static QSizeF sheetSize(const QSizeF &displaySize);
    // Where the picture is drawn in the sheet.
    QRectF pictureRect() const;

    const QImage &image() const { return m_image; }
    QAbstractButton *closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitToScreen();

    QImage m_image;
    QAbstractButton *m_close;
};
