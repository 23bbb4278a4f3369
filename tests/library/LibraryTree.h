#pragma once
// A throw-away folder tree for scanner tests, built from short descriptions:
// "A/B/" is a folder, "A/x.mp3" a file (parents made as needed).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <optional>

class LibraryTree
{
public:
    LibraryTree();
    ~LibraryTree();
    LibraryTree(const LibraryTree &) = delete;
    LibraryTree &operator=(const LibraryTree &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // Absolute path of an entry ("" for the tree's own folder).
    QString path(const QString &relative = QString()) const;
    QUrl url(const QString &relative = QString()) const;
    QList<QUrl> urls(const QStringList &relative) const;

    // Folders end in "/"; files get `size` bytes.
    void make(const QStringList &entries, int size = 3);
    // A symbolic link at `relative` pointing to `target` (used as given).
    void link(const QString &target, const QString &relative);
    // An entry whose path below the tree is raw bytes (not necessarily UTF-8).
    void makeRaw(const QByteArray &relative, bool folder);
    // A named pipe.
    void makeFifo(const QString &relative);
    void setMode(const QString &relative, int mode);

private:
    QTemporaryDir m_dir;
    QList<QByteArray> m_raw; // removed by hand: Qt cannot name them
};

// Relative paths of ids below the tree ("" for the tree itself).
QStringList relativeIds(const LibraryTree &tree, const QStringList &ids);

// Runs `probe` where permission bits are enforced. Root ignores them, so as
// root the probe runs in a child process that has become an unprivileged user
// and sends its lines back. Absent (with `why` set) when that is impossible.
std::optional<QStringList> withPermissionsEnforced(const LibraryTree &tree, const std::function<QStringList()> &probe,
                                                   QString *why);
