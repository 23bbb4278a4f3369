#pragma once
// The self-test's report: its fixed frame (banner, suite headers, summary),
// the rule of every check line and the two counters.
//
// Each line is written and flushed on its own, as UTF-8 whatever the locale,
// so the report reads the same on a terminal, in a pipe and after a crash.

#include <QString>

#include <cstdio>

class TestReport
{
public:
    explicit TestReport(std::FILE *out = stdout);

    // One line; the line feed is added.
    void print(const QString &line);

    // "  [PASS] name", or "  [FAIL] name - detail" (the separator also for an
    // empty detail); adds 1 to exactly one counter.
    void check(const QString &name, bool condition, const QString &detail = QString());
    // A check that failed without a condition to test.
    void fail(const QString &name, const QString &detail);

    // The banner, ending in an empty line.
    void printBanner(const QString &folderPath);
    // The header of suite `number` (1 to 5); every header after the first
    // has an empty line before it.
    void printSuiteHeader(int number, const QString &title);
    // Totals and overall status, framed by rules.
    void printSummary();

    int passed() const { return m_passed; }
    int failed() const { return m_failed; }

private:
    std::FILE *m_out;
    int m_passed = 0;
    int m_failed = 0;
};
