#include "platform/foundation/Text.h"

#include <QCollator>
#include <QHashFunctions>
#include <QLocale>

namespace Text {

QString canonical(const QString &text)
{
    // Plain ASCII is its own canonical form; most paths are.
    if (QtPrivate::isAscii(text))
        return text;
    return text.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return canonical(a) == canonical(b);
}

size_t canonicalHash(const QString &text, size_t seed)
{
    return qHash(canonical(text), seed);
}

namespace {
// QCollator is not safe to share between threads; every thread keeps its own,
// rebuilt when the default locale changes.
QCollator &threadCollator()
{
    thread_local QCollator collator;
    thread_local QString localeName;
    thread_local bool ready = false;
    QLocale locale;
    // Qt collates the C locale by code points, without numeric mode; the
    // file-browser order needs a real collation, so C falls back to English.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    if (!ready || localeName != locale.name()) {
        collator = QCollator(locale);
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        collator.setIgnorePunctuation(false);
        localeName = locale.name();
        ready = true;
    }
    return collator;
}
} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    const int r = threadCollator().compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::vector<QCollatorSortKey> localizedStandardSortKeys(const QList<QString> &texts)
{
    const QCollator &collator = threadCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(texts.size()));
    for (const QString &text : texts)
        keys.push_back(collator.sortKey(text));
    return keys;
}

bool localizedCaseInsensitiveContains(const QString &haystack, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    return canonical(haystack).contains(canonical(needle), Qt::CaseInsensitive);
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace Text
