#pragma once
// One folder's immediate contents: its subfolders and its playable files as
// placeholder tracks, each list in display order. One directory read; only
// playable files are looked at further (for their size); nothing is opened.

#include "models/Snapshots.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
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

    // The format of a playable file (its extension in upper case); absent
    // when the extension, ignoring case, is not a supported one.
    std::optional<QString> formatOf(std::string_view name) const;

private:
    struct Extension
    {
        std::string lower; // for byte comparison
        QString format;    // shared by every track of this type
    };

    QSet<QString> m_extensions;
    std::vector<Extension> m_asciiExtensions;
};
