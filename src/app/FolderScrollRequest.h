#pragma once
// A request for the sidebar to scroll to a folder row. Every request carries
// a fresh id, so asking twice for the same folder is two changes.

#include <QMetaType>
#include <QString>
#include <QUuid>

class FolderScrollRequest
{
public:
    explicit FolderScrollRequest(const QString &folderID = QString()) : m_id(QUuid::createUuid()), m_folderID(folderID)
    {
    }

    const QUuid &id() const { return m_id; }
    const QString &folderID() const { return m_folderID; }

    bool operator==(const FolderScrollRequest &other) const
    {
        return m_id == other.m_id && m_folderID == other.m_folderID;
    }
    bool operator!=(const FolderScrollRequest &other) const { return !(*this == other); }

private:
    QUuid m_id;
    QString m_folderID;
};

Q_DECLARE_METATYPE(FolderScrollRequest)
