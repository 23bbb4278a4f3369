#pragma once
// Number texts of the self-test report, written the same on every machine
// (no locale).

#include <QString>

namespace ReportText {

// A 32-bit float as the shortest decimal that reads back to the same value,
// always with a fractional part or an exponent: "1.0", "0.0", "0.125",
// "1e-05", "1.6777218e+07", "nan", "inf".
QString floatText(float value);

// Seconds cut towards zero to a whole number: "3" for 3.99, "0" for -0.5;
// "nan" or "inf" when the value is not finite.
QString wholeSecondsText(double seconds);

// "%.1f" of the value.
QString oneDecimalText(double value);

} // namespace ReportText
