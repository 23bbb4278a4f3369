#pragma once
// A label whose text colour is a theme role read at paint time, so a theme
// change needs only a repaint. Its accessible name is its text.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>

#include <functional>

class ThemedLabel : public QLabel
{
    Q_OBJECT

public:
    ThemedLabel(const QString &text, const QFont &font, std::function<QColor()> color, QWidget *parent = nullptr);

    QColor textColor() const { return m_color(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor()> m_color;
};

// A button that reads as a link: its text underlined in a theme colour. A
// Tab stop, ringed while it has the focus; Space and Return press it.
class LinkButton : public QAbstractButton
{
    Q_OBJECT

public:
    LinkButton(const QString &text, const QFont &font, std::function<QColor()> color, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<QColor()> m_color;
};
