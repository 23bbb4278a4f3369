#pragma once
// Helpers for the tag-writing tests: building tag bytes by hand, strict
// parsers of what the writers must produce (written apart from the writers, so
// they check them), and file helpers.

#include "Fixtures.h"
#include "services/tagwriting/ID3TagFields.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace TagTest {

// --- building ---------------------------------------------------------------
QByteArray be32(quint32 value);
QByteArray le32(quint32 value);
QByteArray synchsafe32(quint32 value);
// A frame with a plain (v2.3) or synchsafe (v2.4) size.
QByteArray frame23(const QByteArray &id, const QByteArray &body, const QByteArray &flags = QByteArray(2, '\0'));
QByteArray frame24(const QByteArray &id, const QByteArray &body, const QByteArray &flags = QByteArray(2, '\0'));
// "ID3", version, revision 0, flags, synchsafe size of body, body.
QByteArray id3Tag(int version, const QByteArray &body, quint8 flags = 0);
// A text frame body in ISO-8859-1 (encoding 0).
QByteArray latin1Text(const QByteArray &text);

// An ID3v1 tag: each text NUL-padded to its field; with a track, ID3v1.1.
QByteArray id3v1Tag(const QByteArray &title, const QByteArray &artist, const QByteArray &album, const QByteArray &year,
                    const QByteArray &comment, std::optional<quint8> track, quint8 genre);
// One APE item and a whole APE tag (footer, and a header when asked) around items.
QByteArray apeItem(const QByteArray &key, const QByteArray &value, quint32 flags = 0);
QByteArray apeTag(const QList<QByteArray> &items, bool withHeader, quint32 version = 2000, quint32 flags = 0);
// A Lyrics3v2 block holding text as its lyrics field.
QByteArray lyrics3v2(const QByteArray &text);

// One FLAC metadata block with its header; last sets the last-block flag.
QByteArray flacBlock(quint8 type, const QByteArray &payload, bool last = false);
QByteArray vorbisComments(const QByteArray &vendor, const QList<QByteArray> &comments);
QByteArray pictureBlock(quint32 type, const QByteArray &mime, const QByteArray &data, quint32 width = 1,
                        quint32 height = 1);
// A STREAMINFO payload (34 bytes) that parses.
QByteArray streamInfo();

// --- strict parsing of the writers' output -----------------------------------
struct ID3Frame
{
    QByteArray id;
    QByteArray flags;
    QByteArray body;
};
struct ID3Tag
{
    QList<ID3Frame> frames;
    qsizetype end = 0; // where the audio starts
    QList<QByteArray> ids() const;
    QByteArray body(const QByteArray &id) const; // first frame of that id
};
// A v2.3 tag as the writer makes it: no flags, synchsafe size, frames that
// fill it exactly. Absent when the file does not hold one.
std::optional<ID3Tag> parseWrittenID3(const QByteArray &file);

struct FlacBlock
{
    quint8 type = 0;
    QByteArray payload;
};
struct FlacMetadata
{
    qsizetype start = 0; // where "fLaC" stands, after any ID3v2 tags
    QList<FlacBlock> blocks;
    qsizetype end = 0; // where the audio starts
    QList<int> types() const;
    QByteArray payload(quint8 type, int nth = 0) const;
};
// Any ID3v2 tags, "fLaC" and blocks up to the one flagged last. Absent when malformed.
std::optional<FlacMetadata> parseFlac(const QByteArray &file);

struct VorbisComments
{
    QByteArray vendor;
    QStringList comments;  // as UTF-8 (bytes that are not UTF-8 replaced)
    QList<QByteArray> raw; // as stored
};
std::optional<VorbisComments> parseVorbisComments(const QByteArray &payload);

struct Picture
{
    quint32 type = 0;
    QByteArray mime;
    QByteArray description;
    quint32 width = 0, height = 0, depth = 0, colours = 0;
    QByteArray data;
};
std::optional<Picture> parsePicture(const QByteArray &payload);

// The audio part of an MP3 (after any ID3v2 tag as measured by its size field,
// and a v2.4 footer)
// and of a FLAC file (after the last metadata block).
QByteArray mp3AudioPart(const QByteArray &file);
QByteArray flacAudioPart(const QByteArray &file);

// --- files ------------------------------------------------------------------
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray sha256(const QByteArray &bytes);
// Names in a folder that a tag write leaves behind when it does not finish.
// The environment of a process with the shim at shimPath preloaded.
QProcessEnvironment withPreloaded(const QString &shimPath);
// The environment of a process that finds no unnamed temporary files
// (O_TMPFILE), through the preloaded shim at shimPath.
QProcessEnvironment withoutUnnamedFiles(const QString &shimPath);
QStringList leftoverTemporaries(const QString &folder);
// Whether this process may take a read lease on a file in path's folder (a
// save there then takes one).
bool leasesHere(const QString &path);
// Starts tool (the tag-writing tool) on path, saving the title "Ours", with
// the hold shim at shim stopping it at step (see hold_shim.cpp); what it
// said by the time it is held there (or ends without being held).
QByteArray startHeld(QProcess &tool, const QString &toolPath, const QString &shim, const QString &path,
                     const QString &step);
// A large file of the format ("mp3" or "flac") at path: a tagged fixture with a
// cover whose audio part is repeated up to at least bytes (the writers never
// look into the audio, so it need not play). False when it cannot be made.
bool makeLargeFile(const QString &format, qint64 bytes, const QString &path);

// The expected KEY=value lines that ffprobe does not report for path.
QStringList missingProbedTags(const QString &path, const QStringList &expected);

// Runs a mutagen script on path (sys.argv[1]); its output lines, or one line
// saying why it failed.
QStringList mutagenLines(const QString &script, const QString &path);
// A new title with a character beyond Latin-1 and a 16x16 JPEG cover.
ID3TagFields newTitleAndCover();

// A short tagged fixture: old title, artist, album and album artist, the
// genre, the year 2001 and track 3, with a PNG cover when asked.
Fixtures::AudioRecipe taggedRecipe(const QString &format, const QString &genre, bool withCover);

} // namespace TagTest
