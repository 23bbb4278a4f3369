#pragma once
// A file-system failure handed to the caller, with a readable message.

#include <QString>

#include <stdexcept>

class FileError : public std::runtime_error
{
public:
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString &message() const { return m_message; }

private:
    QString m_message;
};
