#pragma once
// One file handed to the player node: a fresh id per scheduling, the track
// (the only part that changes later), the opened file, its duration and the
// temporary link it was opened through, if any.

#include "models/Track.h"
#include "platform/sound/AudioFile.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

struct ScheduledTrack
{
    QUuid id;
    Track track;
    std::shared_ptr<AudioFile> file;
    double duration = 0;
    std::optional<QString> temporaryAliasPath;
};
