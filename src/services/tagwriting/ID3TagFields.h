#pragma once
// The tag values for one write into one file. An absent field leaves the
// file's value alone; a present one replaces it, also when it is empty.

#include <QByteArray>
#include <QString>

#include <optional>

struct ID3TagFields
{
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<qint64> year;
    // Written byte for byte. Present but empty counts as no picture.
    std::optional<QByteArray> artworkData;
    // Goes with artworkData only.
    QString artworkMimeType;

    // The picture to write, when there is one worth writing.
    bool hasArtwork() const { return artworkData.has_value() && !artworkData->isEmpty(); }
};
