#pragma once
// The pieces both tag editors are built from: themed texts, the boxed text
// field under its label, the read-only detail row, the chrome-less buttons
// (the filled Save button, the plain Close/Cancel button, the cover search
// button) and the small busy indicator they show.
//
// Buttons and boxes paint with theme roles read at paint time. Labels and
// fields take theirs when refreshTheme() runs (the editors call it when they
// are built and when the theme changes). A field or button with the keyboard
// shows the window's focus ring; a focused button presses on Return as on
// Space, whatever the sheet's default button.

#include "models/TrackPicture.h"
#include "theme/OrvantisTheme.h"

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QWidget>

#include <QPointer>

#include <functional>
#include <optional>

class AppState;
class QProgressBar;
class QTimer;

namespace EditorParts {

using ColorRole = std::function<QColor()>;

// The orange of the error line.
QColor warningColor();

// Refreshes every themed label and field below root.
void refreshTheme(QWidget *root);

// Gives an editor sheet the inspector background and its parts their theme
// colours now and whenever the state's theme changes.
void followTheme(QWidget *sheet, AppState *state);

// A plain-text label in a theme colour. Its accessible name is its text.
class ThemedText : public QLabel
{
    Q_OBJECT
public:
    ThemedText(const QString &text, const QFont &font, ColorRole color, QWidget *parent = nullptr);
    void refreshTheme();

private:
    ColorRole m_color;
};

// The single-line field of the editors: 32 high, 8 inside on both sides,
// filled with selectionBackground and outlined in accent; with the keyboard
// it wears the focus ring over its outline.
class EditorField : public QLineEdit
{
    Q_OBJECT
public:
    explicit EditorField(const QString &accessibleName, QWidget *parent = nullptr);
    void refreshTheme();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Gives a sheet's keyboard to its first field, unless one of its fields
// has it already; a disabled field is left for the next call.
void focusFirstField(EditorField *first);

// A sheet's one error line, in orange, hidden while there is no message.
// A message that appears is announced to assistive technology as an alert
// and takes the keyboard, unless the user is typing in a field; while shown
// the line is a Tab stop, named by its text, that can be selected and copied.
class ErrorLine : public ThemedText
{
    Q_OBJECT
public:
    ErrorLine(const QFont &font, QWidget *parent = nullptr);
    void setMessage(const std::optional<QString> &message);
    // Runs update, which may disable the control that has the keyboard (a
    // button starting its work, Browse while its file is read): the control
    // Qt moves the keyboard to then is not one the user chose. The next
    // message takes the keyboard from it; else the keyboard goes back to the
    // button once it is enabled again, unless the user has moved it since.
    void updateNotingKeyboard(const std::function<void()> &update);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void forgetMove();

    QPointer<QWidget> m_left;
    QPointer<QWidget> m_movedTo;
};

// A label above a field.
class LabeledField : public QWidget
{
    Q_OBJECT
public:
    LabeledField(const QString &title, const QFont &titleFont, int spacing, QWidget *parent = nullptr);
    EditorField *field() const { return m_field; }
    ThemedText *label() const { return m_label; }

private:
    ThemedText *m_label;
    EditorField *m_field;
};

// A title above a read-only value that can be selected and copied.
class DetailRow : public QWidget
{
    Q_OBJECT
public:
    DetailRow(const QString &title, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const;

private:
    ThemedText *m_value;
};

// The turning marks of a small indeterminate progress indicator, for a
// widget that paints them; the timer runs only while busy.
class BusyMarks : public QObject
{
    Q_OBJECT
public:
    explicit BusyMarks(QWidget *owner);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void paint(QPainter *painter, const QRectF &square, const QColor &color) const;

private:
    QWidget *m_owner;
    QTimer *m_timer;
    int m_phase = 0;
    bool m_busy = false;
};

// A button of the editors: Return or Enter presses it, as Space does (a
// sheet's default button never takes Return from a focused button).
class SheetButton : public QPushButton
{
    Q_OBJECT
public:
    explicit SheetButton(const QString &text, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// A chrome-less button of the editors that can show it is busy: its text
// changes to the busy text and it paints the turning marks. It keeps its
// size hint as its minimum.
class BusyButton : public SheetButton
{
    Q_OBJECT
public:
    // busyText: the text while busy; empty keeps the text.
    BusyButton(const QString &text, const QString &busyText, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_marks->isBusy(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    const BusyMarks *marks() const { return m_marks; }

private:
    QString m_idleText, m_busyText;
    BusyMarks *m_marks;
};

// The Save button: its text white on an accent box at least 76 wide, 12
// inside left and right and 9 above and below; while busy a small
// indicator before "Saving…".
class FilledButton : public BusyButton
{
    Q_OBJECT
public:
    using BusyButton::BusyButton;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "Close" and "Cancel": the text in accent, 14 on either side, no chrome.
class PlainButton : public SheetButton
{
    Q_OBJECT
public:
    explicit PlainButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// "Find Cover on Discogs": the symbol (or, while busy, the indicator) in
// accent and the text in highlightText on selectionBackground.
class CoverSearchButton : public BusyButton
{
    Q_OBJECT
public:
    CoverSearchButton(int verticalPadding, const QString &busyText, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_verticalPadding;
};

// The thin bar under a sheet's fields that counts the files a save wrote.
QProgressBar *makeSaveProgress(QWidget *parent);

// The editors' close symbol: "xmark" at 18 in buttonColor, in a 32 x 32
// square that takes clicks as a whole.
QAbstractButton *makeCloseSymbol(QWidget *parent);

// A square cover box: the first of its pictures that decodes, fitted with
// its aspect ratio kept and centred; else selectionBackground with a symbol
// in mainText. Pictures are decoded when they are set, not at each paint;
// from the first one left in its file on, they are read and decoded on a
// worker, and shown when they arrive.
class CoverPreview : public QWidget
{
    Q_OBJECT
public:
    CoverPreview(int side, const QString &symbol, qreal symbolSize, QWidget *parent = nullptr);
    void setPictures(const QList<TrackPicture> &pictures);
    // Whether a picture is shown (not the placeholder).
    bool showsPicture() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_symbolSize;
    void present(const TrackPicture &picture, const QImage &image);

    QImage m_image;
    TrackPicture m_decoded;
    quint64 m_generation = 0;
};

// A symbol alone, in a theme colour, centred in the widget.
class SymbolMark : public QWidget
{
    Q_OBJECT
public:
    SymbolMark(const QString &symbol, qreal size, ColorRole color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    ColorRole m_color;
};

// A 1-high rule in dividerColor.
class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace EditorParts
