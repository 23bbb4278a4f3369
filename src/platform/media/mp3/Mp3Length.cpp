#include "platform/media/mp3/Mp3Length.h"

#include "platform/media/Containers.h"
#include "platform/media/MediaInput.h"
#include "platform/media/mp3/MpegInfoTag.h"

namespace Mp3Length {

std::optional<qint64> frames(MediaInput &input, qint64 start)
{
    const std::optional<MpegInfoTag> tag = MpegInfoTag::read(input, start);
    if (!tag || tag->frames <= 0 || tag->decodedFrames() <= 0 ||
        Containers::outgrowsItsInfoHeader(tag->bytes, start, input.size()))
        return std::nullopt;
    return tag->decodedFrames();
}

} // namespace Mp3Length
