#pragma once
// The small prompt for a playlist name ("New Playlist", "Rename Playlist"):
// one text field and two buttons, window-modal, created anew each time and
// opened with open(). What the confirming button does is the owner's: it
// reads text() when the dialog is accepted.

#include <QDialog>

class QLineEdit;
class QPushButton;

class PlaylistNameDialog : public QDialog
{
    Q_OBJECT

public:
    PlaylistNameDialog(const QString &title, const QString &confirmTitle, const QString &text,
                       QWidget *parent = nullptr);

    QString text() const;
    QLineEdit *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLineEdit *m_field = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
};
