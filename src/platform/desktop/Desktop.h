#pragma once
// Hands files and links to the desktop: showing items in the file manager
// and opening links in their default handlers. Never runs a command built
// from a path, and never opens an audio file itself (that would start
// another player).

#include <QList>
#include <QUrl>

#include <functional>

class Desktop
{
public:
    static Desktop &shared();

    // Shows the local files or folders selected in the file manager
    // (org.freedesktop.FileManager1 ShowItems); where the session bus says
    // there is no file manager, the folder holding the first one is opened.
    // Never waits for the bus: its answer comes later on the event loop.
    void revealInFileManager(const QList<QUrl> &urls);
    void revealInFileManager(const QUrl &url) { revealInFileManager(QList<QUrl>{url}); }

    // Opens a web page, a mail address, or a local document or folder in the
    // desktop's handler. Other schemes, and local audio files, are refused.
    // Returns whether the link was handed on.
    bool openUrl(const QUrl &url);

    // Whether openUrl would hand the link on.
    static bool isOpenable(const QUrl &url);

    // Tests see what would be opened instead of the desktop acting on it.
    using UrlOpener = std::function<bool(const QUrl &)>;
    using Revealer = std::function<void(const QList<QUrl> &)>;
    void setUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    void setRevealer(Revealer revealer) { m_revealer = std::move(revealer); }

private:
    Desktop() = default;
    UrlOpener m_opener;
    Revealer m_revealer;
};
