#pragma once
// Runs playerctl against this player (-p orvantis) and returns its standard
// output, trimmed. The player answers from this thread's event loop, which the
// wait keeps turning.

#include <QProcess>
#include <QStringList>
#include <QTest>

inline QString playerctl(const QStringList &arguments, int wait = 20000)
{
    QProcess process;
    process.start(QStringLiteral("playerctl"),
                  QStringList{QStringLiteral("-p"), QStringLiteral("orvantis")} + arguments);
    if (!process.waitForStarted(wait))
        return QStringLiteral("<playerctl did not start>");
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, wait))
        return QStringLiteral("<playerctl did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
