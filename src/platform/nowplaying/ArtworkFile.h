#pragma once
// Hands the cover to other processes as a file. The file lives in a folder
// only this user can enter (~/.cache/Orvantis/NowPlaying, mode 0700), is named
// by its content so clients that cache by URL never show a stale picture, and
// is removed when another cover (or none) replaces it.
//
// Decoding and writing take time with a big picture: an instance belongs to
// a worker thread, one call at a time.

#include <QByteArray>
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

    // Makes the picture in encoded the current file and returns its URL;
    // none when it does not decode or the file cannot be written (then no
    // cover is offered at all).
    std::optional<QUrl> publish(const QByteArray &encoded);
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
