#pragma once
// Figures of a benchmark that alternates A (what is measured) with B (its
// baseline) in one run: each kept as the list of its rounds, printed as the
// median with min-max and the ratio of the medians.

#include <QList>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

struct Figures
{
    QList<double> values;
    void add(double v) { values << v; }
    double median() const
    {
        QList<double> s = values;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? 0 : s.at(s.size() / 2);
    }
    double min() const { return *std::min_element(values.cbegin(), values.cend()); }
    double max() const { return *std::max_element(values.cbegin(), values.cend()); }
};

inline void print(const char *what, const Figures &a, const Figures &b, const char *unit)
{
    std::printf("%-34s A %8.3f %s (%.3f-%.3f)   B %8.3f %s (%.3f-%.3f)   A/B %.3f\n", what, a.median(), unit, a.min(),
                a.max(), b.median(), unit, b.min(), b.max(), b.median() > 0 ? a.median() / b.median() : 0.0);
}

// The process's peak resident memory so far, in MiB.
inline double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}
