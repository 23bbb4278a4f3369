/*
 * Lays out a heading, one text field and a button row, and routes the buttons to QDialog's accept
 * and reject. The dialog deletes itself on close, so a caller reads text() while handling
 * accepted, not later.
 */
#include "views/sidebar/PlaylistNameDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PlaylistNameDialog::PlaylistNameDialog(const QString &title, const QString &confirmTitle, const QString &text,
                                       QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *heading = new QLabel(title, this);
    // Keeps a title that contains markup characters literal; QLabel's default would detect and
    // render rich text.
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    m_field = new QLineEdit(text, this);
    m_field->setPlaceholderText(QStringLiteral("Playlist name"));
    m_field->setAccessibleName(QStringLiteral("Playlist name"));
    m_field->setMinimumWidth(220);

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_confirm = buttons->addButton(confirmTitle, QDialogButtonBox::AcceptRole);
    // Return typed in the field presses this button, so a name can be confirmed without the
    // pointer.
    m_confirm->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_field);
    layout->addWidget(buttons);
}

QString PlaylistNameDialog::text() const
{
    return m_field->text();
}
