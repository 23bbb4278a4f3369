#pragma once
// The one error of tag writing. A QException so that it crosses a QFuture
// from the tag service's worker thread to the caller.

#include <QByteArray>
#include <QException>
#include <QString>

class ID3WriterError : public QException
{
public:
    enum class Kind {
        IoError,
        NotAnMP3,
        ChangedOnDisk
    };

    // Reading, parsing or writing the file failed; the message says what, ready to show.
    static ID3WriterError ioError(const QString &message);
    // An ioError for an ID3 tag whose walk meets bytes it cannot account
    // for (why says what): written over, it would lose what readers show.
    static ID3WriterError unaccountedTag(const QString &why);
    // The file's type cannot be tagged.
    static ID3WriterError notAnMP3();
    // The file is not the one whose tags were shown: "<name> changed on disk
    // since it was opened."
    static ID3WriterError changedOnDisk(const QString &fileName);

    Kind kind() const { return m_kind; }
    bool isIoError() const { return m_kind == Kind::IoError; }
    bool isNotAnMP3() const { return m_kind == Kind::NotAnMP3; }
    bool isChangedOnDisk() const { return m_kind == Kind::ChangedOnDisk; }
    // The message; empty for notAnMP3, which carries none.
    const QString &message() const { return m_message; }
    // The readable description: the message exactly, where there is one.
    QString description() const;

    const char *what() const noexcept override { return m_what.constData(); }
    void raise() const override { throw *this; }
    ID3WriterError *clone() const override { return new ID3WriterError(*this); }

    bool operator==(const ID3WriterError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    ID3WriterError(Kind kind, const QString &message);

    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};
