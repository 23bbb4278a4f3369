#pragma once
// The player bar's own small widgets: the time texts, the artwork button and
// the title block. Each paints in palette colours read at paint time.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>

#include <optional>

// A time text ("1:05") in a fixed frame. Setting the same text again does
// nothing, so the ten updates a second repaint only when a second turns.
class TimeLabel : public QLabel
{
    Q_OBJECT
public:
    TimeLabel(Qt::Alignment alignment, QWidget *parent = nullptr);

    // How wide the label must be to show whole every time text of the shape
    // of `text` (as many digits, the same marks).
    int wholeWidth(const QString &text) const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The cover of the playing track, cropped to fill the square, or a black
// square with a note symbol when there is no picture.
class ArtworkButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ArtworkButton(QWidget *parent = nullptr);

    // A picture already at about the size shown; none shows the placeholder.
    void setArtwork(const std::optional<QImage> &image);
    bool hasArtwork() const { return !m_image.isNull(); }
    const QImage &artwork() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};

// The playing track's title over its artist, one line each, cut at the end.
// The whole rectangle takes the click.
class TitleBlock : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TitleBlock(QWidget *parent = nullptr);

    void setLines(const QString &title, const QString &artist);
    const QString &title() const { return m_title; }
    const QString &artist() const { return m_artist; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_artist;
};
