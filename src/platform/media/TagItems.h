#pragma once
// The tag side of a media asset: a file's tags, read with TagLib, as the
// metadata formats and items described in MediaAsset.h.

#include "platform/media/MediaAsset.h"

#include <QString>

class MediaInput;

namespace TagItems {

// containerName is FFmpeg's name for the file's container, which decides how
// the tags are read; when empty (FFmpeg could not open the file) the path's
// extension decides. Fails when the file cannot be parsed at all.
Loaded<QList<MetadataFormatItems>> read(MediaInput &input, const QString &containerName);

} // namespace TagItems
