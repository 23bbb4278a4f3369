/*
 * Builds tag bytes by hand, parses written tags back into structs, and runs outside tools on files
 * for the tag-writing tests. The builders nest: small integer helpers feed frames and blocks,
 * which feed whole tags. The parsers return nothing at the first broken length instead of
 * repairing it, and the audio helpers cut off the front tags so that a test can compare the rest
 * byte for byte. The file and process helpers report failure through empty or false results, so a
 * caller has to look at what it gets back.
 */
#include "TagTestSupport.h"

#include "Mutagen.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

namespace TagTest {

// Each cast to char keeps the low eight bits, so the shifts alone pick the byte. The explicit
// length of 4 matters because the bytes may be zero: 300 gives 00 00 01 2C.
QByteArray be32(quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

QByteArray le32(quint32 v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(b, 4);
}

// Seven bits go into each byte, so no size byte has its top bit set. 300 is 2 * 128 + 44 and gives
// 00 00 02 2C. Bits above the 28th are dropped, so a larger value does not survive.
QByteArray synchsafe32(quint32 v)
{
    const char b[4] = {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
    return QByteArray(b, 4);
}

// The size counts the body alone, not the ten header bytes. The id must be four bytes and the
// flags two, or the frame no longer lines up with what parseWrittenID3 reads.
QByteArray frame23(const QByteArray &id, const QByteArray &body, const QByteArray &flags)
{
    return id + be32(quint32(body.size())) + flags + body;
}

QByteArray frame24(const QByteArray &id, const QByteArray &body, const QByteArray &flags)
{
    return id + synchsafe32(quint32(body.size())) + flags + body;
}

QByteArray id3Tag(int version, const QByteArray &body, quint8 flags)
{
    return QByteArray("ID3") + char(version) + '\0' + char(flags) + synchsafe32(quint32(body.size())) + body;
}

QByteArray latin1Text(const QByteArray &text)
{
    return QByteArray(1, '\0') + text;
}

// The fields add up to 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1. Text longer than its field is
// cut, so the total holds for any input.
QByteArray id3v1Tag(const QByteArray &title, const QByteArray &artist, const QByteArray &album, const QByteArray &year,
                    const QByteArray &comment, std::optional<quint8> track, quint8 genre)
{
    const auto field = [](const QByteArray &text, int size) { return text.leftJustified(size, '\0', true); };
    QByteArray tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4);
    // With a track the comment gives up its last two bytes: 28 of text, a NUL that marks the v1.1
    // form, then the track number. Both forms fill 30 bytes.
    tag += track ? field(comment, 28) + '\0' + char(*track) : field(comment, 30);
    return tag + char(genre);
}

QByteArray apeItem(const QByteArray &key, const QByteArray &value, quint32 flags)
{
    return le32(quint32(value.size())) + le32(flags) + key + '\0' + value;
}

// Header and footer are the same 32-byte frame apart from one flag bit. The size field counts the
// items and the footer but not the header: one 20-byte item gives 52 in both frames, while the tag
// with a header is 84 bytes long.
QByteArray apeTag(const QList<QByteArray> &items, bool withHeader, quint32 version, quint32 flags)
{
    QByteArray body;
    for (const QByteArray &item : items)
        body += item;
    const auto frame = [&](quint32 more) {
        return "APETAGEX" + le32(version) + le32(quint32(body.size() + 32)) + le32(quint32(items.size())) +
               le32(flags | more) + QByteArray(8, '\0');
    };
    // Bit 31 says that the tag has a header and is set in both frames; bit 29 is added in the
    // header alone, to tell it from the footer.
    const quint32 hasHeader = withHeader ? 0x80000000u : 0;
    return (withHeader ? frame(hasHeader | 0x20000000u) : QByteArray()) + body + frame(hasHeader);
}

// The six-digit size covers "LYRICSBEGIN" and the field, but neither itself nor the end marker.
// Text "abc" makes the field LYR00003abc, 11 bytes, so the block is 22 bytes and is followed by
// 000022. A reader coming from the end of the file uses that number to find the start.
QByteArray lyrics3v2(const QByteArray &text)
{
    const QByteArray field = "LYR" + QByteArray::number(text.size()).rightJustified(5, '0') + text;
    const QByteArray block = "LYRICSBEGIN" + field;
    return block + QByteArray::number(block.size()).rightJustified(6, '0') + "LYRICS200";
}

// The top byte holds the last-block flag and the type, the lower three the length. Type 4, flagged
// last, with 10 bytes of payload gives 84 00 00 0A. The payload must stay below 2^24 bytes, or its
// length would spill into the type.
QByteArray flacBlock(quint8 type, const QByteArray &payload, bool last)
{
    return be32(quint32(type | (last ? 0x80 : 0)) << 24 | quint32(payload.size())) + payload;
}

// Lengths here are little-endian, unlike the rest of FLAC. No framing bit follows the last
// comment, which matches parseVorbisComments refusing extra bytes.
QByteArray vorbisComments(const QByteArray &vendor, const QList<QByteArray> &comments)
{
    QByteArray out = le32(quint32(vendor.size())) + vendor + le32(quint32(comments.size()));
    for (const QByteArray &c : comments)
        out += le32(quint32(c.size())) + c;
    return out;
}

// The fixed values are an empty description, 24 bits per pixel and 0 colours, which stands for a
// picture without a palette.
QByteArray pictureBlock(quint32 type, const QByteArray &mime, const QByteArray &data, quint32 width, quint32 height)
{
    return be32(type) + be32(quint32(mime.size())) + mime + be32(0) + be32(width) + be32(height) + be32(24) + be32(0) +
           be32(quint32(data.size())) + data;
}

// The minimum and maximum frame sizes are 0, which means unknown. In 0ac442f0 the top 20 bits,
// 0ac44, are the sample rate 44100; the next three, 001, are the channels less one, and the next
// five, 01111, the bits per sample less one.
QByteArray streamInfo()
{
    // 4096-sample blocks, 44.1 kHz, stereo, 16 bits, 44100 samples, no MD5.
    return QByteArray::fromHex("10001000000000000000"
                               "0ac442f00000ac44"
                               "00000000000000000000000000000000");
}

QList<QByteArray> ID3Tag::ids() const
{
    QList<QByteArray> out;
    for (const ID3Frame &f : frames)
        out.append(f.id);
    return out;
}

// An absent frame and a frame with an empty body both give an empty array; use ids() to tell them
// apart.
QByteArray ID3Tag::body(const QByteArray &id) const
{
    for (const ID3Frame &f : frames) {
        if (f.id == id)
            return f.body;
    }
    return QByteArray();
}

std::optional<ID3Tag> parseWrittenID3(const QByteArray &file)
{
    // The explicit length of 6 is needed since the prefix contains NULs, at which a plain C string
    // would end. It fixes the version at 2.3, the revision at 0 and the flags at none.
    if (file.size() < 10 || !file.startsWith(QByteArray("ID3\x03\x00\x00", 6)))
        return std::nullopt;
    quint32 size = 0;
    for (int i = 6; i < 10; ++i) {
        // A size byte with its top bit set is not synchsafe, so the tag is refused rather than
        // masked as parseFlac does.
        if (quint8(file[i]) & 0x80)
            return std::nullopt;
        size = size << 7 | quint8(file[i]);
    }
    if (10 + qsizetype(size) > file.size())
        return std::nullopt;
    ID3Tag tag;
    tag.end = 10 + qsizetype(size);
    qsizetype at = 10;
    // A tag of size 0 skips the loop and parses with no frames. Otherwise each turn moves on by at
    // least ten bytes, so the loop ends, and it succeeds only when the last frame stops exactly at
    // the end of the tag.
    while (at < tag.end) {
        if (tag.end - at < 10)
            return std::nullopt;
        ID3Frame frame;
        frame.id = file.mid(at, 4);
        // Padding is refused here too: its NUL bytes are not letters or digits.
        for (char c : frame.id) {
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return std::nullopt;
        }
        const quint32 frameSize = quint32(quint8(file[at + 4])) << 24 | quint32(quint8(file[at + 5])) << 16 |
                                  quint32(quint8(file[at + 6])) << 8 | quint32(quint8(file[at + 7]));
        // The comparison is made in 64 bits and before anything is cut out, because mid() would
        // quietly shorten a body that runs past the end.
        if (qint64(frameSize) > tag.end - at - 10)
            return std::nullopt;
        frame.flags = file.mid(at + 8, 2);
        frame.body = file.mid(at + 10, frameSize);
        tag.frames.append(frame);
        at += 10 + qsizetype(frameSize);
    }
    return tag;
}

QList<int> FlacMetadata::types() const
{
    QList<int> out;
    for (const FlacBlock &b : blocks)
        out.append(b.type);
    return out;
}

// The counter goes down only on blocks of the wanted type, since the type is compared first. With
// nth 1 the second such block is returned; when there are too few, the result is empty.
QByteArray FlacMetadata::payload(quint8 type, int nth) const
{
    for (const FlacBlock &b : blocks) {
        if (b.type == type && nth-- == 0)
            return b.payload;
    }
    return QByteArray();
}

// Several ID3v2 tags in a row are skipped. A tag size that reaches past the file leaves start
// beyond its end, where mid() gives nothing, so the marker test fails and the result is absent.
std::optional<FlacMetadata> parseFlac(const QByteArray &file)
{
    FlacMetadata meta;
    // ID3v2 tags before the stream marker, a v2.4 footer included.
    while (file.mid(meta.start, 3) == "ID3" && file.size() - meta.start >= 10) {
        qsizetype size = 0;
        for (int i = 6; i < 10; ++i)
            size = size << 7 | (quint8(file[meta.start + i]) & 0x7F);
        // The size field of a tag leaves out its footer, so ten more bytes are skipped when a v2.4
        // tag announces one.
        const bool footer = file[meta.start + 3] == '\x04' && (quint8(file[meta.start + 5]) & 0x10);
        meta.start += 10 + size + (footer ? 10 : 0);
    }
    if (file.mid(meta.start, 4) != "fLaC")
        return std::nullopt;
    qsizetype at = meta.start + 4;
    for (;;) {
        if (file.size() - at < 4)
            return std::nullopt;
        const quint8 header = quint8(file[at]);
        const qsizetype length = qsizetype(quint8(file[at + 1])) << 16 | qsizetype(quint8(file[at + 2])) << 8 |
                                 qsizetype(quint8(file[at + 3]));
        // Checked before the payload is cut out, so a truncated block makes the whole parse fail
        // instead of yielding a short payload.
        if (length > file.size() - at - 4)
            return std::nullopt;
        meta.blocks.append(FlacBlock{quint8(header & 0x7F), file.mid(at + 4, length)});
        at += 4 + length;
        if (header & 0x80)
            break;
    }
    meta.end = at;
    return meta;
}

std::optional<VorbisComments> parseVorbisComments(const QByteArray &p)
{
    // Does no bounds check of its own: each call must come after a test that four bytes remain at
    // that place.
    auto u32 = [&p](qsizetype at) {
        return quint32(quint8(p[at])) | quint32(quint8(p[at + 1])) << 8 | quint32(quint8(p[at + 2])) << 16 |
               quint32(quint8(p[at + 3])) << 24;
    };
    VorbisComments out;
    qsizetype at = 0;
    if (p.size() < 4 || u32(0) > quint64(p.size() - 4))
        return std::nullopt;
    out.vendor = p.mid(4, u32(0));
    at = 4 + out.vendor.size();
    if (p.size() - at < 4)
        return std::nullopt;
    const quint32 count = u32(at);
    at += 4;
    // A huge count does no harm to the loop: each comment needs at least four bytes, so it fails
    // as soon as the payload runs out. The two lists grow together, so the same index names the
    // same comment in both.
    for (quint32 i = 0; i < count; ++i) {
        if (p.size() - at < 4 || u32(at) > quint64(p.size() - at - 4))
            return std::nullopt;
        out.raw.append(p.mid(at + 4, u32(at)));
        out.comments.append(QString::fromUtf8(out.raw.constLast()));
        at += 4 + qsizetype(u32(at));
    }
    if (at != p.size())
        return std::nullopt; // the writers leave nothing after the last comment
    return out;
}

std::optional<Picture> parsePicture(const QByteArray &p)
{
    auto u32 = [&p](qsizetype at) {
        return quint32(quint8(p[at])) << 24 | quint32(quint8(p[at + 1])) << 16 | quint32(quint8(p[at + 2])) << 8 |
               quint32(quint8(p[at + 3]));
    };
    Picture pic;
    qsizetype at = 0;
    // Reads one length-prefixed field and moves past it. On failure neither the position nor the
    // output changes.
    auto field = [&](QByteArray *out) {
        if (p.size() - at < 4 || u32(at) > quint64(p.size() - at - 4))
            return false;
        *out = p.mid(at + 4, u32(at));
        at += 4 + out->size();
        return true;
    };
    if (p.size() < 4)
        return std::nullopt;
    pic.type = u32(0);
    at = 4;
    if (!field(&pic.mime) || !field(&pic.description) || p.size() - at < 16)
        return std::nullopt;
    pic.width = u32(at);
    pic.height = u32(at + 4);
    pic.depth = u32(at + 8);
    pic.colours = u32(at + 12);
    at += 16;
    // The picture data has to end exactly where the block does.
    if (!field(&pic.data) || at != p.size())
        return std::nullopt;
    return pic;
}

// A file without an ID3 tag comes back whole. Unlike parseFlac, this steps over a single tag, and
// counts a footer only when its 3DI marker really stands there. A size past the end of the file
// gives an empty result.
QByteArray mp3AudioPart(const QByteArray &file)
{
    if (file.size() < 10 || !file.startsWith("ID3"))
        return file;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (quint8(file[i]) & 0x7F);
    if (file[3] == '\x04' && (quint8(file[5]) & 0x10) && file.mid(10 + size, 3) == "3DI")
        size += 10; // the footer
    return file.mid(std::min(file.size(), 10 + size));
}

QByteArray flacAudioPart(const QByteArray &file)
{
    const std::optional<FlacMetadata> meta = parseFlac(file);
    return meta ? file.mid(meta->end) : QByteArray();
}

// A file that cannot be opened looks the same as an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QProcessEnvironment withoutUnnamedFiles(const QString &shimPath)
{
    return withPreloaded(shimPath);
}

// Any LD_PRELOAD already set is replaced, while existing sanitizer options are kept and extended:
// detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0.
QProcessEnvironment withPreloaded(const QString &shimPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), shimPath);
    // In a sanitizer build the shim comes before the sanitizer's runtime,
    // which only refuses to start over that order.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    return environment;
}

// The names start with a dot, so QDir leaves them out unless Hidden is asked for.
QStringList leftoverTemporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".orvantis-tagwrite-*")}, QDir::Files | QDir::Hidden);
}

// Tries it on a probe file in the same folder, since the answer can depend on the file system.
// writeFile has closed the probe before the lease is asked for; a read lease is refused while the
// file is open for writing. Closing the descriptor gives the lease up again.
bool leasesHere(const QString &path)
{
    const QString probe = QFileInfo(path).absolutePath() + QStringLiteral("/lease probe");
    if (!writeFile(probe, "probe"))
        return false;
    const int fd = ::open(QFile::encodeName(probe).constData(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    QFile::remove(probe);
    return leased;
}

// The environment has to be set before the start. Output is gathered from standard error because
// the line may arrive in pieces, and its newline keeps one step name from matching a longer one.
// Waiting ends at the line, at the end of the process or after 60 seconds without output, so the
// caller must check that the result contains the line. The tool is not stopped here.
QByteArray startHeld(QProcess &tool, const QString &toolPath, const QString &shim, const QString &path,
                     const QString &step)
{
    QProcessEnvironment environment = withPreloaded(shim);
    environment.insert(QStringLiteral("ORVANTIS_HOLD_AT"), step);
    tool.setProcessEnvironment(environment);
    tool.setReadChannel(QProcess::StandardError);
    tool.start(toolPath, {path, QStringLiteral("Ours"), QStringLiteral("A")});
    const QByteArray held = "held at " + step.toUtf8() + '\n';
    QByteArray said;
    while (!said.contains(held) && tool.waitForReadyRead(60000))
        said += tool.readAll();
    return said;
}

QStringList missingProbedTags(const QString &path, const QStringList &expected)
{
    const QStringList probed = Fixtures::ffprobeTags(path);
    QStringList missing;
    for (const QString &line : expected) {
        if (!probed.contains(line))
            missing.append(line);
    }
    // The extra entry shows in a failed test what was found instead. It is added only when
    // something is missing, so an empty list still means that all lines were there.
    if (!missing.isEmpty())
        missing.append(QStringLiteral("(ffprobe: ") + probed.join(QLatin1Char('|')) + QLatin1Char(')'));
    return missing;
}

bool makeLargeFile(const QString &format, qint64 bytes, const QString &path)
{
    const QByteArray seed = readFile(Fixtures::cachedAudio(taggedRecipe(format, QStringLiteral("Genre"), true)));
    const QByteArray audio = format == QLatin1String("flac") ? flacAudioPart(seed) : mp3AudioPart(seed);
    // Without this the loop below would write nothing each turn and never end.
    if (audio.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(seed.left(seed.size() - audio.size())) < 0)
        return false;
    // Whole audio parts are added, so the file may overshoot. With 2,000 bytes of tags, 100,000 of
    // audio and a goal of 250,000, three copies give 302,000 bytes.
    while (file.size() < bytes) {
        if (file.write(audio) != audio.size())
            return false;
    }
    return true;
}

// The "Old" texts differ from what newTitleAndCover and startHeld write, so a value left in place
// can be told from a new one.
Fixtures::AudioRecipe taggedRecipe(const QString &format, const QString &genre, bool withCover)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = format;
    recipe.signal = QStringLiteral("noise");
    recipe.samples = 22050;
    recipe.title = QStringLiteral("Old title");
    recipe.artist = QStringLiteral("Old artist");
    recipe.album = QStringLiteral("Old album");
    recipe.albumArtist = QStringLiteral("Old album artist");
    recipe.genre = genre;
    recipe.year = 2001;
    recipe.trackNumber = 3;
    if (withCover)
        recipe.cover = Fixtures::pngCover(32, 32);
    return recipe;
}

// A script that succeeds but prints nothing gives one empty line, not an empty list.
QStringList mutagenLines(const QString &script, const QString &path)
{
    bool ok = false;
    const QString output = Mutagen::run(script, {path}, &ok);
    if (!ok)
        return {QStringLiteral("mutagen failed: ") + output};
    return output.trimmed().split(QLatin1Char('\n'));
}

// The other fields stay unset, which is different from setting them to empty text.
ID3TagFields newTitleAndCover()
{
    ID3TagFields fields;
    fields.title = QStringLiteral("New title \u2605");
    fields.artworkData = Fixtures::jpegCover(16, 16);
    fields.artworkMimeType = QStringLiteral("image/jpeg");
    return fields;
}

} // namespace TagTest
