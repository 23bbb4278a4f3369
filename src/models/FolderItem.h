#pragma once
// One node of the folder tree. A plain value; children absent means "not
// listed yet", an empty list means "listed, no subfolders".

#include "models/Track.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

class FolderItem
{
public:
    FolderItem() = default;
    // id and name come from the URL as given; nothing is standardised here.
    FolderItem(const QUrl &url, bool isDirectory, std::optional<QList<FolderItem>> children = std::nullopt,
               QList<Track> tracks = {});

    const QString &id() const { return m_id; }
    const QUrl &url() const { return m_url; }
    const QString &name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }

    std::optional<QList<FolderItem>> children;
    QList<Track> tracks;

    bool operator==(const FolderItem &other) const;
    bool operator!=(const FolderItem &other) const { return !(*this == other); }

private:
    QString m_id;
    QUrl m_url;
    QString m_name;
    bool m_isDirectory = false;
};

size_t qHash(const FolderItem &folder, size_t seed = 0);

Q_DECLARE_METATYPE(FolderItem)

template<>
struct std::hash<FolderItem>
{
    size_t operator()(const FolderItem &f) const noexcept { return qHash(f); }
};
