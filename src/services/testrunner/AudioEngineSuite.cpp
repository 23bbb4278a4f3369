/*
 * Prints the header of suite 5 to the run's report.
 */
#include "services/testrunner/SelfTestRun.h"

QCoro::Task<> SelfTestRun::audioEngine()
{
    m_report.printSuiteHeader(5, QStringLiteral("AudioEngineManager & AVPlayer Output"));
    co_return;
}
