#pragma once
// Listings handed from the folder scanner to the application state.

#include "models/FolderItem.h"
#include "models/Track.h"

#include <QList>
#include <QMetaType>

// The immediate contents of one folder, each list in display order.
struct DirectorySnapshot
{
    QList<FolderItem> folders;
    QList<Track> tracks;

    bool operator==(const DirectorySnapshot &) const = default;
};

// The next folder that directly holds playable files, with its listing.
struct PlayableFolderSnapshot
{
    FolderItem folder;
    DirectorySnapshot contents;

    bool operator==(const PlayableFolderSnapshot &) const = default;
};

Q_DECLARE_METATYPE(DirectorySnapshot)
Q_DECLARE_METATYPE(PlayableFolderSnapshot)
