// Statistics of one measure and of paired ratios: pure functions over spans
// of doubles, so each can be checked against known samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

inline constexpr double kOutlierMads = 5;
inline constexpr std::size_t kBootstrapResamples = 10000;

// Quantile q in [0, 1] of sorted values, interpolated linearly between the
// two nearest ranks; 0 for no values.
double quantile_sorted(std::span<const double> sorted, double q);
double median(std::span<const double> values);
// Median absolute deviation from the median, unscaled.
double median_absolute_deviation(std::span<const double> values);
double geometric_mean(std::span<const double> values);
Stats summarize(std::span<const double> values);

// The values' counts in `bins` equal-width bins from min to max.
std::vector<std::size_t> histogram(std::span<const double> values, std::size_t bins);

// The median of paired ratios with a 95% percentile-bootstrap interval over
// them (resampled with replacement, `resamples` times, from `seed`).
Interval bootstrap_median(std::span<const double> ratios, std::uint64_t seed,
                          std::size_t resamples = kBootstrapResamples);

// The geometric mean over benchmarks of each one's median ratio, with its
// interval from resampling rounds: one draw of round indices serves every
// benchmark, so a round that was slow for all of them stays one round.
// Every row holds the same number of rounds.
Interval bootstrap_geomean(const std::vector<std::vector<double>>& round_ratios, std::uint64_t seed,
                           std::size_t resamples = kBootstrapResamples);

// "faster" or "slower" only when the whole interval lies beyond the noise
// threshold on one side of 1.
Verdict verdict_for(const Interval& ratio, double threshold_percent);

}  // namespace ixo::bench
