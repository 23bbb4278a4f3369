#pragma once
// Hands the cover to other processes as a file. The file lives in a folder
// only this user can enter (~/.cache/Orvantis/NowPlaying, mode 0700), is named
// by its content so clients that cache by URL never show a stale picture, and
// is removed when another cover (or none) replaces it.

#include "platform/nowplaying/NowPlayingInfo.h"

#include <QString>
#include <QUrl>

#include <optional>

class ArtworkFile
{
public:
    explicit ArtworkFile(QString folder = defaultFolder());
    ~ArtworkFile();
    ArtworkFile(const ArtworkFile &) = delete;
    ArtworkFile &operator=(const ArtworkFile &) = delete;

    static QString defaultFolder();

    // Makes this cover the current file and returns its URL; none when the
    // file cannot be written (then no cover is offered at all).
    std::optional<QUrl> publish(const NowPlayingInfo::Artwork &artwork);
    // No cover: the current file goes away.
    void clear();

    const QString &folder() const { return m_folder; }

private:
    bool prepareFolder();
    void removeCurrent();

    QString m_folder;
    QString m_currentPath;
    bool m_swept = false;
};
