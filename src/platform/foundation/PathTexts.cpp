#include "platform/foundation/PathTexts.h"

#include <QHashFunctions>
#include <QSet>

#include <array>
#include <mutex>

namespace {

// Both store loads and the checks share texts at once, hundreds of
// thousands each: one lock for all of them kept the threads waiting on
// each other. A text's hash picks its part of the pool.
constexpr size_t parts = 64;
// Texts let go of only once a part outgrew twice what it kept by this much.
constexpr qsizetype slack = 64;

struct Part
{
    std::mutex lock;
    QSet<QString> texts;
    qsizetype keptAfterPrune = 0;
};

// Never destroyed: detached workers may still be sharing texts at exit.
std::array<Part, parts> &pool()
{
    static auto *const p = new std::array<Part, parts>;
    return *p;
}

Part &partOf(const QString &text)
{
    // Not the sets' own seed: which part a text is in says nothing of where
    // it lies inside the part.
    return pool()[qHash(text, size_t(0x9e3779b97f4a7c15ULL)) % parts];
}

} // namespace

namespace PathTexts {

QString shared(QString text)
{
    if (text.isEmpty())
        return text;
    Part &p = partOf(text);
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
    qsizetype n = 0;
    for (Part &p : pool()) {
        const std::lock_guard guard(p.lock);
        n += p.texts.size();
    }
    return n;
}

} // namespace PathTexts
