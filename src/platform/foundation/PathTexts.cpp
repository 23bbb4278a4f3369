#include "platform/foundation/PathTexts.h"

#include <QSet>

#include <mutex>

namespace {

struct Pool
{
    std::mutex lock;
    QSet<QString> texts;
    qsizetype keptAfterPrune = 0;
};

// Never destroyed: detached workers may still be sharing texts at exit.
Pool &pool()
{
    static Pool *const p = new Pool;
    return *p;
}

constexpr qsizetype slack = 4096;

} // namespace

namespace PathTexts {

QString shared(QString text)
{
    if (text.isEmpty())
        return text;
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    if (const auto known = p.texts.constFind(text); known != p.texts.cend())
        return *known;
    if (p.texts.size() >= 2 * p.keptAfterPrune + slack) {
        // A text only the pool holds can be reached only through the pool,
        // under this lock: nobody takes a copy while it goes.
        p.texts.removeIf([](const QString &kept) { return kept.isDetached(); });
        p.texts.squeeze();
        p.keptAfterPrune = p.texts.size();
    }
    if (text.isDetached())
        text.squeeze();
    p.texts.insert(text);
    return text;
}

qsizetype count()
{
    Pool &p = pool();
    const std::lock_guard guard(p.lock);
    return p.texts.size();
}

} // namespace PathTexts
