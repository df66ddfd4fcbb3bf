// Paired figures: two contenders run in turn, run by run, and each run's
// ratio taken on its own, so that a machine whose speed drifts during the
// benchmark moves both sides of every ratio alike. Plain C++, so that the
// Windows benchmark shares it.
#ifndef TIFFFILTER_BENCH_PAIRED_H
#define TIFFFILTER_BENCH_PAIRED_H

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

// The median of a set of figures and its middle half (the first and third
// quartiles): the spread a reader weighs the median by.
struct Spread {
    double median, low, high;
};

inline Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values[n / 4], values[(3 * n) / 4 == n ? n - 1 : (3 * n) / 4]};
}

// numerator[i] / denominator[i], run by run.
inline Spread PairedRatio(const std::vector<double> &numerator,
                          const std::vector<double> &denominator) {
    std::vector<double> ratios;
    for (size_t i = 0; i < numerator.size() && i < denominator.size(); i++)
        if (denominator[i] > 0) ratios.push_back(numerator[i] / denominator[i]);
    return SpreadOf(ratios);
}

// "1.23 1.10-1.40": the median, then the middle half.
inline std::string FormatSpread(const Spread &s) {
    char text[64];
    snprintf(text, sizeof text, "%5.2f %4.2f-%4.2f", s.median, s.low, s.high);
    return text;
}

// The base name of a path without its extension: a case's name.
inline std::string CaseName(const std::string &path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

#endif
