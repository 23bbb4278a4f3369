/*
 * Builds real folders, files, links and pipes in a temporary directory for the scanner tests, and
 * runs probes on them under an ordinary user's permissions. The making functions take paths
 * relative to the tree and join them to its root through path(), while makeRaw() joins bytes so
 * that names need not be valid text. Raw entries are also recorded, because the destructor must
 * remove them before the temporary directory deletes the rest. A link, raw entry or pipe that
 * cannot be made ends the test program.
 */
#include "LibraryTree.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

LibraryTree::LibraryTree()
{
    // Readable by others, for probes that drop privileges.
    ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
}

LibraryTree::~LibraryTree()
{
    // Newest first, so that a raw file made inside a raw folder is gone before rmdir() is tried on
    // the folder, which must be empty. On a file rmdir() fails and unlink() takes over.
    for (auto it = m_raw.crbegin(); it != m_raw.crend(); ++it) {
        if (::rmdir(it->constData()) != 0)
            ::unlink(it->constData());
    }
}

QString LibraryTree::path(const QString &relative) const
{
    return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
}

QUrl LibraryTree::url(const QString &relative) const
{
    return QUrl::fromLocalFile(path(relative));
}

QList<QUrl> LibraryTree::urls(const QStringList &relative) const
{
    QList<QUrl> result;
    for (const QString &entry : relative)
        result << url(entry);
    return result;
}

void LibraryTree::make(const QStringList &entries, int size)
{
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path(entry));
            continue;
        }
        QDir().mkpath(QFileInfo(path(entry)).absolutePath());
        QFile file(path(entry));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(size, 'x'));
    }
}

// The target need not exist and may be the link itself, which is how dangling links and loops are
// made. A relative target is resolved from the link's own folder.
void LibraryTree::link(const QString &target, const QString &relative)
{
    QDir().mkpath(QFileInfo(path(relative)).absolutePath());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()) != 0)
        qFatal("cannot make link %s", qPrintable(relative));
}

// Makes one level only: the parent must exist already.
void LibraryTree::makeRaw(const QByteArray &relative, bool folder)
{
    const QByteArray full = QFile::encodeName(path()) + '/' + relative;
    // A failed open() passes -1 to close(), which fails as well, so one result covers both calls.
    const int result = folder ? ::mkdir(full.constData(), 0755)
                              : ::close(::open(full.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (result != 0)
        qFatal("cannot make raw entry");
    m_raw.append(full);
}

void LibraryTree::makeFifo(const QString &relative)
{
    if (::mkfifo(QFile::encodeName(path(relative)).constData(), 0644) != 0)
        qFatal("cannot make pipe");
}

void LibraryTree::setMode(const QString &relative, int mode)
{
    ::chmod(QFile::encodeName(path(relative)).constData(), mode_t(mode));
}

// The slash after the base keeps a sibling such as /tmp/ab from counting as below /tmp/a. An id
// outside the tree is returned unchanged, so it shows up in a failed comparison.
QStringList relativeIds(const LibraryTree &tree, const QStringList &ids)
{
    QStringList result;
    const QString base = tree.path();
    for (const QString &id : ids)
        result << (id == base ? QString() : id.startsWith(base + QLatin1Char('/')) ? id.mid(base.size() + 1) : id);
    return result;
}

std::optional<QStringList> withPermissionsEnforced(const LibraryTree &tree, const std::function<QStringList()> &probe,
                                                   QString *why)
{
    if (::geteuid() != 0)
        return probe();

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe");
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *why = QStringLiteral("cannot fork");
        return std::nullopt;
    }
    // The child leaves through _exit() in each case, so it runs no destructors and cannot delete
    // the tree the parent still uses.
    if (child == 0) {
        ::close(channel[0]);
        const gid_t nobody = 65534;
        // Groups go first: after setuid() the process no longer has the right to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::geteuid() == 0)
            ::_exit(3);
        if (::access(QFile::encodeName(tree.path()).constData(), R_OK | X_OK) != 0)
            ::_exit(4);
        // Lines are joined by newlines, so a probe's own lines must not contain one.
        const QByteArray out = probe().join(QLatin1Char('\n')).toUtf8();
        qsizetype written = 0;
        while (written < out.size()) {
            const ssize_t n = ::write(channel[1], out.constData() + written, size_t(out.size() - written));
            if (n <= 0)
                ::_exit(5);
            written += n;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    // Read to the end before waiting, as a child blocked on a full pipe would never exit. The end
    // comes only because the parent has closed its own write end.
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? QStringLiteral("cannot become an unprivileged user")
               : WIFEXITED(status) && WEXITSTATUS(status) == 4
                   ? QStringLiteral("the test folder is not reachable by an unprivileged user")
                   : QStringLiteral("the probe failed (status %1)").arg(status);
        return std::nullopt;
    }
    // Splitting an empty string would give a list with one empty line instead of none.
    if (out.isEmpty())
        return QStringList();
    return QString::fromUtf8(out).split(QLatin1Char('\n'));
}
