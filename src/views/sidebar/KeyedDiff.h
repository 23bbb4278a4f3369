#pragma once
// Brings the rows a model shows under one parent to a wanted list, matching
// rows by key, and announces only what differs: runs of removed rows, single
// moves for rows that changed places, runs of inserted rows. Rows whose key
// stays are handed to `update` in place, so the model can report a change of
// their data. A wanted list equal to the rows announces nothing at all.
//
// Keys may repeat: the n-th row with a key matches the n-th wanted entry with
// it.

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

// What the diff tells the model; `Hooks` needs:
//   beginRemove(first, last), endRemove(), beginMove(from, to), endMove(),
//   beginInsert(first, last), endInsert()
// `to` of a move is always below `from`: the row moves up to `to`.
//
// Callables:
//   keyOfRow(const Row &) -> Key, keyOfWanted(const Wanted &) -> Key
//   make(const Wanted &) -> Row              a new row (inside the insertion)
//   update(Row &, const Wanted &, int row)   a kept row, after its place is final
//   discard(Row &)                           a row about to be erased
//   place(Row &, int row)                    a row's index changed
template<typename Row, typename Wanted, typename KeyOfRow, typename KeyOfWanted, typename Make, typename Update,
         typename Discard, typename Place, typename Hooks>
void applyKeyedDiff(std::vector<Row> &rows, const QList<Wanted> &wanted, KeyOfRow keyOfRow, KeyOfWanted keyOfWanted,
                    Make make, Update update, Discard discard, Place place, Hooks &hooks)
{
    using Key = std::decay_t<decltype(keyOfWanted(std::declval<const Wanted &>()))>;
    using Qualified = std::pair<Key, int>;

    std::vector<Qualified> wantedKeys;
    wantedKeys.reserve(size_t(wanted.size()));
    QSet<Qualified> wantedSet;
    wantedSet.reserve(wanted.size());
    {
        QHash<Key, int> seen;
        for (const Wanted &w : wanted) {
            const Key key = keyOfWanted(w);
            wantedKeys.emplace_back(key, seen[key]++);
            wantedSet.insert(wantedKeys.back());
        }
    }
    std::vector<Qualified> rowKeys;
    rowKeys.reserve(rows.size());
    {
        QHash<Key, int> seen;
        for (const Row &r : rows) {
            const Key key = keyOfRow(r);
            rowKeys.emplace_back(key, seen[key]++);
        }
    }
    const auto renumber = [&](size_t from) {
        for (size_t i = from; i < rows.size(); ++i)
            place(rows[i], int(i));
    };

    // 1. Rows no longer wanted go, in runs, from the bottom up.
    for (qsizetype i = qsizetype(rows.size()) - 1; i >= 0; --i) {
        if (wantedSet.contains(rowKeys[size_t(i)]))
            continue;
        const qsizetype last = i;
        while (i > 0 && !wantedSet.contains(rowKeys[size_t(i - 1)]))
            --i;
        hooks.beginRemove(int(i), int(last));
        for (qsizetype k = i; k <= last; ++k)
            discard(rows[size_t(k)]);
        rows.erase(rows.begin() + i, rows.begin() + last + 1);
        rowKeys.erase(rowKeys.begin() + i, rowKeys.begin() + last + 1);
        renumber(size_t(i));
        hooks.endRemove();
    }

    // 2. Walk the wanted list: keep, move up, or insert a run of new rows.
    QSet<Qualified> present(rowKeys.cbegin(), rowKeys.cend());
    size_t pos = 0;
    while (pos < wantedKeys.size()) {
        if (pos < rows.size() && rowKeys[pos] == wantedKeys[pos]) {
            update(rows[pos], wanted.at(qsizetype(pos)), int(pos));
            ++pos;
            continue;
        }
        if (present.contains(wantedKeys[pos])) {
            size_t from = pos + 1;
            while (rowKeys[from] != wantedKeys[pos])
                ++from;
            hooks.beginMove(int(from), int(pos));
            std::rotate(rows.begin() + qsizetype(pos), rows.begin() + qsizetype(from),
                        rows.begin() + qsizetype(from) + 1);
            std::rotate(rowKeys.begin() + qsizetype(pos), rowKeys.begin() + qsizetype(from),
                        rowKeys.begin() + qsizetype(from) + 1);
            renumber(pos);
            hooks.endMove();
            update(rows[pos], wanted.at(qsizetype(pos)), int(pos));
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < wantedKeys.size() && !present.contains(wantedKeys[end]))
            ++end;
        hooks.beginInsert(int(pos), int(end - 1));
        std::vector<Row> made;
        made.reserve(end - pos);
        for (size_t k = pos; k < end; ++k)
            made.push_back(make(wanted.at(qsizetype(k))));
        rows.insert(rows.begin() + qsizetype(pos), std::make_move_iterator(made.begin()),
                    std::make_move_iterator(made.end()));
        rowKeys.insert(rowKeys.begin() + qsizetype(pos), wantedKeys.begin() + qsizetype(pos),
                       wantedKeys.begin() + qsizetype(end));
        renumber(pos);
        hooks.endInsert();
        pos = end;
    }
}

// The hooks for a model's rows under one parent. The model declares
// `template<typename> friend class ModelRowHooks;` to let it announce.
template<typename Model>
class ModelRowHooks
{
public:
    ModelRowHooks(Model *model, const QModelIndex &parent) : m(model), p(parent) {}
    void beginRemove(int first, int last) { m->beginRemoveRows(p, first, last); }
    void endRemove() { m->endRemoveRows(); }
    void beginMove(int from, int to) { m->beginMoveRows(p, from, from, p, to); }
    void endMove() { m->endMoveRows(); }
    void beginInsert(int first, int last) { m->beginInsertRows(p, first, last); }
    void endInsert() { m->endInsertRows(); }

private:
    Model *m;
    QModelIndex p;
};
