#pragma once
// The cover mode's drawn parts: the cover area (a button that leaves cover
// mode) and the one-line texts of the information column.

#include "models/TrackPicture.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>

#include <optional>

// The current track's cover, scaled to fit a square of `artworkSide` centred
// in the whole button; without a picture (or with bytes that are not one) a
// faint note on black stands in. The whole rectangle takes the click.
//
// Decoding and scaling run off the main thread, once per picture and size;
// a paint only draws the finished image. One job runs at a time: what was
// asked meanwhile (a new track, a new size) is done next, and a result that
// no longer fits is dropped. Until the new size arrives, the picture made
// for the previous size stands in, stretched. With the keyboard on it, a ring
// around the square shows it.
class CoverArtwork : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CoverArtwork(QWidget *parent = nullptr);
    ~CoverArtwork() override;

    // The picture (read and decoded on a worker); the same picture again (the
    // next track of the same album) changes nothing.
    void setArtworkData(const TrackPicture &picture);
    // Side of the square the picture is fitted into, in logical pixels.
    void setArtworkSide(qreal side);
    qreal artworkSide() const { return m_side; }

    // What is drawn now.
    enum class Content {
        placeholder, // no picture, or bytes that do not decode
        pending,     // the picture is being decoded or scaled
        picture,
    };
    Content content() const;
    // The picture as drawn (device pixels), null until one is ready.
    const QImage &scaledPicture() const { return m_scaled; }
    // Decoding and scaling jobs started so far.
    int scaleJobs() const { return m_jobs; }
    // Where the square the picture is fitted into lies, and the focus ring
    // around it (a few pixels out, inside the button).
    QRectF artworkSquare() const;
    QRectF focusRingRect() const;
    static constexpr qreal focusRingGap = 6;

Q_SIGNALS:
    // A scaled picture (or the finding that the bytes are none) arrived.
    void contentReady();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Job
    {
        quint64 generation = 0;
        TrackPicture picture;
        QSize pixels;
        qreal devicePixelRatio = 1;
    };
    struct Result
    {
        quint64 generation = 0;
        QSize pixels;
        bool decodable = false;
        QImage scaled;
    };
    static Result run(const Job &job);

    // The square the picture is scaled to, in device pixels.
    QSize targetPixels() const;
    // Starts a job when the picture is wanted at a size not made yet and
    // none is running.
    void requestPicture();
    void finished();

    TrackPicture m_picture;
    quint64 m_generation = 0;
    bool m_undecodable = false;
    QImage m_scaled; // of the current picture, perhaps for an earlier size
    QSize m_scaledPixels;
    qreal m_side = 0;
    int m_jobs = 0;
    bool m_jobRunning = false;
    QFutureWatcher<Result> m_watcher;
};

// One line of text, centred, cut with an ellipsis where it is too long; its
// colour role is read at paint time. It asks for no width of its own, so a
// long title never widens the column.
class CoverTextLine : public QLabel
{
    Q_OBJECT
public:
    using ColorRole = QColor (*)();
    CoverTextLine(const QFont &font, ColorRole color, QWidget *parent = nullptr);

    // The text as painted in the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ColorRole m_color;
};
