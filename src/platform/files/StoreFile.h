#pragma once
// The file behind one JSON store: read whole once, replaced atomically at
// every save. Content that exists but could not be used is moved aside as
// "<name>.unreadable-<UTC time>" before the first save replaces it, so a
// store that loads as empty never destroys what the user had.

#include <QByteArray>
#include <QString>

#include <optional>

class StoreFile
{
public:
    explicit StoreFile(QString path);

    const QString &path() const { return m_path; }

    // The whole file; absent when it is missing or cannot be read (a file
    // that exists but cannot be read is kept aside at the next write).
    std::optional<QByteArray> read();

    // The bytes read could not be decoded: keep them before any write.
    void markUndecodable();

    // Reads and decodes the file; absent when it is missing, unreadable or
    // undecodable (the last two are kept aside at the next write).
    template<typename Decode>
    auto load(Decode decode) -> decltype(decode(QByteArray()))
    {
        const auto bytes = read();
        if (!bytes)
            return std::nullopt;
        auto decoded = decode(*bytes);
        if (!decoded)
            markUndecodable();
        return decoded;
    }

    // Keeps the old content aside when marked, then replaces the file
    // atomically. False on failure (error says why); a failed write is
    // harmless and may simply be retried.
    bool write(const QByteArray &bytes, QString *error = nullptr);

    // The name the content is kept under when it is put aside now.
    QString asidePath() const;

private:
    bool keepAside(QString *error);

    QString m_path;
    bool m_keepAside = false;
};
