#include "platform/files/JsonCoding.h"

#include <QLocale>

#include <cmath>

namespace JsonCoding {
namespace {
// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceEpochMs = 978307200000LL;
} // namespace

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QString base64Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> base64Bytes(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

bool hasRawControlCharacterInString(QByteArrayView json)
{
    // Outside strings the parser refuses every control character but white
    // space; inside, a backslash escapes the next byte. Bytes of multi-byte
    // UTF-8 sequences are all 0x80 or above.
    bool inString = false;
    const qsizetype size = json.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (c == '"')
            inString = !inString;
        else if (!inString)
            continue;
        else if (c == '\\')
            ++i;
        else if (c < 0x20)
            return true;
    }
    return false;
}

QByteArray escapingByteOrderMarks(const QByteArray &json)
{
    static constexpr char mark[] = "\xEF\xBB\xBF";
    qsizetype at = json.indexOf(mark, 1);
    if (at < 0)
        return json;
    QByteArray escaped;
    escaped.reserve(json.size() + json.size() / 4);
    qsizetype from = 0;
    for (; at >= 0; at = json.indexOf(mark, from)) {
        escaped.append(json.constData() + from, at - from).append("\\ufeff");
        from = at + 3;
    }
    return escaped.append(json.constData() + from, json.size() - from);
}

void appendString(QByteArray &json, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    json.append('"');
    const char16_t *const end = text.utf16() + text.size();
    for (const char16_t *at = text.utf16(); at != end; ++at) {
        const char16_t u = *at;
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            json.append(char(u));
            continue;
        }
        if (u < 0x80) {
            // Pairs of a character and the letter of its short escape.
            static constexpr char shortForms[] = "\"\"\\\\\bb\ff\nn\rr\tt";
            const char *form = shortForms;
            while (*form && *form != char(u))
                form += 2;
            json.append('\\');
            if (*form)
                json.append(form[1]);
            else
                json.append("u00").append(hex[u >> 4]).append(hex[u & 0xf]);
        } else if (u < 0x800) {
            json.append(char(0xc0 | (u >> 6))).append(char(0x80 | (u & 0x3f)));
        } else if (QChar::isHighSurrogate(u) && at + 1 != end && QChar::isLowSurrogate(at[1])) {
            const char32_t c = QChar::surrogateToUcs4(u, at[1]);
            ++at;
            json.append(char(0xf0 | (c >> 18)))
                .append(char(0x80 | ((c >> 12) & 0x3f)))
                .append(char(0x80 | ((c >> 6) & 0x3f)))
                .append(char(0x80 | (c & 0x3f)));
        } else if (QChar::isSurrogate(u)) {
            // A lone half of a pair has no UTF-8 form: escaped.
            json.append("\\u")
                .append(hex[u >> 12])
                .append(hex[(u >> 8) & 0xf])
                .append(hex[(u >> 4) & 0xf])
                .append(hex[u & 0xf]);
        } else {
            json.append(char(0xe0 | (u >> 12))).append(char(0x80 | ((u >> 6) & 0x3f))).append(char(0x80 | (u & 0x3f)));
        }
    }
    json.append('"');
}

void appendNumber(QByteArray &json, double value)
{
    // A whole number that a double holds exactly (up to 2^53) is written
    // without a fraction or an exponent, as a document holds it; JSON has no
    // infinities and no NaN.
    constexpr double limit = 9007199254740992.0; // 2^53
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= limit)
        json.append(QByteArray::number(qint64(value)));
    else if (std::isfinite(value))
        json.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        json.append("null");
}

double referenceSeconds(const QDateTime &date)
{
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceEpochMs) / 1000.0;
}

std::optional<QDateTime> referenceDate(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // Beyond about ±290,000 years milliseconds no longer fit.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e12)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceEpochMs, Qt::UTC);
}

} // namespace JsonCoding
