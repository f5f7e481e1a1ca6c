// The statistics the history needs, kept apart so they can join the runner's
// own: medians and seeded percentile bootstraps over spans of doubles. Pure
// functions; the same seed gives the same interval on every machine that
// uses libstdc++.
#pragma once

#include <cstdint>
#include <span>

namespace ixo::results {

inline constexpr int kMinResamples = 2000;

struct Interval {
  double low = 0;
  double high = 0;
};

struct Estimate {
  double value = 0;
  Interval interval;
};

// The median of a non-empty sample (the mean of the middle two for an even count).
double median(std::span<const double> sample);
// The q-quantile (0 <= q <= 1) of a sorted non-empty sample, interpolated
// between neighbours.
double quantile_sorted(std::span<const double> sorted, double q);

// The median and its `confidence` percentile interval over `resamples`
// resamples with replacement (at least kMinResamples are drawn).
Estimate bootstrap_median(std::span<const double> sample, std::uint64_t seed, int resamples,
                          double confidence = 0.95);

// median(numerator) / median(denominator) and its interval, each sample
// resampled on its own: the two come from different runs, so there are no
// pairs to keep together.
Estimate bootstrap_ratio_of_medians(std::span<const double> numerator,
                                    std::span<const double> denominator, std::uint64_t seed,
                                    int resamples, double confidence = 0.95);

}  // namespace ixo::results
