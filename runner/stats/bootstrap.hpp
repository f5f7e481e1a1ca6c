// Percentile-bootstrap intervals of paired ratios (a comparison's rounds)
// and of unpaired ones (the history's labels). The same seed gives the same
// interval on every machine that uses libstdc++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

inline constexpr std::size_t kBootstrapResamples = 10000;
// The fewest resamples any interval is drawn from.
inline constexpr int kMinResamples = 2000;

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

}  // namespace ixo::bench
