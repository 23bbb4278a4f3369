/*
 * Converts UUIDs, bytes and dates to and from JSON values, writes strings and numbers as JSON
 * text, and reads JSON text piece by piece. Reader moves m_at towards m_end: peek() shows the next
 * token's first character, enter() and next() step through arrays and objects, and string(),
 * key(), value() and skip() consume what is there. A failure is final: fail() sets m_failed and
 * jumps to the end, so loops run out by themselves. Because next() also returns false on failure,
 * callers check m_failed after a loop.
 */
#include "platform/files/JsonCoding.h"

#include <QLocale>
#include <QStringDecoder>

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
    // fromString() also takes other spellings, such as one in braces; the length admits only the
    // 36-character form.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString() reports failure with the null UUID, so the genuine null UUID has to be
    // recognised by its text.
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
    // Without the abort flag, characters outside the alphabet would be skipped silently. An empty
    // string gives empty bytes, not an absent value.
    const auto decoded =
        QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// Tracks only whether it is inside a string and does not otherwise check the JSON. In "a\"
// followed by a tab, the escaped quote leaves the string open, so the tab is reported.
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

// Appends text as a quoted JSON string in UTF-8, encoding by hand from UTF-16.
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
            // Two bytes: U+00E9 becomes c3 a9.
            json.append(char(0xc0 | (u >> 6))).append(char(0x80 | (u & 0x3f)));
        } else if (QChar::isHighSurrogate(u) && at + 1 != end && QChar::isLowSurrogate(at[1])) {
            const char32_t c = QChar::surrogateToUcs4(u, at[1]);
            // Takes the low half too; the loop's own step then moves past the pair. U+1F600 (d83d
            // de00) becomes f0 9f 98 80.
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
            // Three bytes: U+20AC becomes e2 82 ac.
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
    // 3.0 is written as 3 and 0.1 as 0.1. 1e300 is whole but above the limit, so it goes to the
    // shortest form that reads back the same. The range check must come before the cast to qint64,
    // which is undefined for values that do not fit.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= limit)
        json.append(QByteArray::number(qint64(value)));
    else if (std::isfinite(value))
        json.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    else
        json.append("null");
}

// Seconds since the start of 2001, with milliseconds as the fraction and negative for earlier
// dates: half a second before it gives -0.5.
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
    // Rounded, not cut off: 1.005 * 1000.0 comes out just below 1005 and would lose a millisecond.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + referenceEpochMs, Qt::UTC);
}

// With m_at at the end, peek() gives '\0', which no later step accepts, so one failure stops the
// nested calls without a check at each step.
bool Reader::fail()
{
    m_failed = true;
    m_at = m_end;
    return false;
}

void Reader::skipSpace()
{
    while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
}

// '\0' stands for the end of the input; a zero byte in the text looks the same and is likewise
// refused by the callers.
char Reader::peek()
{
    skipSpace();
    return m_at == m_end ? '\0' : *m_at;
}

bool Reader::enter(char open)
{
    // The depth is counted only when the bracket matches, and next() takes it back at the closing
    // one. The limit bounds the recursion of skip() and value().
    if (peek() != open || ++m_depth > maxDepth)
        return fail();
    ++m_at;
    return true;
}

// Call it before each element, with first set for the first one. In [1,2] it returns true at 1,
// takes the comma and returns true, then takes the bracket and returns false. After the comma in
// [1,] it also returns true, and reading the element then fails at the bracket.
bool Reader::next(char close, bool first)
{
    const char c = peek();
    if (c == close) {
        ++m_at;
        --m_depth;
        return false;
    }
    if (first)
        return c != '\0' || fail();
    if (c != ',')
        return fail();
    ++m_at;
    return true;
}

// Works in two passes: the first finds the closing quote and notes whether the text is plain, the
// second decodes escapes and UTF-8 only if it is not.
std::optional<QString> Reader::string()
{
    if (peek() != '"') {
        fail();
        return std::nullopt;
    }
    const char *const start = ++m_at;
    bool plain = true; // ASCII without escapes
    while (m_at != m_end && *m_at != '"') {
        const auto c = static_cast<unsigned char>(*m_at);
        if (c < 0x20) {
            fail();
            return std::nullopt;
        }
        if (c == '\\') {
            plain = false;
            // Steps over the escaped byte, so an escaped quote does not end the string. Which
            // escapes are valid is decided in the second pass.
            if (++m_at == m_end)
                break;
        } else if (c >= 0x80) {
            plain = false;
        }
        ++m_at;
    }
    if (m_at == m_end) {
        fail();
        return std::nullopt;
    }
    const char *const stop = m_at++;
    // For pure ASCII, Latin-1 gives the same text and the second pass is spared.
    if (plain)
        return QString::fromLatin1(start, stop - start);
    QString text;
    text.reserve(stop - start);
    // Each run is decoded alone: without ConvertInitialBom a U+FEFF that
    // begins a run (a file name may begin with it) would be dropped.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const char *run = start; // the UTF-8 not yet taken
    const auto takeRun = [&](const char *upTo) {
        if (upTo != run)
            text.append(utf8.decode(QByteArrayView(run, upTo - run)));
    };
    for (const char *at = start; at != stop;) {
        if (*at != '\\') {
            ++at;
            continue;
        }
        takeRun(at);
        // There is a byte here before stop, because the first pass stepped over one after each
        // backslash.
        const char e = at[1];
        at += 2;
        static constexpr char shortForms[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
        const char *form = shortForms;
        while (*form && *form != e)
            form += 2;
        if (*form) {
            text.append(QLatin1Char(form[1]));
        } else if (e == 'u' && stop - at >= 4) {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = at[i];
                const int digit = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                if (digit < 0) {
                    fail();
                    return std::nullopt;
                }
                // For 00e9 the value goes 0, 0, 14, 14 * 16 + 9 = 233. Each escape adds one UTF-16
                // unit, so two escaped halves of a pair join up by standing side by side.
                unit = char16_t(unit * 16 + digit);
            }
            at += 4;
            text.append(QChar(unit));
        } else if (e > 0x20 && e < 0x7f && e != 'u') {
            // Qt's parser takes any other escaped character as itself.
            text.append(QLatin1Char(e));
        } else {
            fail();
            return std::nullopt;
        }
        run = at;
    }
    takeRun(stop);
    // Malformed UTF-8 fails the string instead of passing on replacement characters.
    if (utf8.hasError()) {
        fail();
        return std::nullopt;
    }
    return text;
}

// Reads a member's name and the colon after it, leaving the reader at the value.
std::optional<QString> Reader::key()
{
    std::optional<QString> name = string();
    if (name && peek() != ':') {
        fail();
        return std::nullopt;
    }
    if (name)
        ++m_at;
    return name;
}

// Does not look at what follows the word: in [truex] it is next() that refuses the x.
bool Reader::skipWord(const char *word)
{
    for (; *word; ++word, ++m_at) {
        if (m_at == m_end || *m_at != *word)
            return fail();
    }
    return true;
}

bool Reader::skipNumber()
{
    const auto digits = [this] {
        const char *from = m_at;
        while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at - from;
    };
    if (m_at != m_end && *m_at == '-')
        ++m_at;
    // A leading zero stands alone. Of 01 only the 0 is taken, and the following next() or atEnd()
    // refuses the 1.
    if (m_at != m_end && *m_at == '0')
        ++m_at;
    else if (digits() == 0)
        return fail();
    // A point without digits after it, as Qt's parser takes it.
    if (m_at != m_end && *m_at == '.') {
        ++m_at;
        digits();
    }
    if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        if (digits() == 0)
            return fail();
    }
    return true;
}

// Passes over one value of whatever kind, checking its form as it goes; false when it is
// malformed.
bool Reader::skip()
{
    switch (peek()) {
    case '"':
        return string().has_value();
    case '[':
        // The result can be ignored: the bracket has been seen, so only the depth can fail, and
        // next() then fails at the end of the input.
        enter('[');
        for (bool first = true; next(']', first); first = false) {
            if (!skip())
                return false;
        }
        return !m_failed;
    case '{':
        enter('{');
        for (bool first = true; next('}', first); first = false) {
            if (!key() || !skip())
                return false;
        }
        return !m_failed;
    case 't':
        return skipWord("true");
    case 'f':
        return skipWord("false");
    case 'n':
        return skipWord("null");
    default:
        return skipNumber();
    }
}

// Expects m_at on the number's first character, as peek() leaves it.
std::optional<QJsonValue> Reader::number()
{
    const char *const from = m_at;
    if (!skipNumber())
        return std::nullopt;
    const QByteArray text(from, m_at - from);
    bool whole = false;
    // Tried first so that integers above 2^53, such as 9007199254740993, keep their last digit.
    // Text with a point or exponent, or too large for 64 bits, falls through to double.
    const qint64 integer = text.toLongLong(&whole);
    if (whole)
        return QJsonValue(integer);
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A number beyond the range of a double, such as 1e999, is refused rather than read as
    // infinity.
    if (!ok || !std::isfinite(value)) {
        fail();
        return std::nullopt;
    }
    return QJsonValue(value);
}

std::optional<QJsonValue> Reader::value()
{
    switch (peek()) {
    case '"':
        if (std::optional<QString> text = string())
            return QJsonValue(*text);
        return std::nullopt;
    case '[': {
        enter('[');
        QJsonArray array;
        for (bool first = true; next(']', first); first = false) {
            const std::optional<QJsonValue> element = value();
            if (!element)
                return std::nullopt;
            array.append(*element);
        }
        // A failure inside gives no value at all, not the elements read so far.
        return m_failed ? std::nullopt : std::optional<QJsonValue>(array);
    }
    case '{': {
        enter('{');
        QJsonObject object;
        for (bool first = true; next('}', first); first = false) {
            const std::optional<QString> name = key();
            const std::optional<QJsonValue> member = name ? value() : std::nullopt;
            if (!member)
                return std::nullopt;
            // A repeated name replaces the earlier member, so the last one counts.
            object.insert(*name, *member);
        }
        return m_failed ? std::nullopt : std::optional<QJsonValue>(object);
    }
    case 't':
        return skipWord("true") ? std::optional<QJsonValue>(true) : std::nullopt;
    case 'f':
        return skipWord("false") ? std::optional<QJsonValue>(false) : std::nullopt;
    case 'n':
        return skipWord("null") ? std::optional<QJsonValue>(QJsonValue::Null) : std::nullopt;
    default:
        return number();
    }
}

bool Reader::atEnd()
{
    skipSpace();
    // A failed reader also stands at the end, hence the check of m_failed. Anything but white
    // space after the document gives false.
    return !m_failed && m_at == m_end;
}

} // namespace JsonCoding
