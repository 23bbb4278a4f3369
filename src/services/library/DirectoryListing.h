#pragma once
// One folder's immediate contents: its subfolders and its playable files as
// placeholder tracks, each list in display order. One directory read; only
// playable files are looked at further (for their size); nothing is opened.

#include "models/Snapshots.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <string>
#include <string_view>
#include <vector>

class DirectoryListing
{
public:
    // Extensions in lower case, without the dot.
    explicit DirectoryListing(const QSet<QString> &supportedExtensions);

    // Never fails: a folder that cannot be read gives an empty snapshot.
    DirectorySnapshot list(const QUrl &folder) const;

    // Whether a file name's extension is a supported one, ignoring case.
    bool isPlayableName(std::string_view name) const;

private:
    QSet<QString> m_extensions;
    std::vector<std::string> m_asciiExtensions; // the same, for byte comparison
};
