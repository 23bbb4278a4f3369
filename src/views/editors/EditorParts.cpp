/*
 * Builds and paints the small widgets of the editor sheets and keeps their colours, keyboard focus
 * and busy state right. followTheme() colours a sheet and repeats that on theme signals through
 * refreshTheme(), which reaches the labels and fields; the other parts ask for their colours while
 * painting. BusyButton passes its busy state to a BusyMarks, whose timer repaints the button, and
 * the subclasses draw the marks in their own paintEvent(). ErrorLine remembers where the keyboard
 * was when a control got disabled, so it can give it back. CoverPreview decodes when pictures are
 * set and drops worker results that a later call has overtaken.
 */
#include "views/editors/EditorParts.h"

#include "app/AppState.h"
#include "services/nowplaying/CoverImages.h"
#include "views/common/ControlKeys.h"
#include "views/common/FocusRing.h"
#include "views/common/SymbolButton.h"
#include "views/common/SymbolIcon.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace EditorParts {

namespace {
using W = OrvantisTheme::Weight;

// Multiplies the alpha instead of replacing it, so a colour that is already half transparent at
// 0.8 ends up at 0.4.
QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// Disabled buttons are drawn faded; nothing else about them changes.
qreal enabledOpacity(const QWidget *widget)
{
    return widget->isEnabled() ? 1.0 : 0.45;
}

// The ring of a square-cornered button with the keyboard, inside its own
// fill (its neighbour may be the filled Save button).
void paintFocus(QPainter *painter, const QWidget *widget, const QColor &fill)
{
    if (widget->hasFocus())
        FocusRing::paintInside(painter, QRectF(widget->rect()), 0, {fill});
}
} // namespace

QColor warningColor()
{
    return QColor(255, 149, 0);
}

void refreshTheme(QWidget *root)
{
    // findChildren() goes through all levels below root and also matches subclasses, so an
    // ErrorLine is refreshed here as well. The root itself is not among the results.
    for (ThemedText *text : root->findChildren<ThemedText *>())
        text->refreshTheme();
    for (EditorField *field : root->findChildren<EditorField *>())
        field->refreshTheme();
    root->update();
}

void followTheme(QWidget *sheet, AppState *state)
{
    const auto apply = [sheet] {
        QPalette p = sheet->palette();
        p.setColor(QPalette::Window, OrvantisTheme::inspectorBackground());
        sheet->setPalette(p);
        refreshTheme(sheet);
    };
    // Without this a sheet that is not a window of its own would not paint the palette's
    // background.
    sheet->setAutoFillBackground(true);
    apply();
    // Without a state the sheet keeps the colours it has just been given. The sheet is the context
    // object of both connections, so they end with it and the lambda does not run on a deleted
    // sheet.
    if (state) {
        QObject::connect(state, &AppState::selectedThemeChanged, sheet, apply);
        QObject::connect(state, &AppState::followOSThemeChanged, sheet, apply);
    }
}

// The colour is kept as a function so that refreshTheme() can ask for it again. It must be
// callable, as the constructor already calls it.
ThemedText::ThemedText(const QString &text, const QFont &font, ColorRole color, QWidget *parent)
    : QLabel(text, parent),
      m_color(std::move(color))
{
    setFont(font);
    // Text that happens to contain tags is shown as it is, not read as rich text.
    setTextFormat(Qt::PlainText);
    refreshTheme();
}

void ThemedText::refreshTheme()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_color());
    p.setColor(QPalette::Text, m_color());
    setPalette(p);
}

EditorField::EditorField(const QString &accessibleName, QWidget *parent) : QLineEdit(parent)
{
    setAccessibleName(accessibleName);
    setFont(OrvantisTheme::font(12, W::light));
    setFixedHeight(32);
    setFrame(false);
    refreshTheme();
}

void EditorField::refreshTheme()
{
    // The colours are written into the style sheet as text, so it has to be rebuilt on each theme
    // change. HexArgb keeps their transparency.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; color: %3; padding: 0 8px; }")
                      .arg(OrvantisTheme::selectionBackground().name(QColor::HexArgb),
                           OrvantisTheme::accent().name(QColor::HexArgb),
                           OrvantisTheme::highlightText().name(QColor::HexArgb)));
    // The style sheet above names no placeholder colour; that one goes through the palette.
    QPalette p = palette();
    p.setColor(QPalette::PlaceholderText, withOpacity(OrvantisTheme::mainText(), 0.8));
    setPalette(p);
}

void EditorField::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    // The caret alone is too faint a sign of which field takes the typing.
    // The ring covers the field's own outline.
    if (hasFocus()) {
        QPainter painter(this);
        FocusRing::paint(&painter, QRectF(rect()), 0, FocusRing::colorOn(OrvantisTheme::selectionBackground()));
    }
}

void focusFirstField(EditorField *first)
{
    QWidget *sheet = first->window();
    QWidget *now = sheet->focusWidget();
    // A field that has the keyboard counts only while it is enabled and not hidden within the
    // sheet. isVisibleTo() makes this work before the sheet itself is shown.
    if (!first->isEnabled() || (qobject_cast<EditorField *>(now) && now->isEnabled() && now->isVisibleTo(sheet)))
        return;
    first->setFocus(Qt::OtherFocusReason);
}

ErrorLine::ErrorLine(const QFont &font, QWidget *parent) : ThemedText(QString(), font, &warningColor, parent)
{
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // This has to follow the interaction flags: selecting by keyboard sets the policy to click
    // focus, which would leave the line out of the Tab order.
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

// Shows a message, or hides the line when there is none. A message that is present but empty still
// shows the line. Clearing keeps a noted move, so a button that finished its work without an error
// still gets the keyboard back.
void ErrorLine::setMessage(const std::optional<QString> &message)
{
    QWidget *now = window()->focusWidget();
    // Read before the line is shown or hidden, since hiding a focused line moves the keyboard. A
    // field that Qt moved the keyboard to does not count as typing; this needs m_movedTo, so it
    // comes before forgetMove().
    const bool typing = qobject_cast<QLineEdit *>(now) && now != m_movedTo;
    setText(message.value_or(QString()));
    setVisible(message.has_value());
    if (!message)
        return;
    // A message the user must hear wins over giving the keyboard back.
    forgetMove();
    // The line is visible by now, which it must be to take the keyboard at once.
    if (!typing)
        setFocus(Qt::OtherFocusReason);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// Compares the focus widget before and after update, and notes a move when the old one ended up
// disabled. update must not delete the widget that has the keyboard, because it is looked at again
// afterwards.
void ErrorLine::updateNotingKeyboard(const std::function<void()> &update)
{
    QWidget *before = window()->focusWidget();
    update();
    QWidget *after = window()->focusWidget();
    // Nothing to give back: no widget had the keyboard, it did not move, or its old owner is still
    // enabled and the move was not forced by disabling.
    if (!before || after == before || before->isEnabled())
        return;
    // Takes the event filter off an earlier noted widget, as only one move is remembered.
    forgetMove();
    m_left = before;
    m_movedTo = after;
    before->installEventFilter(this);
}

bool ErrorLine::eventFilter(QObject *watched, QEvent *event)
{
    // EnabledChange is sent for both directions, so isEnabled() picks out the return to enabled.
    if (watched == m_left && event->type() == QEvent::EnabledChange && m_left->isEnabled()) {
        // Both values are taken before forgetMove() clears the members they come from. The move is
        // forgotten even if the user has gone elsewhere, so it is used once at most.
        QWidget *left = m_left;
        const bool untouched = window()->focusWidget() == m_movedTo;
        forgetMove();
        if (untouched && left->isVisibleTo(window()))
            left->setFocus(Qt::OtherFocusReason);
    }
    return ThemedText::eventFilter(watched, event);
}

void ErrorLine::forgetMove()
{
    // The pointers are QPointers, so a widget deleted in the meantime reads as null here.
    if (m_left)
        m_left->removeEventFilter(this);
    m_left = nullptr;
    m_movedTo = nullptr;
}

LabeledField::LabeledField(const QString &title, const QFont &titleFont, int spacing, QWidget *parent)
    : QWidget(parent),
      m_label(new ThemedText(title, titleFont, &OrvantisTheme::mainText, this)),
      m_field(new EditorField(title, this))
{
    // The buddy ties the label to its field for assistive technology.
    m_label->setBuddy(m_field);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(m_label);
    layout->addWidget(m_field);
}

DetailRow::DetailRow(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *titleText = new ThemedText(title, OrvantisTheme::font(10, W::semibold), &OrvantisTheme::mainText, this);
    m_value = new ThemedText(QString(), OrvantisTheme::font(12, W::light), &OrvantisTheme::highlightText, this);
    m_value->setWordWrap(true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Comes after the interaction flags, which would otherwise leave the still empty value with
    // click focus.
    m_value->setFocusPolicy(Qt::NoFocus);
    // The value label is named by its own text, so the title goes into the description to tell
    // what the value belongs to.
    m_value->setAccessibleDescription(title);
    titleText->setAccessibleDescription(QStringLiteral("label"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(titleText);
    layout->addWidget(m_value);
}

// Click focus lets the user select and copy a value without making each row a Tab stop.
void DetailRow::setValue(const QString &value)
{
    m_value->setText(value);
    // An empty value, unnamed, has nothing to select.
    m_value->setFocusPolicy(value.isEmpty() ? Qt::NoFocus : Qt::ClickFocus);
}

QString DetailRow::value() const
{
    return m_value->text();
}

BusyMarks::BusyMarks(QWidget *owner) : QObject(owner), m_owner(owner), m_timer(new QTimer(this))
{
    // Eight steps of 80 ms make one turn in 640 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 8;
        if (m_owner->isVisible())
            m_owner->update();
    });
}

// Calls are not counted: after two calls with true, a single false stops the marks. A repeated
// call returns early and does not restart the timer. The phase is kept, so the next run goes on
// from where the last one stopped.
void BusyMarks::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_timer->start();
    else
        m_timer->stop();
    m_owner->update();
}

void BusyMarks::paint(QPainter *painter, const QRectF &square, const QColor &color) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre = square.center();
    const qreal outer = square.width() / 2;
    for (int i = 0; i < 8; ++i) {
        // Mark 0 points up, and since y grows downwards the marks follow clockwise: mark 2 is at 0
        // degrees, to the right.
        const qreal angle = (i * 45.0 - 90.0) * M_PI / 180.0;
        // How many steps ago the turning head passed this mark; adding 8 keeps the remainder from
        // going negative. At phase 3, mark 3 has age 0 and is opaque, mark 2 has age 1 and gets
        // 0.9, and mark 4 has age 7 and gets 0.3.
        const int age = (m_phase - i + 8) % 8;
        QPen pen(withOpacity(color, 1.0 - age * 0.1));
        // In a square of 12 the radius is 6 and the pen 1.5 wide. The floor of 1.2 applies to
        // squares below 9.6, whose marks would get too thin.
        pen.setWidthF(std::max(1.2, outer / 4));
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter->drawLine(centre + direction * outer * 0.45, centre + direction * outer * 0.95);
    }
    painter->restore();
}

namespace {
// The size hints and the paint methods below both use these two, so the room asked for matches
// what is drawn.
constexpr qreal indicatorSize = 12;
constexpr int labelGap = 7;
} // namespace

SheetButton::SheetButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    // In a dialog a push button is auto-default unless told otherwise, and would take over the
    // role of default button on getting the keyboard.
    setAutoDefault(false);
}

void SheetButton::keyPressEvent(QKeyEvent *event)
{
    if (!ControlKeys::pressOnReturn(this, event))
        QPushButton::keyPressEvent(event);
}

BusyButton::BusyButton(const QString &text, const QString &busyText, QWidget *parent)
    : SheetButton(text, parent),
      m_idleText(text),
      m_busyText(busyText.isEmpty() ? text : busyText),
      m_marks(new BusyMarks(this))
{
    setCursor(Qt::PointingHandCursor);
}

// The marks change first, because a size hint may depend on isBusy(). The button is not disabled
// here; that is left to the caller.
void BusyButton::setBusy(bool busy)
{
    m_marks->setBusy(busy);
    setText(busy ? m_busyText : m_idleText);
    // Needed even when both texts are the same: the indicator alone can change the width.
    updateGeometry();
}

QSize FilledButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    int content = metrics.horizontalAdvance(text());
    if (isBusy())
        content += int(indicatorSize) + labelGap;
    // The minimum of 76 applies to the content, before the padding. Text 30 wide gives 76 + 24 =
    // 100; busy with text 60 wide gives 60 + 12 + 7 = 79, so 103.
    return QSize(std::max(76, content) + 24, metrics.height() + 18);
}

void FilledButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(enabledOpacity(this));
    painter.fillRect(rect(), OrvantisTheme::accent());
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    const qreal contentWidth = textWidth + (isBusy() ? indicatorSize + labelGap : 0);
    // At a width of 103 with content 79 wide, x is 12: the indicator takes 12 to 24 and the text
    // starts at 31.
    qreal x = (width() - contentWidth) / 2;
    if (isBusy()) {
        marks()->paint(&painter, QRectF(x, (height() - indicatorSize) / 2, indicatorSize, indicatorSize), Qt::white);
        x += indicatorSize + labelGap;
    }
    painter.setPen(Qt::white);
    // The extra pixel leaves room for a fraction lost in the whole-number text width.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    paintFocus(&painter, this, OrvantisTheme::accent());
}

PlainButton::PlainButton(const QString &text, QWidget *parent) : SheetButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

QSize PlainButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return QSize(metrics.horizontalAdvance(text()) + 28, metrics.height() + 18);
}

void PlainButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(enabledOpacity(this));
    painter.setPen(OrvantisTheme::accent());
    painter.drawText(rect(), Qt::AlignCenter, text());
    // The button fills no background, so the ring is matched to the sheet colour that
    // followTheme() puts behind it.
    paintFocus(&painter, this, OrvantisTheme::inspectorBackground());
}

CoverSearchButton::CoverSearchButton(int verticalPadding, const QString &busyText, QWidget *parent)
    : BusyButton(QStringLiteral("Find Cover on Discogs"), busyText, parent),
      m_verticalPadding(verticalPadding)
{
    setFont(OrvantisTheme::font(11, W::medium));
}

QSize CoverSearchButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The indicator's room is counted even when idle, since the symbol stands in the same square.
    // Turning busy therefore changes the width only through the text.
    const int content = int(indicatorSize) + labelGap + metrics.horizontalAdvance(text());
    // With text 14 high and a padding of 5 the height is 14 + 10 = 24.
    return QSize(content + 22, std::max(metrics.height(), int(indicatorSize)) + 2 * m_verticalPadding);
}

void CoverSearchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(enabledOpacity(this));
    painter.fillRect(rect(), OrvantisTheme::selectionBackground());
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(text());
    qreal x = (width() - (indicatorSize + labelGap + textWidth)) / 2;
    const QRectF square(x, (height() - indicatorSize) / 2, indicatorSize, indicatorSize);
    if (isBusy())
        marks()->paint(&painter, square, OrvantisTheme::highlightText());
    else
        SymbolIcon::paint(&painter, square, QStringLiteral("arrow.triangle.2.circlepath"), OrvantisTheme::accent());
    x += indicatorSize + labelGap;
    painter.setPen(OrvantisTheme::highlightText());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    paintFocus(&painter, this, OrvantisTheme::selectionBackground());
}

// The bar starts hidden and without a range; the caller sets the range and shows it. The parent
// owns it.
QProgressBar *makeSaveProgress(QWidget *parent)
{
    auto *progress = new QProgressBar(parent);
    progress->setAccessibleName(QStringLiteral("Saving progress"));
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    return progress;
}

QAbstractButton *makeCloseSymbol(QWidget *parent)
{
    auto *button = new SymbolButton(parent);
    button->setSymbol(QStringLiteral("xmark"));
    button->setSymbolSize(18);
    button->setColorRole(&OrvantisTheme::buttonColor);
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(QStringLiteral("Close"));
    return button;
}

CoverPreview::CoverPreview(int side, const QString &symbol, qreal symbolSize, QWidget *parent)
    : QWidget(parent),
      m_symbol(symbol),
      m_symbolSize(symbolSize)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Cover"));
}

// Goes through the pictures in order and shows the first that decodes. Held bytes are decoded at
// once; at the first picture left in its file, the rest of the list goes to a worker. For an empty
// entry, broken held bytes, file A and held B, the first two are passed over here and the worker
// tries A, then B. Until it answers, the previous picture stays on show.
void CoverPreview::setPictures(const QList<TrackPicture> &pictures)
{
    // Raised before anything else, so a worker started by an earlier call is outdated even if this
    // call returns early.
    ++m_generation;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const TrackPicture &picture = pictures.at(i);
        if (!picture)
            continue;
        // The picture on show is already this one, so it is neither read nor decoded again.
        if (m_decoded == picture && !m_image.isNull())
            return;
        if (picture.isInFile()) {
            // Reading opens the file: this picture and those after it are
            // looked at on a worker, decoded by the covers every view shares.
            QtConcurrent::run([rest = pictures.mid(i)] {
                for (const TrackPicture &candidate : rest) {
                    if (!candidate)
                        continue;
                    // result() waits for the decoding, which holds up the worker and not the main
                    // thread.
                    const QImage image =
                        CoverImages::shared().image(candidate, QSize(), CoverImages::Shape::whole).result();
                    if (!image.isNull())
                        return std::pair(candidate, image);
                }
                return std::pair(TrackPicture(), QImage());
            }).then(this, [this, generation = m_generation](const std::pair<TrackPicture, QImage> &found) {
                // This runs on the widget's own thread, and not at all once the widget is gone. A
                // result from an older call is dropped, so a slow file cannot replace a newer
                // cover.
                if (generation == m_generation)
                    present(found.first, found.second);
            });
            return;
        }
        // Missing bytes become an empty array, which gives a null image, and the loop goes on to
        // the next picture.
        const QImage image = QImage::fromData(picture.heldBytes().value_or(QByteArray()));
        if (!image.isNull()) {
            present(picture, image);
            return;
        }
    }
    // The list was empty or nothing in it decoded, so the placeholder comes back.
    present(TrackPicture(), QImage());
}

void CoverPreview::present(const TrackPicture &picture, const QImage &image)
{
    m_image = image;
    // Set together with the image, so m_decoded names the picture on show. After a failure it is
    // empty, and the same picture is tried again next time.
    m_decoded = image.isNull() ? TrackPicture() : picture;
    update();
}

void CoverPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    if (m_image.isNull()) {
        painter.fillRect(rect(), OrvantisTheme::selectionBackground());
        const QRectF square(QPointF(width() - m_symbolSize, height() - m_symbolSize) / 2,
                            QSizeF(m_symbolSize, m_symbolSize));
        SymbolIcon::paint(&painter, square, m_symbol, OrvantisTheme::mainText());
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Small pictures are enlarged as well. In a box of 200, a picture of 1000 x 500 becomes 200 x
    // 100 and is drawn from 50 down.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF(width() - fitted.width(), height() - fitted.height()) / 2, fitted), m_image);
}

SymbolMark::SymbolMark(const QString &symbol, qreal size, ColorRole color, QWidget *parent)
    : QWidget(parent),
      m_symbol(symbol),
      m_size(size),
      m_color(std::move(color))
{
    // Rounded up so that a fractional size is not cut off: a symbol of 13.5 gets a 14-wide widget
    // and is painted 0.25 in from each side.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
}

void SymbolMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF square(QPointF(width() - m_size, height() - m_size) / 2, QSizeF(m_size, m_size));
    SymbolIcon::paint(&painter, square, m_symbol, m_color());
}

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    // The temporary painter ends with the statement, before paintEvent() returns, as Qt requires.
    QPainter(this).fillRect(rect(), OrvantisTheme::dividerColor());
}

} // namespace EditorParts
