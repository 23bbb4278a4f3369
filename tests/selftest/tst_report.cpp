/*
 * Pins the exact text a self-test report is made of, from single numbers up to the closing
 * summary. The number tests call ReportText directly, two of them from tables: Qt Test runs the
 * function ending in _data first, then the test of the same name once for each row. The other
 * tests write through a TestReport into a scratch stream held by CapturedReport and compare what
 * is read back, so spacing and line breaks count too. Each of these makes its own CapturedReport,
 * so no text or counts carry over from one test to the next.
 */
#include "app/selftest/ReportText.h"
#include "app/selftest/TestReport.h"

#include <QtTest>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A report written to a scratch file, read back as text.
struct CapturedReport
{
    // Must stay declared before report: members are initialised in declaration order, and report
    // is built from this handle. The stream is open for reading and writing, and its file
    // disappears when it is closed.
    std::FILE *file = std::tmpfile();
    TestReport report{file};

    // This body runs before report itself is destroyed, so TestReport's destructor must not touch
    // the stream.
    ~CapturedReport() { std::fclose(file); }

    // Returns all that was written so far, and leaves the position at the end of the stream.
    QString text() const
    {
        // Moving the position is also what C requires between writing to a stream and reading from
        // it; it flushes buffered output first.
        std::rewind(file);
        QByteArray bytes;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, static_cast<qsizetype>(n));
        return QString::fromUtf8(bytes);
    }
};

const QString rule(68, QLatin1Char('='));

} // namespace

class ReportTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floatText_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1.0f << QStringLiteral("1.0");
        QTest::newRow("zero") << 0.0f << QStringLiteral("0.0");
        QTest::newRow("negative zero") << -0.0f << QStringLiteral("-0.0");
        QTest::newRow("floor height") << 0.08f << QStringLiteral("0.08");
        QTest::newRow("shortest digits") << 0.1f << QStringLiteral("0.1");
        QTest::newRow("seven digits") << 0.3456789f << QStringLiteral("0.3456789");
        QTest::newRow("negative") << -0.25f << QStringLiteral("-0.25");
        QTest::newRow("whole hundreds") << 100.0f << QStringLiteral("100.0");
        QTest::newRow("mixed") << 123.5f << QStringLiteral("123.5");
        // Plain notation reaches down to 0.0001; the next row, ten times smaller, already has an
        // exponent of at least two digits.
        QTest::newRow("smallest plain") << 0.0001f << QStringLiteral("0.0001");
        QTest::newRow("small") << 0.00001f << QStringLiteral("1e-05");
        QTest::newRow("small with digits") << 1.5e-7f << QStringLiteral("1.5e-07");
        QTest::newRow("below 2^24") << 16777215.0f << QStringLiteral("16777215.0");
        // 2^24 is where a float stops holding every whole number, and where the text changes:
        // 16777215 is still written plainly with ".0", 16777216 gets an exponent.
        QTest::newRow("2^24") << 16777216.0f << QStringLiteral("1.6777216e+07");
        QTest::newRow("largest") << std::numeric_limits<float>::max() << QStringLiteral("3.4028235e+38");
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << QStringLiteral("nan");
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << QStringLiteral("inf");
        QTest::newRow("minus infinity") << -std::numeric_limits<float>::infinity() << QStringLiteral("-inf");
    }
    void floatText()
    {
        QFETCH(float, value);
        QFETCH(QString, text);
        QCOMPARE(ReportText::floatText(value), text);
    }

    void wholeSeconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("cut, not rounded") << 3.99 << QStringLiteral("3");
        QTest::newRow("whole") << 4.0 << QStringLiteral("4");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0");
        // The result carries no minus sign, unlike negative zero in floatText.
        QTest::newRow("towards zero from below") << -0.5 << QStringLiteral("0");
        QTest::newRow("negative") << -2.7 << QStringLiteral("-2");
        // The largest signed 64-bit value is about 9.2e18, so going through such an integer could
        // not give this text.
        QTest::newRow("beyond 64 bits") << 1e20 << QStringLiteral("100000000000000000000");
        QTest::newRow("nan") << std::nan("") << QStringLiteral("nan");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("inf");
    }
    void wholeSeconds()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(ReportText::wholeSecondsText(seconds), text);
    }

    void oneDecimal()
    {
        QCOMPARE(ReportText::oneDecimalText(0.0), QStringLiteral("0.0"));
        // Rounded to the nearest tenth, where wholeSecondsText cuts: 0.46 goes up to 0.5 and 12.04
        // down to 12.0.
        QCOMPARE(ReportText::oneDecimalText(0.46), QStringLiteral("0.5"));
        QCOMPARE(ReportText::oneDecimalText(12.04), QStringLiteral("12.0"));
    }

    void checkLines()
    {
        CapturedReport out;
        out.report.check(QStringLiteral("Passing"), true, QStringLiteral("never shown"));
        out.report.check(QStringLiteral("Failing"), false, QStringLiteral("Found 3 files"));
        out.report.check(QStringLiteral("Failing without detail"), false);
        out.report.fail(QStringLiteral("Exported playlist to M3U file"), QStringLiteral("Cannot write"));
        // A detail is dropped on a pass, while a failure without one still ends in " - " with its
        // trailing space. The direct fail() counts like a failed check, which makes three
        // failures.
        QCOMPARE(out.text(), QStringLiteral("  [PASS] Passing\n"
                                            "  [FAIL] Failing - Found 3 files\n"
                                            "  [FAIL] Failing without detail - \n"
                                            "  [FAIL] Exported playlist to M3U file - Cannot write\n"));
        QCOMPARE(out.report.passed(), 1);
        QCOMPARE(out.report.failed(), 3);
    }

    void frame()
    {
        CapturedReport out;
        out.report.printBanner(QStringLiteral("/music/Caf\u00e9"));
        out.report.printSuiteHeader(1, QStringLiteral("Directory Traversal"));
        out.report.printSuiteHeader(2, QStringLiteral("TagService Metadata Extraction"));
        out.report.check(QStringLiteral("x"), true);
        out.report.printSummary();
        // Suite 1 follows the banner's blank line directly; suite 2 brings a blank line of its
        // own, and so does the summary.
        QCOMPARE(out.text(), rule + QStringLiteral("\n  ORVANTIS NATIVE AUTOMATED TEST RUNNER\n") + rule +
                                 QStringLiteral("\nTesting directory: /music/Caf\u00e9\n\n"
                                                "--- TEST SUITE 1: Directory Traversal ---\n"
                                                "\n--- TEST SUITE 2: TagService Metadata Extraction ---\n"
                                                "  [PASS] x\n\n") +
                                 rule + QStringLiteral("\n  TEST RESULTS SUMMARY\n") + rule +
                                 QStringLiteral("\n  TOTAL PASSED: 1\n  TOTAL FAILED: 0\n"
                                                "  STATUS: ALL TESTS PASSED SUCCESSFULLY! \u2705\n") +
                                 rule + QLatin1Char('\n'));
    }

    void failedStatus()
    {
        CapturedReport out;
        out.report.check(QStringLiteral("x"), false);
        out.report.printSummary();
        // The leading line break in the expected text ties the match to the start of a line.
        QVERIFY(out.text().contains(QStringLiteral("\n  TOTAL PASSED: 0\n  TOTAL FAILED: 1\n"
                                                   "  STATUS: SOME TESTS FAILED! \u274C\n")));
    }
};

QTEST_GUILESS_MAIN(ReportTest)
#include "tst_report.moc"
