/*
 * Builds the errors of tag writing. The factories choose the kind and word the message, and the
 * private constructor they all end in stores both with a UTF-8 copy for what().
 */
#include "services/tagwriting/ID3WriterError.h"

// description() reads m_kind and m_message, so both must stay declared ahead of m_what, which is
// initialised from it.
ID3WriterError::ID3WriterError(Kind kind, const QString &message)
    : m_kind(kind),
      m_message(message),
      m_what(description().toUtf8())
{
}

ID3WriterError ID3WriterError::ioError(const QString &message)
{
    return ID3WriterError(Kind::IoError, message);
}

ID3WriterError ID3WriterError::unaccountedTag(const QString &why)
{
    return ioError(QStringLiteral("The ID3 tag cannot be saved safely: ") + why + QLatin1Char('.'));
}

ID3WriterError ID3WriterError::notAnMP3()
{
    return ID3WriterError(Kind::NotAnMP3, QString());
}

ID3WriterError ID3WriterError::changedOnDisk(const QString &fileName)
{
    return ID3WriterError(Kind::ChangedOnDisk, fileName + QStringLiteral(" changed on disk since it was opened."));
}

QString ID3WriterError::description() const
{
    if (m_kind != Kind::NotAnMP3)
        return m_message;
    return QStringLiteral("The file's type cannot be tagged.");
}
