/*
 * Builds the About page once, in the constructor, as a centred column of symbol, titles,
 * description, rule and two link lines. The links are small text-only buttons whose clicks go to
 * the page's own ProductLinks, which opens the web site or the support mail. Nothing is rebuilt
 * later; the text items and the symbol are handed colour functions instead of fixed colours.
 */
#include "views/settings/AboutSettingsTab.h"

#include "theme/OrvantisTheme.h"
#include "views/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A link in the About page: its text in accent, medium weight.
class TextLink : public QAbstractButton
{
public:
    // Tab reaches the link but a click does not give it the focus, so the underline drawn for the
    // focus appears for keyboard users only.
    TextLink(const QString &text, QWidget *parent) : QAbstractButton(parent)
    {
        setText(text);
        setFont(SettingsStyle::font(11, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // Two spare pixels each way keep the text clear of the edges and leave room for the focus line
    // on the bottom row.
    QSize sizeHint() const override { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2, 2); }

protected:
    // QAbstractButton draws nothing itself, so the whole look is made here. The accent is asked
    // for at each paint, not stored.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(OrvantisTheme::accent());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        if (hasFocus()) {
            painter.drawLine(rect().bottomLeft(), rect().bottomRight());
        }
    }
};

} // namespace

QString AboutSettingsTab::versionLine()
{
    // Both values go in with one arg() call, so a percent sign followed by a digit in the first
    // could not be taken for the second place marker.
    return QStringLiteral("Version %1 (%2)")
        .arg(QLatin1String(ProductLinks::version), QLatin1String(ProductLinks::editionName));
}

// The links are copied into m_links, so the click handlers do not depend on the caller's object,
// which may be the temporary default argument.
AboutSettingsTab::AboutSettingsTab(const ProductLinks &links, QWidget *parent) : QWidget(parent), m_links(links)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(16);

    auto *icon = new SettingsSymbol(QStringLiteral("music.note.house.fill"), 64, &OrvantisTheme::accent, this);
    icon->setAccessibleName(QStringLiteral("Orvantis"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new SettingsText(QStringLiteral("Orvantis Audio Player"), SettingsStyle::font(18, QFont::Bold),
                                   &OrvantisTheme::highlightText, this);
    m_version = new SettingsText(versionLine(), SettingsStyle::font(12), &OrvantisTheme::inactiveText, this);
    titles->addWidget(title, 0, Qt::AlignHCenter);
    titles->addWidget(m_version, 0, Qt::AlignHCenter);
    layout->addLayout(titles);

    auto *description = new SettingsText(
        QStringLiteral("Advanced high-performance native audio player created for audiophiles and music lovers."),
        SettingsStyle::font(12), &OrvantisTheme::mainText, this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    description->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(description);

    layout->addWidget(new SettingsRule(this));

    auto *links_ = new QVBoxLayout;
    links_->setSpacing(8);
    // Makes one centred line, with equal stretches on both sides, and returns its button so that
    // the caller can connect it. The label and button get the page as parent directly, because
    // links_ joins the page's layout only at the end.
    const auto linkLine = [this, links_](const QString &label, const QString &text) {
        auto *line = new QHBoxLayout;
        line->addStretch(1);
        line->addWidget(new SettingsText(label, SettingsStyle::font(11), &OrvantisTheme::inactiveText, this));
        auto *link = new TextLink(text, this);
        line->addWidget(link);
        line->addStretch(1);
        links_->addLayout(line);
        return link;
    };
    m_website = linkLine(QStringLiteral("Website:"), m_links.websiteHost);
    m_support = linkLine(QStringLiteral("Support:"), m_links.supportEmail);
    connect(m_website, &QAbstractButton::clicked, this, [this] { m_links.openWebsite(); });
    connect(m_support, &QAbstractButton::clicked, this, [this] { m_links.openSupportMail(); });
    layout->addLayout(links_);
}
