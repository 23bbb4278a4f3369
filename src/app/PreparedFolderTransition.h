#pragma once
// The next folder, read ahead while the repeat mode is nextFolder: its listing,
// with the first track's tags already read. It belongs to the folder whose
// queue was playing when the read-ahead started.

#include "models/FolderItem.h"
#include "models/Snapshots.h"

#include <QString>

struct PreparedFolderTransition
{
    QString sourceFolderPath;
    FolderItem folder;
    DirectorySnapshot contents;
};
