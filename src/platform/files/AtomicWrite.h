#pragma once
// Replacing a file so that a reader sees either the old or the new content,
// never a truncated one: the bytes go to a fresh file beside the target, are
// flushed to disk, and that file is renamed over the target.
//
// ReplacementFile is that one mechanism; writeAtomically() is its use for
// stores and exports, and the tag writers build on it too.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/types.h>

namespace Files {

// Writes bytes to path atomically, creating the missing folders. An existing
// file keeps its permissions; a new one, or one that replaces a link, gets
// newFileMode (the usual 0666) less the umask. On failure the target is
// untouched, no temporary file is left behind, and error (when given) says
// why; errorNumber (when given) gets the errno.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr, int *errorNumber = nullptr,
                     mode_t newFileMode = 0666);

// A new file that is to replace another in the same folder. It is unnamed
// where the system allows it (O_TMPFILE), so a process killed halfway leaves
// nothing behind, and gets its name only just before the rename; elsewhere it
// is a hidden file with a unique name from the start. Whatever has not been
// renamed over its target is removed on every way out. Paths are native
// (encoded) bytes, so any file name the system allows works.
class ReplacementFile
{
public:
    // Creates the file in an existing folder with mode (less the umask); its
    // hidden name, when it needs one, is namePrefix and randomPartLength
    // characters of [0-9a-z].
    ReplacementFile(const QByteArray &folder, const QByteArray &namePrefix, mode_t mode);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The errno of the last failure.
    int error() const { return m_error; }

    static constexpr qsizetype randomPartLength = 13; // a 64-bit number in base 36

    bool write(QByteArrayView bytes);
    // Flushes the file to disk, the slow step of commit(), for a caller that
    // checks the target once more after it. False on failure.
    bool flush();
    // Gives the file its hidden name (unless it has one), the step of
    // commit() before the rename, for a caller whose last check is to come
    // after it. False on failure.
    bool name();
    // Flushes the file to disk (unless flush() did), names it, closes it (a
    // late write error counts) and renames it over target, a path in the same
    // folder. With syncFolder the folder is flushed too, so the rename itself
    // lasts; a failure there loses nothing. False when the target was not
    // replaced.
    bool commit(const QByteArray &target, bool syncFolder);

private:
    bool fail();
    QByteArray temporaryName() const;

    QByteArray m_folder;
    QByteArray m_prefix;
    int m_fd = -1;
    QByteArray m_name;
    int m_error = 0;
    bool m_flushed = false;
};

} // namespace Files
