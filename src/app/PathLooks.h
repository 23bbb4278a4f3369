#pragma once
// Looks at the disks (is a path there, where a bookmark leads) that a file
// system may never answer: a network share that hangs blocks a look without
// end. Each look runs on a thread of its own, so a hung one holds nothing
// but itself, and the process's end never waits for it. The caller waits a
// bounded time for a batch; what answers later reaches the late handler on
// this object's thread. A key whose look still waits is not looked at again
// until it answers.

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class PathLooks : public QObject
{
public:
    // Where the thing looked for is; absent when it is not there.
    using Answer = std::optional<QString>;
    using Look = std::function<Answer()>;
    using Late = std::function<void(const QString &key, const Answer &answer)>;
    using Answers = QHash<QString, Answer>;

    // A healthy disk answers within a moment; a share that hangs holds the
    // interface this long once, not at each look.
    static constexpr std::chrono::milliseconds patience{1000};

    explicit PathLooks(Late late, QObject *parent = nullptr);

    // Starts the looks whose keys are not already waiting and waits up to
    // patience for them. The answers that came in time; keys still waiting
    // are left out.
    Answers look(const QList<std::pair<QString, Look>> &looks);
    bool isWaiting(const QString &key) const { return m_waiting.contains(key); }

    // Whether path is there: the path when it is.
    static Look presence(const QString &path);

private:
    Late m_late;
    QSet<QString> m_waiting;
};
