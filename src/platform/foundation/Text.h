#pragma once
// Text rules shared by the whole library: canonical equivalence (composed and
// decomposed forms are the same text), the file-browser display order and
// locale-aware containment.

#include <QCollatorSortKey>
#include <QList>
#include <QString>
#include <cstddef>
#include <vector>

namespace Text {

// The canonical (NFC) form; texts that are canonically equivalent share it.
QString canonical(const QString &text);

// True when both texts are canonically equivalent.
bool canonicallyEqual(const QString &a, const QString &b);

// A hash that agrees with canonicallyEqual().
size_t canonicalHash(const QString &text, size_t seed = 0);

// File-browser order: case-insensitive, digit runs compared by value, by the
// rules of the current locale. Returns <0, 0 or >0. Safe on any thread.
int localizedStandardCompare(const QString &a, const QString &b);

// Keys whose order is localizedStandardCompare's order, one per text; comparing
// keys is far cheaper than comparing texts when a long list is sorted.
// Keys from different locales do not compare.
std::vector<QCollatorSortKey> localizedStandardSortKeys(const QList<QString> &texts);

// Case-insensitive containment that treats composed and decomposed forms alike
// and keeps accents significant ("Jäzz" does not contain "jazz").
bool localizedCaseInsensitiveContains(const QString &haystack, const QString &needle);

// Trims white space and line breaks from both ends.
QString trimmed(const QString &text);

} // namespace Text
