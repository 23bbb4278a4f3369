#include "shell/DialogPrompts.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Carries a dialog's result to the awaiting task, also when the dialog is
// destroyed before it finished (then as rejected). It outlives the emission
// that settles it: the awaiting task may end inside that emission.
class DialogOutcome : public QObject
{
    Q_OBJECT
public:
    explicit DialogOutcome(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogOutcome::settle);
        connect(dialog, &QObject::destroyed, this, [this] { settle(QDialog::Rejected); });
    }

    const std::optional<int> &result() const { return m_result; }

Q_SIGNALS:
    void settled();

private:
    void settle(int result)
    {
        if (m_result)
            return;
        m_result = result;
        Q_EMIT settled();
    }

    std::optional<int> m_result;
};

// Opens the dialog without blocking and waits for its answer.
QCoro::Task<int> answer(QDialog *dialog)
{
    auto *outcome = new DialogOutcome(dialog);
    dialog->open();
    if (!outcome->result())
        co_await qCoro(outcome, &DialogOutcome::settled);
    const int result = *outcome->result();
    outcome->deleteLater();
    co_return result;
}

} // namespace

DialogPrompts::DialogPrompts(std::function<QWidget *()> parentWindow) : m_parentWindow(std::move(parentWindow))
{
}

QString DialogPrompts::startFolder()
{
    // Not the process's working folder, which says nothing to the user.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return music;
    return QDir::homePath();
}

QWidget *DialogPrompts::parentWindow() const
{
    return m_parentWindow ? m_parentWindow() : nullptr;
}

QCoro::Task<std::optional<QUrl>> DialogPrompts::chooseFolder(const QString &message)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parentWindow());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(startFolder());
    if (!message.isEmpty())
        dialog->setWindowTitle(message);

    const int result = co_await answer(dialog);
    if (!dialog)
        co_return std::nullopt;
    const QList<QUrl> chosen = dialog->selectedUrls();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || !chosen.constFirst().isLocalFile())
        co_return std::nullopt;
    co_return chosen.constFirst();
}

QCoro::Task<bool> DialogPrompts::confirm(const QString &message, const QString &informativeText,
                                         const QString &confirmTitle, const QString &cancelTitle)
{
    QPointer<QMessageBox> box = new QMessageBox(parentWindow());
    box->setIcon(QMessageBox::Warning);
    // Paths and names in these texts are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informativeText);
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton *confirmButton = box->addButton(confirmTitle, QMessageBox::AcceptRole);
    QPushButton *cancelButton = box->addButton(cancelTitle, QMessageBox::RejectRole);
    box->setDefaultButton(confirmButton);
    box->setEscapeButton(cancelButton);

    co_await answer(box);
    if (!box)
        co_return false;
    const bool confirmed = box->clickedButton() == confirmButton;
    box->deleteLater();
    co_return confirmed;
}

#include "DialogPrompts.moc"
