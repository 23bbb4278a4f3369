#include "services/tagwriting/ID3v24Frames.h"

#include "services/tagwriting/Bytes.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>

namespace ID3v24Frames {

namespace {

enum Encoding : char {
    Latin1 = 0,
    Utf16 = 1,
    Utf16BE = 2,
    Utf8 = 3
};

// v2.4 frame flags and their v2.3 places.
constexpr quint8 statusTagAlter24 = 0x40, statusFileAlter24 = 0x20, statusReadOnly24 = 0x10;
constexpr quint8 statusTagAlter23 = 0x80, statusFileAlter23 = 0x40, statusReadOnly23 = 0x20;
constexpr quint8 formatCompression23 = 0x80, formatEncryption23 = 0x40, formatGrouping23 = 0x20;
constexpr quint8 formatAdditions23 = formatCompression23 | formatEncryption23 | formatGrouping23;
// A compressed frame larger than this when opened is kept compressed.
constexpr qsizetype maximumInflatedFrameSize = 16 * 1024 * 1024;
// All compressed frames of one tag together open to at most this; the rest stay compressed.
constexpr qsizetype maximumInflatedTagSize = 64 * 1024 * 1024;

// Reads the texts of a frame body in one encoding and writes them again as
// UTF-16 with byte-order mark.
class TextRecoder
{
public:
    TextRecoder(QByteArrayView body, char encoding) : m_body(body), m_encoding(encoding) {}

    bool atEnd() const { return m_at >= m_body.size(); }

    // Copies count bytes unchanged (language codes, picture type).
    bool copyBytes(qsizetype count)
    {
        if (m_body.size() - m_at < count)
            return false;
        m_out.append(m_body.sliced(m_at, count));
        m_at += count;
        return true;
    }

    // Copies an ISO-8859-1 text and its terminator unchanged (MIME types).
    bool copyLatin1Terminated()
    {
        const qsizetype end = m_body.indexOf('\0', m_at);
        if (end < 0)
            return false;
        return copyBytes(end + 1 - m_at);
    }

    // Re-encodes one terminated text; the last field of a frame may lack its terminator.
    bool recodeText(bool terminatorRequired)
    {
        const qsizetype width = m_encoding == Utf16BE ? 2 : 1;
        qsizetype end = m_at;
        while (end + width <= m_body.size() && !isTerminator(end, width))
            end += width;
        const bool terminated = end + width <= m_body.size();
        if (!terminated && terminatorRequired)
            return false;
        appendUtf16(decode(m_body.sliced(m_at, std::min(end, m_body.size()) - m_at)));
        m_at = terminated ? end + width : m_body.size();
        return true;
    }

    // Re-encodes the rest as a list of terminated texts (text frames hold several in v2.4).
    void recodeTextList()
    {
        while (!atEnd())
            recodeText(false);
    }

    // Copies the rest unchanged (picture and object data, URLs).
    void copyRest()
    {
        m_out.append(m_body.sliced(m_at));
        m_at = m_body.size();
    }

    QByteArray result() const { return QByteArray(1, char(Utf16)) + m_out; }

private:
    bool isTerminator(qsizetype at, qsizetype width) const
    {
        return m_body[at] == '\0' && (width == 1 || m_body[at + 1] == '\0');
    }

    QString decode(QByteArrayView bytes) const
    {
        QStringDecoder decoder(m_encoding == Utf8 ? QStringConverter::Utf8 : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        return decoder.decode(bytes);
    }

    void appendUtf16(const QString &text)
    {
        m_out.append("\xFF\xFE", 2);
        TagBytes::appendUtf16LE(text, &m_out);
        m_out.append("\0\0", 2);
    }

    QByteArrayView m_body;
    char m_encoding;
    qsizetype m_at = 1; // after the encoding byte
    QByteArray m_out;
};

// Text frames of other tools whose ids do not start with T (grouping,
// movement name and number, podcast feed, a v2.3 people list in a v2.4 tag).
bool isTextLike(QByteArrayView id)
{
    static const QList<QByteArrayView> ids{"GRP1", "MVNM", "MVIN", "WFED", "IPLS"};
    return ids.contains(id);
}

// Frames whose body starts with a text-encoding byte.
bool hasEncodingByte(QByteArrayView id)
{
    static const QList<QByteArrayView> others{"COMM", "USLT", "WXXX", "APIC", "GEOB",
                                              "SYLT", "USER", "OWNE", "COMR", "ATXT"};
    return id.startsWith('T') || others.contains(id) || isTextLike(id);
}

// The body with its texts in UTF-16 with byte-order mark; absent when the
// frame's layout is unknown or does not parse.
std::optional<QByteArray> recodeTexts(QByteArrayView id, QByteArrayView body)
{
    TextRecoder recoder(body, body[0]);
    bool ok = true;
    if (id == "TXXX") {
        ok = recoder.recodeText(true);
        recoder.recodeTextList();
    } else if (id.startsWith('T')) {
        recoder.recodeTextList();
    } else if (id == "COMM" || id == "USLT") {
        ok = recoder.copyBytes(3) && recoder.recodeText(true);
        recoder.recodeTextList();
    } else if (id == "WXXX") {
        ok = recoder.recodeText(true);
        recoder.copyRest();
    } else if (id == "APIC") {
        ok = recoder.copyLatin1Terminated() && recoder.copyBytes(1) && recoder.recodeText(true);
        recoder.copyRest();
    } else if (id == "GEOB") {
        ok = recoder.copyLatin1Terminated() && recoder.recodeText(true) && recoder.recodeText(true);
        recoder.copyRest();
    } else if (id == "SYLT") {
        // Language, time-stamp format, content type, descriptor, then texts each with its time.
        ok = recoder.copyBytes(5) && recoder.recodeText(true);
        while (ok && !recoder.atEnd())
            ok = recoder.recodeText(true) && recoder.copyBytes(4);
    } else if (id == "USER") {
        ok = recoder.copyBytes(3);
        recoder.recodeTextList();
    } else if (id == "OWNE") {
        // Price paid, date of purchase, seller.
        ok = recoder.copyLatin1Terminated() && recoder.copyBytes(8);
        recoder.recodeTextList();
    } else if (id == "COMR") {
        // Price, valid until, contact URL, received as, seller, description,
        // then an optional logo with its MIME type.
        ok = recoder.copyLatin1Terminated() && recoder.copyBytes(8) && recoder.copyLatin1Terminated() &&
             recoder.copyBytes(1) && recoder.recodeText(true) && recoder.recodeText(false);
        if (ok && !recoder.atEnd()) {
            ok = recoder.copyLatin1Terminated();
            recoder.copyRest();
        }
    } else if (id == "ATXT") {
        ok = recoder.copyLatin1Terminated() && recoder.copyBytes(1) && recoder.recodeText(true);
        recoder.copyRest();
    } else if (isTextLike(id)) {
        recoder.recodeTextList();
    } else {
        return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    return recoder.result();
}

constexpr int maximumChapterDepth = 2; // a table of contents holding chapters

// budget: how much more compressed frames of the tag may open to.
std::optional<Frame> convert(QByteArrayView id, QByteArrayView flags, QByteArrayView body, bool tagUnsynchronised,
                             int depth, qsizetype &budget);
QList<NamedFrame> convertList(const QList<RawFrame> &frames, bool tagUnsynchronised, int depth, qsizetype &budget);

// The length of the fixed part of a CHAP or CTOC body (everything before its
// embedded frames); absent when it does not parse.
std::optional<qsizetype> chapterHeaderLength(QByteArrayView id, QByteArrayView body)
{
    const qsizetype elementEnd = body.indexOf('\0');
    if (elementEnd < 0)
        return std::nullopt;
    qsizetype at = elementEnd + 1;
    if (id == "CHAP") {
        at += 16; // start and end times, start and end offsets
        return at <= body.size() ? std::optional<qsizetype>(at) : std::nullopt;
    }
    if (body.size() - at < 2)
        return std::nullopt;
    const int entries = quint8(body[at + 1]);
    at += 2; // flags, entry count
    for (int i = 0; i < entries; ++i) {
        const qsizetype end = body.indexOf('\0', at);
        if (end < 0)
            return std::nullopt;
        at = end + 1;
    }
    return at;
}

// A CHAP or CTOC body with its embedded frames in v2.3 form, by the rules of
// top-level frames: unconvertible ones go, the copy ends at the first one that
// does not fit. Absent when the fixed part does not parse.
std::optional<QByteArray> convertEmbeddedFrames(QByteArrayView id, QByteArrayView body, int depth, qsizetype &budget)
{
    const std::optional<qsizetype> headerLength = chapterHeaderLength(id, body);
    if (!headerLength)
        return std::nullopt;
    QByteArray out = body.first(*headerLength).toByteArray();
    const QByteArrayView embeddedFrames = body.sliced(*headerLength);
    for (const NamedFrame &embedded :
         convertList(ID3v2Frames::frames(embeddedFrames, 4).stored, false, depth + 1, budget)) {
        out.append(embedded.id);
        TagBytes::appendUInt32BE(quint32(embedded.frame.body.size()), &out);
        out.append(embedded.frame.flags);
        out.append(embedded.frame.body);
    }
    return out;
}

} // namespace

std::optional<Frame> toID3v23(QByteArrayView id, QByteArrayView flags, QByteArrayView body, bool tagUnsynchronised)
{
    qsizetype budget = maximumInflatedTagSize;
    return convert(id, flags, body, tagUnsynchronised, 0, budget);
}

QList<NamedFrame> toID3v23(const QList<RawFrame> &frames, bool tagUnsynchronised)
{
    qsizetype budget = maximumInflatedTagSize;
    return convertList(frames, tagUnsynchronised, 0, budget);
}

namespace {

std::optional<Frame> convert(QByteArrayView id, QByteArrayView flags, QByteArrayView body, bool tagUnsynchronised,
                             int depth, qsizetype &budget)
{
    const quint8 status = quint8(flags[0]);
    const quint8 format = quint8(flags[1]);

    std::optional<ID3v2Frames::Opened> opened = ID3v2Frames::openV24(body, format, tagUnsynchronised);
    if (!opened)
        return std::nullopt;
    QByteArray data = std::move(opened->data);
    const bool grouped = opened->group.has_value();
    const bool encrypted = opened->encrypted;
    bool compressed = opened->compressed;
    const std::optional<quint32> dataLength = opened->dataLength;
    if (compressed && !encrypted) {
        qint64 spent = 0;
        if (std::optional<QByteArray> inflated =
                ID3v2Frames::inflated(data, std::min(budget, maximumInflatedFrameSize), spent)) {
            budget -= inflated->size();
            data = std::move(*inflated);
            compressed = false;
        }
    }
    // Still compressed (too large to open, or damaged) or encrypted: the body
    // goes as it is, which needs its full size, and cannot be checked for
    // texts v2.3 does not know.
    const bool opaque = compressed || encrypted;
    if (compressed && !dataLength)
        return std::nullopt;
    if (compressed && !encrypted && hasEncodingByte(id))
        return std::nullopt;

    if (!opaque && (id == "CHAP" || id == "CTOC")) {
        if (depth >= maximumChapterDepth)
            return std::nullopt;
        const std::optional<QByteArray> converted = convertEmbeddedFrames(id, data, depth, budget);
        if (!converted)
            return std::nullopt;
        data = *converted;
    }
    if (!opaque && hasEncodingByte(id) && !data.isEmpty() && quint8(data[0]) > quint8(Utf8))
        return std::nullopt; // no encoding at all: no reader could take it
    // An encoding byte alone: no text, whatever the encoding. UTF-16 without
    // even a byte-order mark is not read by every reader.
    if (!opaque && hasEncodingByte(id) && data.size() == 1)
        data[0] = Latin1;
    if (!opaque && hasEncodingByte(id) && !data.isEmpty() && (data[0] == Utf16BE || data[0] == Utf8)) {
        const std::optional<QByteArray> recoded = recodeTexts(id, data);
        if (!recoded)
            return std::nullopt;
        data = *recoded;
    }

    quint8 status23 = 0;
    if (status & statusTagAlter24)
        status23 |= statusTagAlter23;
    if (status & statusFileAlter24)
        status23 |= statusFileAlter23;
    if (status & statusReadOnly24)
        status23 |= statusReadOnly23;
    quint8 format23 = 0;
    QByteArray prefix; // in v2.3 order: full size, encryption method, group id
    if (compressed) {
        format23 |= formatCompression23;
        TagBytes::appendUInt32BE(*dataLength, &prefix);
    }
    if (encrypted) {
        format23 |= formatEncryption23;
        prefix += *opened->method;
    }
    if (grouped) {
        format23 |= formatGrouping23;
        prefix += *opened->group;
    }
    Frame frame;
    frame.flags = QByteArray(1, char(status23)) + QByteArray(1, char(format23));
    frame.body = prefix + data;
    return frame;
}

// The texts of a converted text frame (ISO-8859-1, or UTF-16 with a mark
// before each), the terminator of the last one not counted as another.
QStringList textValues(const QByteArray &body)
{
    QStringList values;
    if (body.isEmpty())
        return values;
    if (body[0] == Latin1) {
        values = QString::fromLatin1(body.sliced(1)).split(QChar(0));
    } else {
        for (qsizetype at = 1; at < body.size();) {
            bool bigEndian = false;
            if (body.size() - at >= 2 && quint8(body[at]) == 0xFE && quint8(body[at + 1]) == 0xFF) {
                bigEndian = true;
                at += 2;
            } else if (body.size() - at >= 2 && quint8(body[at]) == 0xFF && quint8(body[at + 1]) == 0xFE) {
                at += 2;
            }
            QString value;
            for (; body.size() - at >= 2; at += 2) {
                const char16_t unit = bigEndian ? char16_t(quint8(body[at]) << 8 | quint8(body[at + 1]))
                                                : char16_t(quint8(body[at]) | quint8(body[at + 1]) << 8);
                if (unit == 0)
                    break;
                value.append(QChar(unit));
            }
            values.append(value);
            if (body.size() - at < 2)
                break;
            at += 2; // the terminator
            if (at == body.size())
                values.append(QString());
        }
    }
    if (!values.isEmpty() && values.constLast().isEmpty())
        values.removeLast();
    return values;
}

Frame latin1Frame(const QByteArray &flags, const QString &text)
{
    return Frame{flags, QByteArray(1, char(Latin1)) + text.toLatin1()};
}

Frame utf16Frame(const QByteArray &flags, const QStringList &texts)
{
    QByteArray body(1, char(Utf16));
    for (const QString &text : texts) {
        body.append("\xFF\xFE", 2);
        TagBytes::appendUtf16LE(text, &body);
        body.append("\0\0", 2);
    }
    return Frame{flags, body};
}

// A v2.4 time stamp: yyyy[-MM[-dd[THH[:mm[:ss]]]]].
struct TimeStamp
{
    QString year, month, day, hour, minute;
};

std::optional<TimeStamp> parseTimeStamp(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2})(?:T(\\d{2})(?::(\\d{2})(?::\\d{2})?)?)?)?)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return TimeStamp{match.captured(1), match.captured(2), match.captured(3), match.captured(4), match.captured(5)};
}

// TDRC and TDOR under their v2.3 names, leaving out what the tag already
// holds under those names; absent when the frame cannot be renamed.
std::optional<QList<NamedFrame>> renamedTime(const QByteArray &id, const Frame &frame, const QSet<QByteArray> &present)
{
    if (quint8(frame.flags[1]) & formatAdditions23)
        return std::nullopt;
    const QStringList values = textValues(frame.body);
    const std::optional<TimeStamp> time = values.isEmpty() ? std::nullopt : parseTimeStamp(values.constFirst());
    if (!time)
        return std::nullopt;
    QList<NamedFrame> renamed;
    const auto add = [&](const char *name, const QString &text) {
        if (!present.contains(name))
            renamed.append({name, latin1Frame(frame.flags, text)});
    };
    if (id == "TDOR") {
        add("TORY", time->year);
        return renamed;
    }
    add("TYER", time->year);
    if (!time->day.isEmpty())
        add("TDAT", time->day + time->month);
    if (!time->hour.isEmpty())
        add("TIME", time->hour + (time->minute.isEmpty() ? QStringLiteral("00") : time->minute));
    return renamed;
}

QList<NamedFrame> convertList(const QList<RawFrame> &frames, bool tagUnsynchronised, int depth, qsizetype &budget)
{
    QList<std::pair<QByteArray, std::optional<Frame>>> converted;
    converted.reserve(frames.size());
    QSet<QByteArray> present;
    for (const RawFrame &raw : frames) {
        converted.append(
            {raw.id.toByteArray(), convert(raw.id, raw.flags, raw.body, tagUnsynchronised, depth, budget)});
        present.insert(converted.constLast().first);
    }
    // A time that parses is the date; the v2.3 frames of that date beside it
    // are leftovers (readers of v2.4 go by the time).
    QSet<QByteArray> leftovers;
    for (const auto &[id, frame] : std::as_const(converted)) {
        if ((id == "TDRC" || id == "TDOR") && frame && renamedTime(id, *frame, {})) {
            static const QList<QByteArray> date{"TYER", "TDAT", "TIME"}, original{"TORY"};
            for (const QByteArray &old : id == "TDRC" ? date : original)
                leftovers.insert(old);
        }
    }
    present.subtract(leftovers);
    QList<NamedFrame> out;
    // The one involved-people list that TIPL and TMCL make together.
    qsizetype peopleAt = -1;
    QStringList people;
    for (const auto &[id, frame] : std::as_const(converted)) {
        if (!frame || leftovers.contains(id))
            continue;
        if (id == "TDRC" || id == "TDOR") {
            if (const std::optional<QList<NamedFrame>> renamed = renamedTime(id, *frame, present)) {
                out.append(*renamed);
                continue;
            }
        } else if ((id == "TIPL" || id == "TMCL") && !present.contains("IPLS") &&
                   !(quint8(frame->flags[1]) & formatAdditions23)) {
            people.append(textValues(frame->body));
            if (peopleAt < 0) {
                peopleAt = out.size();
                out.append({"IPLS", Frame{}});
            }
            out[peopleAt].frame = utf16Frame(frame->flags, people);
            continue;
        }
        out.append({id, *frame});
    }
    return out;
}

} // namespace

} // namespace ID3v24Frames
