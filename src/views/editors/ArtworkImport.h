#pragma once
// Where a new album cover comes from, and the checks it passes before the
// editor takes it: a file must be of an image type (by its content, else
// its extension), at most 20 MB, readable, and decode as a picture; bytes
// from the clipboard, a drop or Discogs must decode too. JPEG and PNG are
// kept byte for byte, other pictures become PNG. fromFile() and fromBytes()
// do the reading and decoding, so they run off the main thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace ArtworkImport {

struct Outcome
{
    // The cover to keep; none when it was refused.
    std::optional<QByteArray> data;
    // Why it was refused.
    QString errorMessage;
};

Outcome fromFile(const QString &path);
Outcome fromBytes(const QByteArray &bytes);

// Whether the file counts as an image: its content says so, or failing
// that, its extension.
bool isImageFile(const QString &path);

// The open panel's filters: first one that shows every picture the player
// reads, then one per picture type.
QStringList imageNameFilters();

// What a drop, the Paste command or the Paste button offers.
struct Offer
{
    enum class Kind {
        none,
        file,
        image
    };
    Kind kind = Kind::none;
    QString path;     // a local file
    QByteArray bytes; // picture data
};

// A drop or the Paste command: the first item only. A file location when it
// is a local file; else picture data; else nothing (the drop is refused).
// Links to anything but a local file are never followed.
Offer dropOffer(const QMimeData *mime);

// The Paste button: PNG data, else TIFF data, else the first local file.
Offer clipboardOffer(const QMimeData *mime);

} // namespace ArtworkImport
