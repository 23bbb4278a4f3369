/*
 * Formats numbers for the report. floatText() takes the shortest digits that read back as the same
 * float, strips them to a bare digit string and an exponent, then lays them out again as plain
 * decimal or with an exponent. The two helpers for doubles use a fixed number of decimals;
 * wholeSecondsText() cuts off the fraction where oneDecimalText() rounds, so 59.96 gives 59 and
 * 60.0.
 */
#include "app/selftest/ReportText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace ReportText {
namespace {

// Values at or above this, or below 1e-4, are written with an exponent.
constexpr float largestPlainFloat = 16777216.0f; // 2^24

QString nonFiniteText(double value)
{
    if (std::isnan(value))
        return std::signbit(value) ? QStringLiteral("-nan") : QStringLiteral("nan");
    return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

} // namespace

QString floatText(float value)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, result.ptr);
    const size_t e = text.find('e');
    const bool negative = text.front() == '-';
    // For -12.5 the text is -1.25e+01: the sign is skipped here, the digits become 125 and the
    // exponent 1.
    std::string digits(text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(std::string(text.substr(e + 1)));

    QString out = negative ? QStringLiteral("-") : QString();
    if (exponent < -4 || std::fabs(value) >= largestPlainFloat) {
        out += QLatin1Char(digits.front());
        if (digits.size() > 1)
            out += QLatin1Char('.') + QString::fromLatin1(digits.substr(1));
        out += QString::asprintf("e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out;
    }
    if (exponent < 0) {
        // 0.00123 has digits 123 and exponent -3, so two zeros go after the point.
        out += QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + QString::fromLatin1(digits);
        return out;
    }
    // Count of digits before the point: 1200 has digits 12 and exponent 3, so whole is 4 and two
    // zeros are appended, giving 1200.0; 12.5 splits 125 after two.
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += QString::fromLatin1(digits) + QString(static_cast<qsizetype>(whole - digits.size()), QLatin1Char('0')) +
               QStringLiteral(".0");
    } else {
        out +=
            QString::fromLatin1(digits.substr(0, whole)) + QLatin1Char('.') + QString::fromLatin1(digits.substr(whole));
    }
    return out;
}

QString wholeSecondsText(double seconds)
{
    if (!std::isfinite(seconds))
        return nonFiniteText(seconds);
    // Adding 0.0 turns a negative zero into zero.
    return QString::asprintf("%.0f", std::trunc(seconds) + 0.0);
}

QString oneDecimalText(double value)
{
    return QString::asprintf("%.1f", value);
}

} // namespace ReportText
