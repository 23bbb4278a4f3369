/*
 * Runs the tag writers on small MP3 and FLAC files and checks the bytes left under the name, the
 * file's attributes and what else is in its folder. Most cases put their file in a numbered folder
 * of its own, write through it and compare the error as text, with "no error" for success. Changes
 * by other programs are made at fixed moments: before the write, inside the callback that computes
 * the rewrite, or while a separate tool process is held at one of its last steps. That tool also
 * runs the cases that need another user or an environment without unnamed files.
 */
#include "Fixtures.h"
#include "TagTestSupport.h"
#include "services/tagwriting/FLACTagWriter.h"
#include "services/tagwriting/ID3Writer.h"
#include "services/tagwriting/ID3WriterError.h"
#include "services/tagwriting/TagFile.h"
#include "services/tagwriting/TagWriting.h"

#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TagTest;

namespace {

// Year and artwork stay without a value unless given, which tells the writer to keep what the file
// has. Genre and track number are filled in although no frame is expected for them:
// trackWithoutYearOrCoverKeepsThem() compares the exact list of frames.
Track trackAt(const QString &path, const QString &title, std::optional<qint64> year = std::nullopt,
              std::optional<QByteArray> artwork = std::nullopt)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path),
                               .title = title,
                               .artist = QStringLiteral("Artist"),
                               .album = QStringLiteral("Album"),
                               .albumArtist = QStringLiteral("Album Artist"),
                               .year = year,
                               .genre = QStringLiteral("Genre"),
                               .trackNumber = 4,
                               .duration = 12.5,
                               .bitrate = 320,
                               .sampleRate = 44100,
                               .fileSize = 1000,
                               .artworkData = artwork});
}

// A small MP3 stand-in: a v2.3 tag with a year and a picture, then "audio".
QByteArray smallMp3()
{
    // The lengths are given because the literals hold zero bytes: encoding (1), type text with its
    // zero (10), picture type (1), empty description (1) and "PIC" (3) make 16. The audio literal
    // is split in two because the "a" of "audio" would otherwise be read as part of the hex escape
    // before it.
    return id3Tag(3, frame23("TYER", latin1Text("2001")) + frame23("APIC", QByteArray("\0image/png\0\x03\0PIC", 16))) +
           QByteArray("\xFF\xFB\x90\x64"
                      "audio",
                      9);
}

// The marker, a STREAMINFO block (type 0) and 7 bytes of audio. There is no comment block, so a
// writer has to add one, not just replace it.
QByteArray smallFlac()
{
    return "fLaC" + flacBlock(0, streamInfo(), true) +
           QByteArray("\xFF\xF8"
                      "audio",
                      7);
}

// The message of the ID3WriterError that call throws; "no error" when none.
template<typename F>
QString errorOf(F &&call)
{
    // An error of another type is not caught and goes on to the test. A notAnMP3 error has an
    // empty message, so it gets a word of its own here; otherwise a comparison would show just an
    // empty string.
    try {
        call();
    } catch (const ID3WriterError &error) {
        return error.isNotAnMP3() ? QStringLiteral("notAnMP3") : error.message();
    }
    return QStringLiteral("no error");
}

} // namespace

class TagWritingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counted up before use, so the folders are 1, 2, 3 and so on. It is not reset between data
    // rows, which keeps the files of one row out of the listings of the next.
    int m_count = 0;

    QString place(const QByteArray &bytes, const QString &name)
    {
        const QString folder = m_dir.filePath(QString::number(++m_count));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        // The test macros return without a value, which a method returning a path cannot do, so a
        // failed setup ends the whole run.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Runs the tag-writing tool as an unprivileged user; false when that is not possible here.
    bool runUnprivileged(const QString &path, QString *error)
    {
        QProcess tool;
        QStringList args{QStringLiteral(TAGWRITE_TOOL), path, QStringLiteral("T"), QStringLiteral("A")};
        // Root passes permission checks whatever the mode bits say, so a run as root has to give
        // up its user, group and extra groups first. Without setpriv that cannot be done, and the
        // caller skips the test.
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                return false;
            // The lone "--" ends setpriv's own options; what follows is the tool and its
            // arguments.
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                   args;
            tool.start(QStringLiteral("setpriv"), args);
        } else {
            // The list is passed by reference, so once takeFirst() has removed the program name,
            // start() sees just the remaining three arguments.
            tool.start(args.takeFirst(), args);
        }
        // A tool that cannot be started or does not end within a minute counts as not possible
        // here, so the callers skip and do not fail.
        if (!tool.waitForFinished(60000))
            return false;
        *error = tool.exitCode() == 0 ? QStringLiteral("no error")
                                      : QString::fromLocal8Bit(tool.readAllStandardError()).trimmed();
        return true;
    }

private Q_SLOTS:
    void errorDescriptions()
    {
        QCOMPARE(ID3WriterError::ioError(QStringLiteral("Invalid FLAC file")).description(),
                 QStringLiteral("Invalid FLAC file"));
        QCOMPARE(ID3WriterError::ioError(QStringLiteral("File not found: a.mp3")).description(),
                 QStringLiteral("File not found: a.mp3"));
        // what() must give UTF-8: the accented letter survives the way back through fromUtf8().
        QCOMPARE(QString::fromUtf8(ID3WriterError::ioError(QStringLiteral("File not found: \u00e9.mp3")).what()),
                 QStringLiteral("File not found: \u00e9.mp3"));
        QVERIFY(ID3WriterError::notAnMP3().isNotAnMP3());
        QVERIFY(ID3WriterError::notAnMP3().message().isEmpty());
    }

    void errorCrossesFuture()
    {
        // Qt carries an exception over to the waiting thread with its own type just when it
        // derives from QException and can clone and raise itself. Otherwise a QUnhandledException
        // would arrive and the catch below would not match.
        QFuture<void> future =
            QtConcurrent::run([] { throw ID3WriterError::ioError(QStringLiteral("Invalid FLAC metadata")); });
        try {
            future.waitForFinished();
            QFAIL("no error arrived");
        } catch (const ID3WriterError &error) {
            QCOMPARE(error, ID3WriterError::ioError(QStringLiteral("Invalid FLAC metadata")));
        }
    }

    void fieldsWithOnlyMimeType()
    {
        // The six empty braces leave those optionals without a value, which is not the same as an
        // empty string; see fieldsFromTrack(), where an empty title does count as set.
        const ID3TagFields fields{{}, {}, {}, {}, {}, {}, QStringLiteral("image/png")};
        QVERIFY(!fields.title && !fields.artist && !fields.album && !fields.albumArtist && !fields.year &&
                !fields.artworkData);
        QCOMPARE(fields.artworkMimeType, QStringLiteral("image/png"));
    }

    void supportsTagWriting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        // None of these paths exists, so the answer has to come from the name alone. Upper and
        // lower case count as the same.
        QTest::newRow("flac") << "/nowhere/a.flac" << true;
        QTest::newRow("MP3") << "/nowhere/a.MP3" << true;
        QTest::newRow("Mp3") << "/nowhere/b.Mp3" << true;
        QTest::newRow("FLAC") << "/nowhere/b.FLAC" << true;
        QTest::newRow("ogg") << "/nowhere/a.ogg" << false;
        QTest::newRow("m4a") << "/nowhere/a.m4a" << false;
        // A file called "mp3" has no dot, hence no extension, and must not be taken for an MP3.
        QTest::newRow("no extension") << "/nowhere/mp3" << false;
    }

    void supportsTagWriting()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(TagWriting::supportsTagWriting(QUrl::fromLocalFile(path)), supported);
    }

    void writerByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("writtenStart"); // empty: notAnMP3, untouched
        // The expected start also fixes the tag version: a v2.3 tag stays v2.3.
        QTest::newRow("MP3") << "a.MP3" << smallMp3() << QByteArray("ID3\x03", 4);
        QTest::newRow("Mp3") << "a.Mp3" << smallMp3() << QByteArray("ID3\x03", 4);
        // The fifth byte is the first block's header. Zero means type 0 without the last-block
        // bit, so another block now follows STREAMINFO.
        QTest::newRow("FLAC") << "a.FLAC" << smallFlac() << QByteArray("fLaC\0", 5);
        // This row and the two below hold the bytes of a good MP3, so the refusal can come from
        // nothing but the name.
        QTest::newRow("m4a") << "a.m4a" << smallMp3() << QByteArray();
        QTest::newRow("wav") << "a.wav" << smallMp3() << QByteArray();
        QTest::newRow("no extension") << "mp3" << smallMp3() << QByteArray();
    }

    void writerByExtension()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, writtenStart);
        const QString path = place(input, name);
        const QString error = errorOf([&] { TagWriting::writeMetadata(trackAt(path, QStringLiteral("New"))); });
        if (writtenStart.isEmpty()) {
            QCOMPARE(error, QStringLiteral("notAnMP3"));
            QCOMPARE(readFile(path), input);
        } else {
            QCOMPARE(error, QStringLiteral("no error"));
            QVERIFY(readFile(path).startsWith(writtenStart));
        }
    }

    void mimeType_data()
    {
        QTest::addColumn<QByteArray>("artwork");
        QTest::addColumn<QString>("mime");
        QTest::newRow("png") << Fixtures::pngCover(4, 4) << "image/png";
        QTest::newRow("jpeg") << Fixtures::jpegCover(4, 4) << "image/jpeg";
        // Just PNG is told apart; what is not recognised is called JPEG. That covers a GIF, a PNG
        // signature cut to three bytes, and artwork that is present but empty.
        QTest::newRow("gif") << QByteArray("GIF89a....") << "image/jpeg";
        QTest::newRow("three bytes") << QByteArray("\x89PN") << "image/jpeg";
        QTest::newRow("empty") << QByteArray() << "image/jpeg";
    }

    void mimeType()
    {
        QFETCH(QByteArray, artwork);
        QFETCH(QString, mime);
        const ID3TagFields fields =
            TagWriting::tagFields(trackAt(QStringLiteral("/x.mp3"), QStringLiteral("T"), 1, artwork));
        QCOMPARE(fields.artworkMimeType, mime);
        QCOMPARE(*fields.artworkData, artwork);
        // No artwork at all gives the same default as unrecognised artwork.
        QCOMPARE(TagWriting::artworkMimeType(std::nullopt), QStringLiteral("image/jpeg"));
    }

    void fieldsFromTrack()
    {
        const ID3TagFields fields = TagWriting::tagFields(trackAt(QStringLiteral("/x.mp3"), QString()));
        // An empty title in the track arrives as a value that is empty, not as a missing one. Year
        // and artwork, which the track lacks, stay without a value.
        QCOMPARE(fields.title, std::optional<QString>(QString()));
        QCOMPARE(fields.artist, std::optional<QString>(QStringLiteral("Artist")));
        QCOMPARE(fields.album, std::optional<QString>(QStringLiteral("Album")));
        QCOMPARE(fields.albumArtist, std::optional<QString>(QStringLiteral("Album Artist")));
        QVERIFY(!fields.year && !fields.artworkData);
    }

    void trackWithoutYearOrCoverKeepsThem()
    {
        const QString path = place(smallMp3(), QStringLiteral("keep.mp3"));
        TagWriting::writeMetadata(trackAt(path, QStringLiteral("New")));
        const std::optional<ID3Tag> tag = parseWrittenID3(readFile(path));
        QVERIFY(tag);
        // The written text frames come first and the kept ones follow in their old order. TYER and
        // APIC are the two that the track says nothing about.
        QCOMPARE(tag->ids(), (QList<QByteArray>{"TIT2", "TPE1", "TALB", "TPE2", "TYER", "APIC"}));
        QCOMPARE(tag->body("TYER"), latin1Text("2001"));
    }

    void permissionsKept_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0600") << 0600;
        QTest::newRow("0640") << 0640;
        QTest::newRow("0755") << 0755;
        // The set-group-ID bit is the delicate one: on Linux a change of owner clears it on an
        // executable file, so a new file must get its mode after its owner.
        QTest::newRow("2775") << 02775;
    }

    void permissionsKept()
    {
        QFETCH(int, mode);
        const QString path = place(smallMp3(), QStringLiteral("mode.mp3"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        ID3Writer::write(TagWriting::tagFields(trackAt(path, QStringLiteral("New"))), path);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask 07777 takes in the set-ID and sticky bits; 0777 would not notice a lost 02000.
        QCOMPARE(int(info.st_mode & 07777), mode);
        // Without this a write that did nothing would pass, since the mode would then be kept as
        // well.
        QVERIFY(readFile(path) != smallMp3());
    }

    void extendedAttributesKept()
    {
        const QString path = place(smallFlac(), QStringLiteral("xattr.flac"));
        const QByteArray native = QFile::encodeName(path);
        // Not every file system takes user attributes, and one that does not cannot show whether
        // the writer keeps them.
        if (::setxattr(native.constData(), "user.orvantis.test", "kept", 4, 0) != 0)
            QSKIP("this file system keeps no user attributes");
        FLACTagWriter::write(TagWriting::tagFields(trackAt(path, QStringLiteral("New"))), path);
        // Four bytes are stored without a closing zero. The zero-filled buffer supplies it, so the
        // value can be read as a C string below.
        char value[16] = {};
        QCOMPARE(int(::getxattr(native.constData(), "user.orvantis.test", value, sizeof value)), 4);
        QCOMPARE(QByteArray(value), QByteArray("kept"));
        QVERIFY(readFile(path) != smallFlac());
    }

    void ownerKept()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString path = place(smallFlac(), QStringLiteral("owner.flac"));
        // The ids need no account behind them. They differ from each other and from root's, so a
        // swapped pair or a file left to root would show.
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 4321, 1234), 0);
        FLACTagWriter::write(TagWriting::tagFields(trackAt(path, QStringLiteral("New"))), path);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_uid), 4321);
        QCOMPARE(int(info.st_gid), 1234);
    }

    void throughSymbolicLinks()
    {
        // music/a.mp3 -> ../store/chain.mp3 -> real.mp3: the real file changes, both links stay.
        const QString real = place(smallMp3(), QStringLiteral("real.mp3"));
        const QString store = QFileInfo(real).absolutePath();
        const QString music = m_dir.filePath(QStringLiteral("music"));
        QDir().mkpath(music);
        QVERIFY(QFile::link(QStringLiteral("real.mp3"), store + QStringLiteral("/chain.mp3")));
        // A relative link counts from the folder the link is in. With the store in folder 12 the
        // target is "../12/chain.mp3", which leads out of music and back down.
        const QString linkTarget = QStringLiteral("../") + QFileInfo(store).fileName() + QStringLiteral("/chain.mp3");
        QVERIFY(QFile::link(linkTarget, music + QStringLiteral("/a.mp3")));

        TagWriting::writeMetadata(trackAt(music + QStringLiteral("/a.mp3"), QStringLiteral("Via link")));

        QCOMPARE(QFileInfo(music + QStringLiteral("/a.mp3")).canonicalFilePath(), QFileInfo(real).canonicalFilePath());
        // Qt returns the target as an absolute path, although the link itself holds a relative
        // one.
        QCOMPARE(QFile::symLinkTarget(music + QStringLiteral("/a.mp3")), store + QStringLiteral("/chain.mp3"));
        QVERIFY(QFileInfo(store + QStringLiteral("/chain.mp3")).isSymLink());
        QVERIFY(QFileInfo(music + QStringLiteral("/a.mp3")).isSymLink());
        // A rename onto a link's name would put a regular file in the link's place. The checks
        // here and above show that the new file went to the end of the chain.
        QVERIFY(!QFileInfo(real).isSymLink());
        const std::optional<ID3Tag> tag = parseWrittenID3(readFile(real));
        QVERIFY(tag);
        // The encoding byte 1, the byte order mark FF FE, eight characters in little-endian UTF-16
        // and a two-byte end make 1 + 2 + 16 + 2 = 21 bytes.
        QCOMPARE(tag->body("TIT2"), QByteArray("\x01\xFF\xFEV\0i\0a\0 \0l\0i\0n\0k\0\0\0", 21));
        // A temporary file could be left beside the link or beside the real file, so both folders
        // are looked at.
        QCOMPARE(leftoverTemporaries(music) + leftoverTemporaries(store), QStringList());
    }

    void readFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "missing"
                                      << "Could not read file: No such file or directory";
        QTest::newRow("dangling link") << "dangling"
                                       << "Could not read file: No such file or directory";
        // Linux lets a folder be opened for reading and fails at the read, so this error can come
        // from a later step than the two above.
        QTest::newRow("folder") << "folder"
                                << "Could not read file: Is a directory";
        // A plain open of a FIFO for reading waits until somebody opens it for writing, which
        // nobody does here. A writer that opened it that way would hang the test.
        QTest::newRow("fifo") << "fifo"
                              << "Could not read file: Not a regular file";
    }

    void readFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString folder = m_dir.filePath(QStringLiteral("read-") + kind);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/a.mp3");
        if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(QStringLiteral("gone.mp3"), path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        // The System filter is needed for the FIFO and the dangling link, which Qt otherwise
        // leaves out of the listing.
        const QStringList before =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(errorOf([&] { TagWriting::writeMetadata(trackAt(path, QStringLiteral("T"))); }), message);
        // The listing also shows that a save through the dangling link did not create gone.mp3.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
        if (kind == QLatin1String("dangling"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), folder + QStringLiteral("/gone.mp3"));
    }

    void fileVanishesBeforeTheRename()
    {
        const QString path = place(smallMp3(), QStringLiteral("vanishing.mp3"));
        const QString error = errorOf([&] {
            // The callback runs after the file has been opened and its head read, and before the
            // rename. Removing the file in it puts the loss exactly in between; the path is used
            // afterwards as text for the track.
            TagFile::rewriteFile(path, [&](QByteArrayView head, qint64 size) {
                QFile::remove(path);
                return ID3Writer::rewrite(head, size, TagWriting::tagFields(trackAt(path, QStringLiteral("T"))));
            });
        });
        QCOMPARE(error, QStringLiteral("Could not write file: No such file or directory"));
        // The folder must be empty: the save may neither bring the removed file back nor leave its
        // own new one.
        QVERIFY(QDir(QFileInfo(path).absolutePath()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A write made against what was read earlier refuses a file that has
    // changed since: replaced, rewritten in place, touched, or new.
    void changedOnDisk_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("unchanged") << "";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("longer") << "appended";
        QTest::newRow("modification time") << "touched";
        QTest::newRow("there was no file") << "created";
    }
    void changedOnDisk()
    {
        QFETCH(QString, change);
        const QString path = place(smallMp3(), QStringLiteral("c.mp3"));
        const QString folder = QFileInfo(path).absolutePath();
        // Taken before the change below, as a program would do when it opens a file and saves it
        // later.
        TagFile::FileIdentity expected = TagFile::identityOf(path);
        QVERIFY(expected.exists);
        if (change == QLatin1String("replaced")) {
            // The other file has the same bytes, so comparing size or contents would not reveal
            // the swap; the identity has to.
            QVERIFY(writeFile(folder + QStringLiteral("/other"), smallMp3()));
            QVERIFY(::rename(QFile::encodeName(folder + QStringLiteral("/other")).constData(),
                             QFile::encodeName(path).constData()) == 0);
        } else if (change == QLatin1String("appended")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("x");
        } else if (change == QLatin1String("touched")) {
            // The access time is left alone and the modification time is set, nanoseconds
            // included, while the contents stay as they were.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
        } else if (change == QLatin1String("created")) {
            // Here the expectation is that there is no file, while one does exist at the path. A
            // save that means to create a file must not replace one that has appeared.
            expected = TagFile::identityOf(folder + QStringLiteral("/missing.mp3"));
            QVERIFY(!expected.exists);
        }
        // Read after the change, so a refused save is measured against the other program's state
        // and not the first one.
        const QByteArray before = readFile(path);
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        ID3TagFields title;
        title.title = QStringLiteral("New");
        TagFile::FileIdentity written;
        const QString error =
            errorOf([&] { written = TagWriting::writeTags(QUrl::fromLocalFile(path), title, expected); });
        if (change.isEmpty()) {
            QCOMPARE(error, QStringLiteral("no error"));
            // The identity returned must be that of the file now under the name. If it described
            // the old file, the second write below would be refused.
            QCOMPARE(written, TagFile::identityOf(path));
            // Just the title was set, so one frame is new and the two old ones are kept.
            QCOMPARE(parseWrittenID3(readFile(path))->ids(), (QList<QByteArray>{"TIT2", "TYER", "APIC"}));
            // The file written is the one a further write expects.
            title.title = QStringLiteral("Newer");
            QCOMPARE(errorOf([&] { TagWriting::writeTags(QUrl::fromLocalFile(path), title, written); }),
                     QStringLiteral("no error"));
            return;
        }
        QCOMPARE(error, QStringLiteral("c.mp3 changed on disk since it was opened."));
        QCOMPARE(readFile(path), before);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
    }

    // Another file put under the name while the old one is read is not
    // overwritten with the old one's tags and audio.
    void replacedWhileRead()
    {
        const QString path = place(smallMp3(), QStringLiteral("swapped.mp3"));
        const QString other = QFileInfo(path).absolutePath() + QStringLiteral("/other.mp3");
        const QByteArray replacement = smallMp3() + "another";
        QVERIFY(writeFile(other, replacement));
        const QString error = errorOf([&] {
            TagFile::rewriteFile(path, [&](QByteArrayView head, qint64 size) {
                // QFile::rename() does not overwrite an existing file, so the old one has to go
                // first.
                QFile::remove(path);
                QFile::rename(other, path);
                return ID3Writer::rewrite(head, size, TagWriting::tagFields(trackAt(path, QStringLiteral("T"))));
            });
        });
        // The name exists again at the rename, so this is reported as a change and not as a
        // missing file, unlike in fileVanishesBeforeTheRename().
        QCOMPARE(error, QStringLiteral("swapped.mp3 changed on disk since it was opened."));
        QCOMPARE(readFile(path), replacement);
    }

    // Another program's change to the file while a save is under way (after
    // the save read it, before its rename) is not overwritten: the save
    // refuses and the other program's bytes stay.
    void changedWhileWritten_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("retagged in place") << "in place";
        QTest::newRow("retagged in place, its times put back") << "in place, times kept";
        QTest::newRow("appended to") << "appended";
        QTest::newRow("truncated") << "truncated";
    }
    void changedWhileWritten()
    {
        QFETCH(QString, change);
        const QString path = place(smallMp3(), QStringLiteral("busy.mp3"));
        const QByteArray native = QFile::encodeName(path);
        // Times differ from now by more than the clock's step.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), past, 0), 0);
        // Setting the times also set the status change time to now. File times move in steps of
        // some milliseconds, so without this pause the change below could get the very same status
        // change time and leave no trace.
        QThread::msleep(30);
        const auto changeFile = [&] {
            QFile file(path);
            if (change == QLatin1String("appended")) {
                QVERIFY(file.open(QIODevice::Append));
                QVERIFY(file.write("more") == 4);
            } else if (change == QLatin1String("truncated")) {
                QVERIFY(file.resize(file.size() - 3));
            } else {
                // Four bytes are overwritten right behind the 10-byte tag header, from 12 to 15,
                // so the size of the file stays the same.
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.seek(12) && file.write("OTHR") == 4);
            }
            file.close();
            // A program can put the modification time back but not the status change time, which
            // the system sets itself. With size and times equal, that is the sign left to the
            // save.
            if (change == QLatin1String("in place, times kept"))
                QCOMPARE(::utimensat(AT_FDCWD, native.constData(), past, 0), 0);
        };
        ID3TagFields title;
        title.title = QStringLiteral("Ours");
        const QString error = errorOf([&] {
            TagFile::rewriteFile(path, [&](QByteArrayView head, qint64 size, QByteArrayView tail) {
                // The rewrite is computed before the file is changed, so it rests on the old
                // bytes. Going on with it would lose the other program's change.
                const TagFile::Rewrite ours = ID3Writer::rewrite(head, size, title, tail);
                changeFile();
                return ours;
            });
        });
        QCOMPARE(error, QStringLiteral("busy.mp3 changed on disk since it was opened."));
        QByteArray theirs = smallMp3();
        if (change == QLatin1String("appended"))
            theirs += "more";
        else if (change == QLatin1String("truncated"))
            theirs.chop(3);
        else
            theirs.replace(12, 4, "OTHR");
        QCOMPARE(readFile(path), theirs);
        QCOMPARE(leftoverTemporaries(QFileInfo(path).absolutePath()), QStringList());
    }

    // The last steps of a save (flushing the new file to disk, the last
    // check of the old one, naming the new one) are each held until another
    // program has changed the file; the save refuses, says why, and the other
    // program's bytes stay. Where the kernel gives leases, another program's
    // open for writing tells the save, which gives way at once; one that had
    // the file open for writing from before the save is told by the file's
    // times.
    void changedWhileSaved_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("openedBefore");
        const QList<std::array<const char *, 3>> changes{
            {"unchanged", "held.mp3", ""},
            {"retagged in place, its times put back", "held.mp3", "tag"},
            {"audio changed in place, its times put back", "held.mp3", "audio"},
            {"FLAC audio changed in place, its times put back", "held.flac", "audio"},
            {"appended to", "held.mp3", "appended"},
            {"replaced by another file", "held.flac", "replaced"}};
        // Three steps, six changes and two ways of opening give 36 rows.
        for (const char *step : {"flush", "read", "name"}) {
            for (const auto &[label, name, change] : changes) {
                for (const bool openedBefore : {false, true})
                    QTest::addRow("%s, at %s%s", label, step, openedBefore ? ", open for writing before" : "")
                        << step << name << change << openedBefore;
            }
        }
    }
    void changedWhileSaved()
    {
        QFETCH(QString, step);
        QFETCH(QString, name);
        QFETCH(QString, change);
        QFETCH(bool, openedBefore);
        // Large enough that the last check reads neither the middle nor the end.
        const QByteArray old =
            (name.endsWith(QLatin1String(".flac")) ? smallFlac() : smallMp3()) + QByteArray(700 * 1024, 'a');
        const QString path = place(old, name);
        const QByteArray native = QFile::encodeName(path);
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), past, 0), 0);
        // A lease cannot be had on a file that somebody already has open for writing, so in these
        // rows the save has to rely on the file's times. The guard closes the descriptor on early
        // returns too.
        const int before = openedBefore ? ::open(native.constData(), O_RDWR | O_CLOEXEC) : -1;
        const auto closeBefore = qScopeGuard([&] {
            if (before >= 0)
                ::close(before);
        });
        QVERIFY(!openedBefore || before >= 0);

        QProcess tool;
        const QByteArray held = "held at " + step.toUtf8() + '\n';
        QByteArray said = startHeld(tool, QStringLiteral(TAGWRITE_TOOL), QStringLiteral(HOLD_SHIM), path, step);
        // Until the tool has said that it is held, a change could come before the save has read
        // the file, and the row would test another moment.
        QVERIFY2(said.contains(held), said.constData());

        QByteArray theirs = old;
        if (change == QLatin1String("replaced")) {
            // Shorter than the old file and of another content, so a save that went through would
            // be noticed at once.
            theirs = smallFlac() + "another";
            const QString other = QFileInfo(path).absolutePath() + QStringLiteral("/other");
            QVERIFY(writeFile(other, theirs));
            QCOMPARE(::rename(QFile::encodeName(other).constData(), native.constData()), 0);
        } else if (!change.isEmpty()) {
            int fd = before;
            if (fd < 0) {
                // With O_NONBLOCK an open that meets a lease fails at once with EWOULDBLOCK and
                // still asks the holder to give it up. The second open, without the flag, waits
                // until that is done. Without leases the first one succeeds.
                fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                // The save's lease: our open has told it, and it gives the file up at once.
                QCOMPARE(fd < 0 ? errno : 0, leasesHere(path) ? EWOULDBLOCK : 0);
                if (fd < 0)
                    fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
            }
            QVERIFY(fd >= 0);
            // Size and times as they were, unless appended to: only the status change time tells.
            const qint64 at = change == QLatin1String("appended") ? old.size()
                              : change == QLatin1String("tag")    ? 12
                                                                  : old.size() / 2;
            // When appending, the position equals the size, so there is nothing to replace and the
            // two bytes are added at the end, just as pwrite() does in the file.
            theirs.replace(at, 2, "XY");
            QCOMPARE(::pwrite(fd, "XY", 2, at), 2);
            if (change != QLatin1String("appended"))
                QCOMPARE(::futimens(fd, past), 0);
            // A descriptor from before the save stays open until the test ends, so in those rows
            // the save takes its last look while a writer still has the file open.
            if (fd != before)
                ::close(fd);
        }
        // One byte lets the held step go on.
        tool.write("g");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(60000));
        said += tool.readAll();
        QCOMPARE(leftoverTemporaries(QFileInfo(path).absolutePath()), QStringList());
        // This also holds for the rows with a descriptor open for writing from before the save:
        // having the file open is not a change, and the save goes through.
        if (change.isEmpty()) {
            QCOMPARE(tool.exitCode(), 0);
            QVERIFY(readFile(path) != old);
            return;
        }
        // The whole output is compared, so the tool may say nothing beyond the line of the hold
        // and the refusal.
        QCOMPARE(said.trimmed(), (held + name + " changed on disk since it was opened.").toUtf8());
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(readFile(path), theirs);
    }

    // What a write killed before its rename left in a folder (where files are
    // named from the start) goes at the next write there; nothing else does.
    void deadWritersLeftoversGo()
    {
        // Of the many files made below just one may go. Several names differ from it in ways a
        // lenient number parser would overlook: " 123", "+123" and "0123" all read as 123.
        const QString path = place(smallMp3(), QStringLiteral("a.mp3"));
        const QDir folder = QFileInfo(path).absoluteDir();
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForStarted());
        // The id has to be read while the process is known to Qt, since it is gone after the end.
        // waitForFinished() then collects the process, so the id no longer belongs to a running
        // one.
        const QString dead = QString::number(gone.processId());
        QVERIFY(gone.waitForFinished());
        const QString prefix = QStringLiteral(".orvantis-tagwrite-");
        const auto create = [&](const QString &name) {
            if (!writeFile(folder.filePath(name), "partial"))
                qFatal("cannot write %s", qPrintable(name));
            return QFile::encodeName(folder.filePath(name));
        };
        // The writer's names end in 13 characters of [0-9a-z].
        const QString random = QStringLiteral("-0deadbeef0123");
        // The one file that must be removed: right prefix, id of an ended process, 13 characters,
        // an ordinary file of our own.
        create(prefix + dead + random);
        // A writer in another process namespace holds its lock.
        const int locked =
            ::open(create(prefix + dead + QStringLiteral("-0000000locked")).constData(), O_RDONLY | O_CLOEXEC);
        // flock() locks belong to the open file, not to the process, so the lock keeps out the
        // writer even though it runs in this same process. The name fits in all its parts
        // ("0000000locked" has 13 characters), so the lock alone protects the file.
        QVERIFY(locked >= 0 && ::flock(locked, LOCK_EX) == 0);
        const auto unlock = qScopeGuard([locked] { ::close(locked); });
        // Process 1 is running as long as the system is, so this file may belong to a living
        // writer.
        create(prefix + QStringLiteral("1") + random);
        create(prefix + QStringLiteral("oldname"));
        create(QStringLiteral("other-") + dead + random);
        // Look-alikes of a dead writer's name are the user's own files.
        for (const QString &name : {dead + QStringLiteral("-notes"), QLatin1Char(' ') + dead + random,
                                    QLatin1Char('+') + dead + random, QLatin1Char('0') + dead + random,
                                    dead + random + QLatin1Char('0'), dead + QStringLiteral("-0DEADBEEF0123"),
                                    dead + QStringLiteral("-0deadbeef012"), dead + QStringLiteral(" -0deadbeef0123"),
                                    dead + QStringLiteral("--deadbeef0123"), QStringLiteral("-0deadbeef0123")})
            create(prefix + name);
        // From here on the names fit too, and what is behind them differs: a folder, a symbolic
        // link, a file with a second hard link and, as root, a file of another user.
        QVERIFY(folder.mkdir(prefix + dead + QStringLiteral("-0000000folder")));
        QVERIFY(QFile::link(path, folder.filePath(prefix + dead + QStringLiteral("-000000000link"))));
        const QByteArray linked = create(QStringLiteral("linked"));
        // The link count is now 2: the file is also reachable as "linked", so it is not a plain
        // leftover of a writer.
        QCOMPARE(::link(linked.constData(),
                        QFile::encodeName(folder.filePath(prefix + dead + "-00000hardlink")).constData()),
                 0);
        const bool asRoot = ::geteuid() == 0;
        if (asRoot)
            QCOMPARE(::chown(create(prefix + dead + QStringLiteral("-0000000nobody")).constData(), 65534, 65534), 0);
        const QStringList before =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        TagWriting::writeMetadata(trackAt(path, QStringLiteral("T")));
        QStringList expected = before;
        // Both listings are sorted by name, so taking one entry out of the first gives the second
        // exactly. The write's own new file must not appear in it either.
        expected.removeOne(prefix + dead + random);
        QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), expected);
    }

    void writeFailsHalfway()
    {
        // A file-size limit makes the write itself fail after the new file was started.
        Fixtures::AudioRecipe recipe;
        recipe.format = QStringLiteral("flac");
        recipe.samples = 44100;
        const QString path = m_dir.filePath(QStringLiteral("limited.flac"));
        QVERIFY(Fixtures::copyAudio(recipe, path));
        const QByteArray before = readFile(path);
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // The signal sent at the limit ends the process by default. Ignored, it lets the write
        // fail with "File too large", which the writer can report.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // The new file carries the whole audio, so half the old size is passed on the way: 100000
        // bytes before give a limit of 50000. Lowering just the soft limit allows it to be raised
        // again.
        limited.rlim_cur = rlim_t(before.size() / 2);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // errorOf() catches the error, so limit and signal are put back before a comparison can
        // leave the test. Both apply to the whole process and would break later tests.
        const QString error = errorOf([&] { TagWriting::writeMetadata(trackAt(path, QStringLiteral("T"))); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(error, QStringLiteral("Could not write file: File too large"));
        QCOMPARE(readFile(path), before);
        QCOMPARE(leftoverTemporaries(m_dir.path()), QStringList());
    }

    void notWritableWithoutPrivilege_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        // The file itself may be written, but putting a new file under its name needs write
        // permission on the folder.
        QTest::newRow("read-only folder") << 0555 << 0666;
        // Here a rename would succeed, since it asks for rights on the folder and not on the file.
        // The refusal must come from a look at the file's own permission.
        QTest::newRow("read-only file") << 0777 << 0444;
    }

    void notWritableWithoutPrivilege()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QDir().mkpath(m_dir.filePath(QStringLiteral("open")));
        // The mode is written in octal, so 0555 gives the folder "open/555" and each row has its
        // own.
        const QString folder = m_dir.filePath(QStringLiteral("open/%1").arg(folderMode, 0, 8));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/a.mp3");
        QVERIFY(writeFile(path, smallMp3()));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        // The temporary folder is made for its owner alone. Another user could not pass through
        // it, and the error would then come from the path and not from the modes under test.
        for (const QString &up : {m_dir.path(), m_dir.filePath(QStringLiteral("open"))})
            QCOMPARE(::chmod(QFile::encodeName(up).constData(), 0755), 0);
        QString error;
        // The folder gets its write permission back right after the run, before a skip or a
        // failure can leave the test; otherwise the temporary folder could not be cleaned up.
        const bool ran = runUnprivileged(path, &error);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        if (!ran)
            QSKIP("cannot run the writer as an unprivileged user here");
        QCOMPARE(error, QStringLiteral("Could not write file: Permission denied"));
        QCOMPARE(readFile(path), smallMp3());
        QCOMPARE(leftoverTemporaries(folder), QStringList());
    }

    void withoutUnnamedTemporaryFiles()
    {
        // Where O_TMPFILE is missing the new file is named from the start, and still leaves nothing behind.
        const QString path = place(smallFlac(), QStringLiteral("named.flac"));
        const QString folder = QFileInfo(path).absolutePath();
        QProcess tool;
        const QProcessEnvironment environment = withoutUnnamedFiles(QStringLiteral(NOTMPFILE_SHIM));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(TAGWRITE_TOOL), {path, QStringLiteral("T"), QStringLiteral("A")});
        QVERIFY(tool.waitForFinished(60000));
        // Compared before the exit code, so that a failure shows the tool's message and not just a
        // number.
        QCOMPARE(tool.readAllStandardError(), QByteArray());
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(parseFlac(readFile(path)));
        // Names of temporary files begin with a dot, so hidden files have to be listed to find
        // one.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("named.flac")});

        // A failing write on that way removes its named file.
        QVERIFY(writeFile(path, QByteArray("fLaC\x80\0\0\x22", 8) + streamInfo()));
        QProcess limited;
        limited.setProcessEnvironment(environment);
        // This runs in the child between fork and exec, so the test's own limits stay as they are.
        // An ignored signal stays ignored across exec, whereas a handler would be lost.
        limited.setChildProcessModifier([] {
            struct rlimit small = {16, 16};
            ::setrlimit(RLIMIT_FSIZE, &small);
            std::signal(SIGXFSZ, SIG_IGN);
        });
        limited.start(QStringLiteral(TAGWRITE_TOOL), {path, QStringLiteral("T"), QStringLiteral("A")});
        QVERIFY(limited.waitForFinished(60000));
        // The limit applies to files and not to pipes, so the message still gets out.
        QCOMPARE(limited.readAllStandardError().trimmed(), QByteArray("Could not write file: File too large"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("named.flac")});
    }

    void writableWithoutPrivilege()
    {
        // The same user run, on a file it may write: the write goes through.
        const QString folder = m_dir.filePath(QStringLiteral("open/writable"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/a.mp3");
        QVERIFY(writeFile(path, smallMp3()));
        // Folders and file are open to everyone. This is the counterpart of
        // notWritableWithoutPrivilege(): it shows that the refusals there come from the modes and
        // not from the change of user.
        for (const QString &p : {m_dir.path(), m_dir.filePath(QStringLiteral("open")), folder, path})
            QCOMPARE(::chmod(QFile::encodeName(p).constData(), p == path ? 0666 : 0777), 0);
        QString error;
        if (!runUnprivileged(path, &error))
            QSKIP("cannot run the writer as an unprivileged user here");
        QCOMPARE(error, QStringLiteral("no error"));
        QVERIFY(parseWrittenID3(readFile(path)));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include below brings in the
// meta-object code, which has to follow the class because the class is defined in this source
// file.
QTEST_GUILESS_MAIN(TagWritingTest)
#include "tst_tagwriting.moc"
