#pragma once
// Whether two lists are the same list, not merely equal ones: one is an
// implicitly shared copy of the other. A change replaces or detaches a list,
// so what was made from one still stands for it; no element is compared.
// Two empty lists are the same.

#include <QList>

namespace Lists {

template<typename T>
bool same(const QList<T> &a, const QList<T> &b)
{
    return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

} // namespace Lists
