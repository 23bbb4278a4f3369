#pragma once
// Opens the engine's audio files away from the interface thread.
//
// An open can take any time or never end: a FIFO waits for a writer, a
// device never ends, a network folder may hang. So each job runs on a thread
// of its own, and its results come back on the receiver's thread. Results
// that arrive after the opener is gone are dropped, their temporary links
// removed.
//
// Opening a track's file: it must exist (a missing file is told apart from
// one that cannot be reached); the reader opens it; MP4 content the reader
// refuses under its own name is opened again through a temporary link named
// ".m4a" in a folder only this user can enter.

#include "models/Track.h"
#include "platform/sound/AudioFile.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct OpenedFile
{
    enum class Status {
        opened,
        notFound, // no file at the path
        failed,   // there, but it cannot be read or played
    };
    Status status = Status::failed;
    std::shared_ptr<AudioFile> file;
    std::optional<QString> temporaryAliasPath;
    // Why it is not opened, readable: "File not found: <name>" for a missing
    // file, else the reason the system or the reader gave.
    QString error;

    bool isOpened() const { return status == Status::opened; }
    // Lets go of a file that will not be played, and of its temporary link.
    void discard();
};

class FileOpener
{
public:
    using OpenFunction = std::function<std::unique_ptr<AudioFile>(const QString &path, QString *error)>;
    using Done = std::function<void(QList<OpenedFile> files)>;

    // Results are handed over on receiver's thread. open opens one path
    // (none: AudioFile::open); tests give a slow one.
    explicit FileOpener(QObject *receiver, OpenFunction open = {});
    ~FileOpener();
    FileOpener(const FileOpener &) = delete;
    FileOpener &operator=(const FileOpener &) = delete;

    // Opens the tracks' files one after another on a thread of its own and
    // calls done with them, in the same order, on the receiver's thread
    // (never once the opener is gone).
    void open(const QList<Track> &tracks, Done done);

    // Opens one track's file on the calling thread.
    static OpenedFile openNow(const Track &track, const OpenFunction &open);

    // Where temporary links to MP4 files live: a folder only this user can
    // enter (empty when none can be had).
    static QString temporaryAliasFolder();
    static bool isMP4Container(const QString &path);
    static void removeTemporaryAlias(const std::optional<QString> &path);

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> m_mailbox;
    OpenFunction m_open;
};
