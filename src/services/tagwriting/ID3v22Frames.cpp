/*
 * Turns v2.2 frames into v2.3 ones in three steps: the id is looked up in a constant table, the
 * body is brought into its v2.3 layout, and the result goes through the v2.4 converter with zero
 * flags. A step that fails leaves the frame absent, and the list form skips it while keeping the
 * order of the others.
 */
#include "services/tagwriting/ID3v22Frames.h"

#include <QHash>

#include <algorithm>

namespace ID3v22Frames {

namespace {

const QHash<QByteArray, QByteArray> &idTable()
{
    // clang-format off
    static const QHash<QByteArray, QByteArray> table{
        {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
        {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
        {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
        {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
        {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
        {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
        {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
        {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"},
        {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
        {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
        {"WPB", "WPUB"}, {"WXX", "WXXX"},
        // Frames that other tools added to both versions.
        {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"},
        {"PCS", "PCST"}, {"TDS", "TDES"}, {"TID", "TGID"}, {"WFD", "WFED"}, {"GP1", "GRP1"}, {"MVN", "MVNM"},
        {"MVI", "MVIN"}};
    // clang-format on
    return table;
}

// The body in its v2.3 layout; absent when it does not parse.
std::optional<QByteArray> body23(QByteArrayView id, QByteArrayView body)
{
    if (id == "PIC") {
        // Encoding, image format (3), picture type, description, data.
        if (body.size() < 5)
            return std::nullopt;
        // The format widens to a zero-terminated MIME type while the bytes around it stay: 00
        // "JPG" 03 becomes 00 "image/jpeg" 00 03. The terminator is needed because the v2.4
        // converter looks for it to find the picture type.
        return body.first(1).toByteArray() + mimeType(body.sliced(1, 3)) + '\0' + body.sliced(4).toByteArray();
    }
    if (id == "LNK") {
        // The linked frame's id (3), then URL and id data.
        if (body.size() < 3)
            return std::nullopt;
        const QByteArray linked = id23(body.first(3));
        // A link to a frame without a v2.3 id would point at nothing, so the whole link is
        // dropped; "TT2" becomes "TIT2" and the body grows by one byte.
        if (linked.isEmpty())
            return std::nullopt;
        return linked + body.sliced(3).toByteArray();
    }
    return body.toByteArray();
}

} // namespace

QByteArray id23(QByteArrayView id22)
{
    // The match is exact and case-sensitive; value() gives an empty array for an id not in the
    // table.
    return idTable().value(id22.toByteArray());
}

QByteArray mimeType(QByteArrayView imageFormat)
{
    const QByteArray format = imageFormat.toByteArray().toUpper();
    if (format == "JPG" || format == "JPEG")
        return QByteArrayLiteral("image/jpeg");
    if (format == "-->")
        return format; // a link to the picture, as in v2.3
    // Other formats are named by their lower-case form, so "PNG" gives "image/png".
    QByteArray name = imageFormat.toByteArray().toLower();
    // The field is three bytes: a shorter name is padded.
    while (name.endsWith('\0') || name.endsWith(' '))
        name.chop(1);
    // Checked after the padding is gone. A zero byte left inside the name would end the MIME type
    // early and shift the fields after it, so such a name gives the bare "image/".
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return QByteArrayLiteral("image/");
    return "image/" + name;
}

std::optional<ID3v24Frames::NamedFrame> toID3v23(QByteArrayView id, QByteArrayView body)
{
    // Qualified because the local variable hides the function of the same name.
    const QByteArray id23 = ID3v22Frames::id23(id);
    if (id23.isEmpty() || body.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> converted = body23(id, body);
    if (!converted)
        return std::nullopt;
    // Encodings are checked and re-encoded as in a v2.4 frame without flags.
    const std::optional<ID3v24Frames::Frame> frame =
        ID3v24Frames::toID3v23(id23, QByteArrayView("\0\0", 2), *converted, false);
    // Absent, for example, for a TT2 body that starts with 04, as encodings end at 3.
    if (!frame)
        return std::nullopt;
    return ID3v24Frames::NamedFrame{id23, *frame};
}

QList<ID3v24Frames::NamedFrame> toID3v23(const QList<ID3v2Frames::StoredFrame> &stored22)
{
    QList<ID3v24Frames::NamedFrame> frames;
    for (const ID3v2Frames::StoredFrame &stored : stored22) {
        // Frames can be converted one by one because the table yields none of the ids, such as
        // TDRC or TIPL, that the v2.4 list form renames or merges.
        if (std::optional<ID3v24Frames::NamedFrame> frame = toID3v23(stored.id, stored.body))
            frames.append(std::move(*frame));
    }
    return frames;
}

} // namespace ID3v22Frames
