/*
 * Writes the report to the stream given at construction and counts the results. All output goes
 * through print(); check() counts a pass itself and leaves a failure to fail(), so a result
 * reaches one counter only. printSummary() shows the counters as they stand, so it belongs after
 * the last check.
 */
#include "app/selftest/TestReport.h"

namespace {

const QString rule(68, QLatin1Char('='));

} // namespace

TestReport::TestReport(std::FILE *out) : m_out(out)
{
}

void TestReport::print(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
    std::fflush(m_out);
}

void TestReport::check(const QString &name, bool condition, const QString &detail)
{
    if (condition) {
        print(QStringLiteral("  [PASS] ") + name);
        ++m_passed;
    } else {
        fail(name, detail);
    }
}

void TestReport::fail(const QString &name, const QString &detail)
{
    print(QStringLiteral("  [FAIL] ") + name + QStringLiteral(" - ") + detail);
    ++m_failed;
}

void TestReport::printBanner(const QString &folderPath)
{
    print(rule);
    print(QStringLiteral("  ORVANTIS NATIVE AUTOMATED TEST RUNNER"));
    print(rule);
    // This line feed and the one print() adds make the empty line.
    print(QStringLiteral("Testing directory: ") + folderPath + QLatin1Char('\n'));
}

void TestReport::printSuiteHeader(int number, const QString &title)
{
    // The number is filled in first, so a "%1" inside the title is not taken for a placeholder.
    const QString header = QStringLiteral("--- TEST SUITE %1: %2 ---").arg(number).arg(title);
    print(number == 1 ? header : QLatin1Char('\n') + header);
}

void TestReport::printSummary()
{
    print(QLatin1Char('\n') + rule);
    print(QStringLiteral("  TEST RESULTS SUMMARY"));
    print(rule);
    print(QStringLiteral("  TOTAL PASSED: %1").arg(m_passed));
    print(QStringLiteral("  TOTAL FAILED: %1").arg(m_failed));
    print(m_failed == 0 ? QStringLiteral("  STATUS: ALL TESTS PASSED SUCCESSFULLY! \u2705")
                        : QStringLiteral("  STATUS: SOME TESTS FAILED! \u274C"));
    print(rule);
}
