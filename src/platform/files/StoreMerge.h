#pragma once
// Two processes that keep one store each change their own copy; a save that
// finds the other's changes on disk merges entry by entry: what this side
// changed, added or removed since base wins; of the rest, the other side's
// entries are taken as they are, also its additions and removals.

#include <QHash>
#include <QList>
#include <QSet>

namespace Stores {

// base: the entries as this side last read or wrote them; ours: as it holds
// them now; theirs: as the file holds them now. idOf gives an entry's
// identity, same tells whether two entries with one identity are alike.
template<typename Entry, typename IdOf, typename Same>
QList<Entry> merged(const QList<Entry> &base, const QList<Entry> &ours, const QList<Entry> &theirs, IdOf idOf,
                    Same same)
{
    using Id = decltype(idOf(ours.first()));
    QHash<Id, const Entry *> before, now;
    for (const Entry &e : base)
        before.insert(idOf(e), &e);
    for (const Entry &e : theirs)
        now.insert(idOf(e), &e);

    QList<Entry> result;
    QSet<Id> kept;
    for (const Entry &e : ours) {
        kept.insert(idOf(e));
        const Entry *was = before.value(idOf(e));
        if (!was || !same(e, *was)) {
            result.append(e); // added or changed here
        } else if (const Entry *there = now.value(idOf(e))) {
            result.append(*there); // untouched here: as the other side has it
        }
        // else: removed there, untouched here
    }
    for (const Entry &e : theirs) {
        if (!before.contains(idOf(e)) && !kept.contains(idOf(e)))
            result.append(e); // added there
    }
    return result;
}

} // namespace Stores
