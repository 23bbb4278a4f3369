#pragma once
// A count of the tracks that passes over whole lists on the interface
// thread have looked at: the album header's summary, the track list's
// comparisons, the following of the playing queue, the shuffle order, whole
// copies. Tests read it to tell work that grows with a folder from work that
// grows with what changed.

#include <QtGlobal>

namespace TrackWalks {

// A pass looked at this many tracks.
void add(qsizetype tracks);
// Every track counted so far.
quint64 total();

} // namespace TrackWalks
