#pragma once
// The small pieces the settings pages are made of. Colours are roles of the
// palette read at paint time, so a theme change needs only a repaint; texts
// use the desktop's own font at the sizes the sheet gives, not the player's.

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>

namespace SettingsStyle {

using Color = std::function<QColor()>;

// The desktop's font at `size` logical pixels.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// A role of the palette at an opacity.
Color faded(QColor (*role)(), qreal opacity);
// A fixed colour of the platform (the note's yellow, the error line's orange).
QColor yellow();
QColor orange();

} // namespace SettingsStyle

// Text in a colour role. Its accessible name is its text. `elide` keeps it
// on one line, cut at the end; otherwise it may wrap when word wrap is on.
class SettingsText : public QLabel
{
    Q_OBJECT
public:
    SettingsText(const QString &text, const QFont &font, SettingsStyle::Color color, QWidget *parent = nullptr);

    void setElided(bool elide);
    QColor textColor() const { return m_color(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsStyle::Color m_color;
    bool m_elide = false;
};

// A symbol in a colour, for reading only.
class SettingsSymbol : public QWidget
{
    Q_OBJECT
public:
    SettingsSymbol(const QString &symbol, qreal side, SettingsStyle::Color color, QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    QColor color() const { return m_color(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    SettingsStyle::Color m_color;
};

// A rounded fill behind its children.
class SettingsPanel : public QWidget
{
    Q_OBJECT
public:
    SettingsPanel(SettingsStyle::Color fill, qreal radius, QWidget *parent = nullptr);

    QColor fillColor() const { return m_fill(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsStyle::Color m_fill;
    qreal m_radius;
};

// A rule one pixel high, full width, in dividerColor.
class SettingsRule : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsRule(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A checkbox whose title is drawn in a colour role.
class SettingsCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    SettingsCheckBox(const QString &title, const QFont &font, SettingsStyle::Color color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsStyle::Color m_color;
};

// A checkbox over its description, which stays readable beside it
// (also as the checkbox's accessible description).
class DescribedCheckBox : public QWidget
{
    Q_OBJECT
public:
    DescribedCheckBox(const QString &title, qreal titleSize, const QString &description, QWidget *parent = nullptr);

    SettingsCheckBox *checkBox() const { return m_checkBox; }
    SettingsText *description() const { return m_description; }

protected:
    // A click on the description is a click on the checkbox.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SettingsCheckBox *m_checkBox;
    SettingsText *m_description;
};

// A button whose label is made of child widgets (laid out by its owner) on a
// rounded fill; the children leave every click to the button.
class SettingsLinkRow : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsLinkRow(SettingsStyle::Color fill, qreal radius, QWidget *parent = nullptr);

    // Children added after this are made transparent to the pointer too.
    void adoptChildren();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SettingsStyle::Color m_fill;
    qreal m_radius;
};
