#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The sample at the fraction (0.5 for the median) of the sorted samples; reorders them.
inline double Percentile(std::vector<double>& samples, double fraction)
{
    const auto at = samples.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}
