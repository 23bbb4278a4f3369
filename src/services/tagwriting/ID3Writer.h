#pragma once
// Writes tag fields into an MP3 file as an ID3v2.3 tag at its start, the
// edited frames first. Frames of the old tag that are not replaced are kept,
// as the tag reader's walk finds them (ID3v2Frames); a tag that walk cannot
// account for whole (bytes that are neither frames nor padding, sizes read two
// ways) is not written over: the save is refused. Everything after the old tag
// (audio, an ID3v1 tag, any trailer) stays byte for byte. A new cover takes
// the place of the old front cover only: every other picture stays. Frames of
// an ID3v2.4 or ID3v2.2 tag are carried over in their ID3v2.3 form
// (ID3v24Frames, ID3v22Frames); a v2.4 footer goes with its tag. A file whose
// only tag is an ID3v1 tag gets its values in the new tag, except those the
// fields replace, since the new tag hides it from readers.
// The new tag has no padding, so every write rewrites the whole file, atomically.

#include "services/tagwriting/ID3TagFields.h"
#include "services/tagwriting/TagFile.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

class ID3Writer
{
public:
    // Throws ID3WriterError: notAnMP3 unless the extension is "mp3" (any case),
    // ioError when the file cannot be read, its tag cannot be replaced safely,
    // or the new file cannot be written. On failure the file is unchanged.
    static void write(const ID3TagFields &fields, const QUrl &url);
    static void write(const ID3TagFields &fields, const QString &path);

    // The new file for the given old bytes: the new tag, then the old bytes
    // from audioOffset on. Throws ioError when the old tag's declared size runs
    // past the end of the file or the new tag is too large for its size field.
    static TagFile::Rewrite rewrite(const QByteArray &file, const ID3TagFields &fields);
    // The same from the start of a file of fileSize bytes and its last bytes
    // (128 hold an ID3v1 tag; without them, the end of head when it holds the
    // whole file); throws TagFile::MoreBytesNeeded when the old tag reaches
    // beyond head.
    static TagFile::Rewrite rewrite(QByteArrayView head, qint64 fileSize, const ID3TagFields &fields,
                                    QByteArrayView tail = {});

    // One frame in ID3v2.3 form.
    struct Frame
    {
        QByteArray id;    // 4 bytes
        QByteArray flags; // 2 bytes
        QByteArray body;
        QByteArray bytes() const;
    };

    // The old tag's full length (header, synchsafe size, a v2.4 footer where
    // one stands in file); 0 when there is none.
    static qint64 existingID3v2TagSize(QByteArrayView file);
    // The old frames not in excluded, as ID3v2.3 frames, in their order.
    // Throws ioError when the tag's walk cannot account for all it holds.
    static QList<Frame> keptFrames(QByteArrayView file, const QSet<QByteArray> &excluded);
    // The values of a 128-byte ID3v1 tag as ID3v2.3 frames, leaving out those
    // the fields replace; none when it is not one.
    static QList<Frame> id3v1Frames(QByteArrayView tag, const ID3TagFields &fields);
    // The picture a new front cover replaces: the first front cover; -1 when
    // there is none (the new cover is then added).
    static qsizetype pictureToReplace(const QList<Frame> &frames);
    // A text frame: UTF-16 with a little-endian byte-order mark, terminated.
    static QByteArray textFrame(const char *id, const QString &value);
    // A front-cover picture frame with an empty description.
    static QByteArray apicFrame(const QString &mimeType, const QByteArray &imageData);
    // The low 28 bits of value, 7 bits a byte, most significant first.
    static QByteArray synchsafe(quint32 value);

    // Frame ids that the present fields replace.
    static QSet<QByteArray> replacedFrameIds(const ID3TagFields &fields);

    // The largest frame area a tag size field can express.
    static constexpr qint64 maximumTagBodySize = (qint64(1) << 28) - 1;
};
