// Order statistics of one sample: pure functions over spans of doubles, so
// each can be checked against known samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

inline constexpr double kOutlierMads = 5;
// Outside the median ± kOutlierMads MADs: flagged, kept in the data. A MAD
// below the values' resolution (0 when most runs print the same figure) is
// taken as that resolution, or every run off the median would be one.
inline bool is_outlier(double value, const Stats& s) {
  return std::fabs(value - s.median) > kOutlierMads * std::max(s.mad, s.resolution);
}

// Quantile q in [0, 1] of sorted values, interpolated linearly between the
// two nearest ranks; 0 for no values.
double quantile_sorted(std::span<const double> sorted, double q);
double median(std::span<const double> values);
// The median of `values`, reordering them (the mean of the middle two for an
// even count).
double median_in_place(std::span<double> values);
// Median absolute deviation from the median, unscaled.
double median_absolute_deviation(std::span<const double> values);
double geometric_mean(std::span<const double> values);
// `resolution`: the smallest step the values can take (0.001 for the runtime
// line's milliseconds, 1 for a count), 0 when they are continuous.
Stats summarize(std::span<const double> values, double resolution = 0);

// The values' counts in `bins` equal-width bins from min to max.
std::vector<std::size_t> histogram(std::span<const double> values, std::size_t bins);

}  // namespace ixo::bench
