#pragma once
// What the player knows of its own containers before FFmpeg sees a file.
//
// FFmpeg reads only what the player plays: the demuxers of MP3, MP4/M4A,
// FLAC, WAV, AIFF, ADTS AAC and Ogg, never a playlist or a script that names
// other files. For the usual file (its extension and its first bytes after
// any ID3v2 tag agree) the demuxer is named outright, and FFmpeg starts
// after the tag: it never runs its probes over a cover it does not need.
//
// Sizes that a damaged or hostile file claims (RIFF and AIFF chunks) are
// checked against the file first: one that reaches past the end is cut to
// the end in what FFmpeg sees, so a 48 KB file cannot make it allocate
// gigabytes.
//
// FFmpeg reads the ordinary leading ID3v2 tags as they are; the tag reader
// reads them by its own walk all the same, and is the one source of tags.
// Tags holding more than ordinary ones (see leadingTagsShown) are shown to
// FFmpeg as tags it cannot read, which it passes over: its reader inflates
// compressed frames to whatever size they claim, and keeps every entry,
// searching those it holds on each insertion. So are the tags between the
// frames of raw AAC and the WAV and AIFF tag chunks.

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class MediaInput;

namespace Containers {

// More than any audio frame (a FLAC frame stays under 2 MB, the others'
// under 64 KB) or gap between frames of a real file: read without a packet
// of audio coming out, it ends the file (an unfinished download padded with
// zeros, say) instead of filling the parser's buffer.
inline constexpr qint64 readsWithoutAudio = qint64(4) << 20;

// FFmpeg's format whitelist: the demuxers of the formats the player plays.
inline constexpr char allowedDemuxers[] = "mp3,mov,flac,wav,aiff,aac,ogg";
// Whether a demuxer (FFmpeg's name, possibly a comma-separated list) is one of them.
bool isAllowed(const char *demuxerName);

// The length of the ID3v2 tag whose header the bytes begin with (header,
// frames and footer), as FFmpeg measures it; absent when they begin with none.
std::optional<qint64> id3v2Length(const unsigned char *bytes, qint64 size);

// An MPEG-1/2/2.5 Layer III frame header (free format excluded).
struct Layer3Frame
{
    int length = 0;     // bytes, header included
    int sampleRate = 0; // Hz
    int bitRate = 0;    // bits per second
    int samples = 0;    // per channel
    bool mpeg1 = false;
    bool mono = false;
};
// The frame whose header the 4 bytes at h are; absent when they are none.
std::optional<Layer3Frame> layer3Frame(const unsigned char *h);

// Where the leading ID3v2 tags end (those that fit in the file; 0 for none).
qint64 afterLeadingTags(MediaInput &input);

// Where a file's audio begins and, when that settles it, its demuxer.
struct Start
{
    qint64 offset = 0;             // after the leading ID3v2 tags that fit in the file
    const char *demuxer = nullptr; // FFmpeg's name; null when only detection can tell
    // Where the bytes FFmpeg is shown end (-1: at the file's end): one link
    // of a chained Ogg file, seen as a file of its own.
    qint64 end = -1;
};
Start inspect(MediaInput &input);

// Whether a length in seconds that a file's headers claim can be right: a
// number above 0, with at least one byte of the file for each second (no
// codec the player plays comes near that). A damaged header may claim
// millions of years; such a length is unknown instead.
bool isPlausibleLength(double seconds, qint64 fileSize);

// Whether an MP3 whose Xing or Info header (in the frame at start) counts
// statedBytes of audio (0: it counts none) goes on for clearly more than
// that: files put end to end, or junk after the audio. The header's length
// is then not the file's (FFmpeg's rule too).
bool outgrowsItsInfoHeader(qint64 statedBytes, qint64 start, qint64 fileSize);

// Bytes of the file to be seen otherwise by FFmpeg.
struct Patch
{
    qint64 offset = 0;
    QByteArray bytes;
};
// The size fields from start on (the file's chunks) that claim more than the
// file holds, each cut to what it holds; an AIFF's
// count of sample frames of 2^31 or more, as none (its frames are counted);
// a WAV's or AIFF's ID3v2 chunk as a chunk no demuxer reads (the tag reader
// reads it within its budget, FFmpeg would inflate its compressed frames),
// and so a WAV's LIST and cue chunks and an AIFF's text chunks (FFmpeg
// would keep their entries one by one, in time in the square of their
// number). Decided by the bytes at start, whatever the file's name.
QList<Patch> sizesCutToTheFile(MediaInput &input, qint64 start);

// What ordinary tags hold, in all (the leading ID3v2 tags of a file, or an
// MP4 file's udta, meta and ilst boxes); beyond any of these FFmpeg is not
// shown them.
// An album's cover is a few MB; FFmpeg copies every picture it is shown,
// and decodes it when it opens the file (a 15 MB noise PNG spent the whole
// CPU time of a file under the sanitizers).
inline constexpr qint64 tagBytesShown = qint64(8) << 20;
// Frames, text values, items: real tags hold a few dozen, and FFmpeg's
// metadata searches every entry it holds on each insertion.
inline constexpr qint64 tagEntriesShown = 1024;
// A front and a back cover, a booklet's pages: each picture FFmpeg is shown
// becomes a stream of its own.
inline constexpr int tagPicturesShown = 16;

// Before raw AAC (ADTS frames), the pictures shown: none (see leadingTagsShown).
inline constexpr int picturesShownBeforeAdts = 0;

// Whether FFmpeg is shown the leading ID3v2 tags, which end at end, as they
// are: each fits in the file, the player's walk accounts for every byte of
// it, no frame is compressed, encrypted or unsynchronised (nor the tag:
// FFmpeg would expand them), nor any frame a chapter or table of contents
// holds, and all together they stay within tagBytesShown, tagEntriesShown
// and tagPicturesShown (picturesShownBeforeAdts when ADTS frames follow
// them, whatever the file's name). Read within the input's budget.
bool leadingTagsShown(MediaInput &input, qint64 end);

// The ID3v2 tags one after another from start on (as FFmpeg looks for them
// where a file begins), each as a tag of a version FFmpeg does not read,
// ending by the end of the file.
QList<Patch> tagsHidden(MediaInput &input, qint64 start);

// The same in length bytes read from offset, for every ID3v2 header whose
// version byte is among them, wherever it is from shownBefore on (the
// leading tags FFmpeg is shown end there): for raw AAC, whose demuxer reads
// a tag found between frames. A header reaching beyond the bytes is read
// from the input.
void hideTagsIn(MediaInput &input, qint64 offset, char *bytes, qint64 length, qint64 shownBefore = 0);

// Past this many items an APE tag that ends a raw AAC file is kept from
// FFmpeg: its demuxer keeps every item, searching those it holds on each
// insertion (65,536 items took half a minute); real tags hold a few dozen.
// The tag reader reads no APE tag.
inline constexpr quint32 apeItemsShown = 1024;
// The footer of such a tag (where FFmpeg looks for one: the file's last 32
// bytes) shown as one that is none; absent for a file that ends otherwise.
std::optional<Patch> bigApeTagHidden(MediaInput &input);
// The patches' bytes in place of the file's, in length bytes read from offset.
void applyPatches(const QList<Patch> &patches, qint64 offset, char *bytes, qint64 length);

// The metadata blocks of a FLAC file whose "fLaC" is at start, in order, up
// to the last one: visit gets each one's first header byte (its type and
// the last-block flag), where its header is and the length its header
// claims, and returns false to stop.
using FlacBlockVisit = std::function<bool(quint8 typeByte, qint64 header, qint64 length)>;
void forEachFlacBlock(MediaInput &input, qint64 start, const FlacBlockVisit &visit);
inline constexpr quint8 flacLastBlock = 0x80, flacPadding = 1, flacComments = 4, flacPicture = 6;

// The PICTURE and VORBIS_COMMENT blocks of a FLAC stream whose "fLaC" is at
// start (none when the bytes there are not "fLaC"), each shown to FFmpeg as a PADDING block: FFmpeg then passes over
// what the tag reader reads anyway, instead of reading and copying it too (and FFmpeg's metadata takes time in the
// square of the number of comments). pictures counts the PICTURE blocks.
QList<Patch> flacBlocksAsPadding(MediaInput &input, qint64 start, int *pictures);

} // namespace Containers
