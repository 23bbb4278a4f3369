#pragma once
// Writes tag fields into a FLAC file: updates the first VORBIS_COMMENT block
// (or adds one) and, for a cover, replaces the front-cover PICTURE block (or
// adds one). The first VORBIS_COMMENT block is the file's tag; further ones,
// which some tools write, only lose the comments of the keys written (see
// clearUpdatedKeys), so what any reader shows of an untouched field stays
// as it was. ID3v2 tags before
// the stream marker and ID3v1 or APE tags at the end, which readers show
// where the comments lack a field or beside them, get the fields too
// (LeadingID3Tags, TrailingTags). Other pictures, other blocks and the audio
// frames are copied unchanged, in their order; padding is neither added nor
// resized. Every write rewrites the whole file, atomically.

#include "services/tagwriting/ID3TagFields.h"
#include "services/tagwriting/TagFile.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

class FLACTagWriter
{
public:
    // One metadata block between reading and writing; the last-block flag is
    // set again on output.
    struct Block
    {
        quint8 type = 0;
        QByteArray payload;
    };

    enum BlockType : quint8 {
        StreamInfo = 0,
        Padding = 1,
        VorbisComment = 4,
        Picture = 6
    };
    enum PictureType : quint32 {
        FrontCover = 3
    };

    // Throws ID3WriterError ioError when the file cannot be read, is not a
    // well-formed FLAC file as far as it is read, or cannot be written. On
    // failure the file is unchanged.
    static void write(const ID3TagFields &fields, const QUrl &url);
    static void write(const ID3TagFields &fields, const QString &path);

    // The new file for the given old bytes: "fLaC" and the new blocks, then the
    // old bytes from audioOffset on. Throws ioError as write() does.
    static TagFile::Rewrite rewrite(const QByteArray &file, const ID3TagFields &fields);
    // The same from the start of a file of fileSize bytes and its last bytes
    // (tail; head when it holds the whole file); throws
    // TagFile::MoreBytesNeeded when the metadata reaches beyond head or the
    // tags at the end beyond tail.
    static TagFile::Rewrite rewrite(QByteArrayView head, qint64 fileSize, const ID3TagFields &fields,
                                    QByteArrayView tail = {});

    // The metadata blocks up to the one flagged last, where the stream marker
    // "fLaC" stands (after any ID3v2 tags) and where the audio starts.
    static QList<Block> readBlocks(QByteArrayView head, qint64 fileSize, qint64 *streamStart, qint64 *audioOffset);
    // Where the stream marker stands: after the ID3v2 tags some rippers put
    // before it (a v2.4 footer included). Throws ioError when a tag runs past
    // the end of the file or no marker follows.
    static qint64 streamStart(QByteArrayView head, qint64 fileSize);
    // "fLaC" and the blocks, the last one flagged.
    static QByteArray encodeBlocks(const QList<Block> &blocks);

    // Comment keys and values written for the present fields. An empty value
    // removes the key's comments: readers take an empty comment for none.
    static QMap<QString, QString> commentUpdates(const ID3TagFields &fields);
    static QByteArray updatingVorbisComments(const QByteArray &payload, const QMap<QString, QString> &updates);

    // A VORBIS_COMMENT payload read: its vendor and its comments as stored.
    struct VorbisComments
    {
        QByteArray vendor;
        QList<QByteArray> comments;
    };
    // Throws ioError when the payload is cut off.
    static VorbisComments readVorbisComments(const QByteArray &payload);
    // Drops the comments of the updated keys from every VORBIS_COMMENT block
    // after the first; a block holding none of them stays byte for byte, one
    // holding some is rewritten with its other comments. A damaged one keeps
    // the others of those that stand whole before the damage (what readers
    // show of it), and goes when none is left.
    static void clearUpdatedKeys(QList<Block> *blocks, qsizetype first, const QMap<QString, QString> &updates);
    // The comments whose keys (in any letter case) are not among the updates.
    static QList<QByteArray> withoutKeys(const QList<QByteArray> &comments, const QMap<QString, QString> &updates);
    // The comments with the updates made: a key's first comment replaced in
    // its place, its later ones dropped, keys the comments lack appended.
    static QList<QByteArray> updatingComments(const QList<QByteArray> &comments, const QMap<QString, QString> &updates);
    static QByteArray makeVorbisComments(const QMap<QString, QString> &updates);
    static QByteArray encodeVorbisComments(const QByteArray &vendor, const QStringList &comments);
    static QByteArray encodeVorbisComments(const QByteArray &vendor, const QList<QByteArray> &comments);
    static QByteArray makePictureBlock(const QByteArray &imageData, const QString &mimeType);

    // The index of the front-cover PICTURE block a new cover replaces; -1 for none.
    static qsizetype pictureToReplace(const QList<Block> &blocks);

    static quint32 readUInt32LE(const QByteArray &bytes, qsizetype *cursor);
    static void appendUInt32LE(quint32 value, QByteArray *bytes);
    static void appendUInt32BE(quint32 value, QByteArray *bytes);

    static constexpr qsizetype maximumBlockSize = 0xFFFFFF;
};
