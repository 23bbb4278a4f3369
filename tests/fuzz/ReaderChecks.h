#pragma once
// What must hold for any input to the readers, shared by the libFuzzer targets
// and the robustness test: nothing crashes, hangs or reads out of bounds (the
// sanitizers watch), and what is read makes sense and survives a round trip.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ReaderChecks {

// The extensions a media input is tried under (the container is told by
// content, but the tag reader falls back on the extension).
const QStringList &mediaExtensions();

// Reads the file at path (named with one of mediaExtensions()) through the tag
// service's reading and decodes it to the end. Empty when all holds, else what
// did not.
QString checkMediaFile(const QString &path);

// The stores and playlists a selector picks: playlists.json, relocation.json
// or an M3U file, loaded from input written into folder. Empty when all holds.
enum class Store {
    playlists,
    relocation,
    m3u
};
QString checkStore(Store store, const QByteArray &input, const QString &folder);

} // namespace ReaderChecks
