#pragma once
// The stream side of a media asset, from FFmpeg's container and stream
// headers: duration, audio streams, and the container's name (which tells the
// tag side how to read the file whatever its extension says). The usual MP3
// is read from its own Xing or Info header instead: opening it with FFmpeg
// cost more than reading its tags.

#include "platform/media/MediaAsset.h"
#include "platform/media/MediaInput.h"

#include <QString>

#include <functional>

struct StreamProbe
{
    Loaded<double> duration;
    Loaded<QList<AudioTrack>> audioTracks;
    // FFmpeg's demuxer name ("mp3", "flac", "mov,mp4,m4a,3gp,3g2,mj2", ...);
    // empty, and nothing loads, when the file holds no audio FFmpeg can read.
    QString containerName;

    // A duration the file cannot hold (see Containers::isPlausibleLength) is
    // not-a-number, and so is any rate derived from it.
    static StreamProbe probe(MediaInput &file,
                             FormatInput::Detection detection = FormatInput::Detection::settledOrDetected);

    // An MP3 whose first frame at start carries a Xing or Info header with
    // its frame count, followed by its audio: the same values FFmpeg finds,
    // without FFmpeg opening the file. Absent for any other file;
    // outgrown then tells whether the file goes on for clearly more than such
    // a header counts (see Containers::outgrowsItsInfoHeader).
    static std::optional<StreamProbe> fromMp3InfoHeader(MediaInput &file, qint64 start, bool *outgrown = nullptr);

    // The length of the audio stream at streamIndex in 1/rate seconds, by
    // counting its packets (no decoding) up to where the file goes on for
    // megabytes without any, as decoding it does. Absent when the file
    // cannot be read, or when stop, asked between packets, says so.
    static std::optional<qint64> countedLength(MediaInput &file, int streamIndex, int rate,
                                               const std::function<bool()> &stop = {});
};
