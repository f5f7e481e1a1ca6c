// Statistics of one measure, of paired ratios (a comparison's rounds) and
// of unpaired ones (the history's labels): pure functions over spans of
// doubles, so each can be checked against known samples. The same seed gives
// the same interval on every machine that uses libstdc++.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

inline constexpr double kOutlierMads = 5;
// Outside the median ± kOutlierMads MADs: flagged, kept in the data.
inline bool is_outlier(double value, const Stats& s) {
  return std::fabs(value - s.median) > kOutlierMads * s.mad;
}
inline constexpr std::size_t kBootstrapResamples = 10000;
// The fewest resamples any interval is drawn from.
inline constexpr int kMinResamples = 2000;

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

// The median of a sample (paired ratios, or one label's runtimes) with its
// `confidence` percentile-bootstrap interval (resampled with replacement,
// `resamples` times, from `seed`).
Interval bootstrap_median(std::span<const double> values, std::uint64_t seed,
                          std::size_t resamples = kBootstrapResamples, double confidence = 0.95);

// median(numerator) / median(denominator) and its interval, each sample
// resampled on its own: the two come from different runs, so there are no
// pairs to keep together.
Interval bootstrap_ratio_of_medians(std::span<const double> numerator,
                                    std::span<const double> denominator, std::uint64_t seed,
                                    std::size_t resamples = kBootstrapResamples,
                                    double confidence = 0.95);

// The geometric mean over benchmarks of each one's median ratio, with its
// interval from resampling rounds: one draw of round indices serves every
// benchmark, so a round that was slow for all of them stays one round.
// Every row holds the same number of rounds.
Interval bootstrap_geomean(const std::vector<std::vector<double>>& round_ratios, std::uint64_t seed,
                           std::size_t resamples = kBootstrapResamples);

// "faster", "slower" or "no significant difference", as reports show it.
const char* verdict_name(Verdict verdict);

// "faster" or "slower" only when the whole interval lies beyond the noise
// threshold on one side of 1.
Verdict verdict_for(const Interval& ratio, double threshold_percent);

}  // namespace ixo::bench
