// Medians and percentile bootstraps for the history. The resampled medians
// are computed with nth_element on one reused buffer, so 2,000 resamples of
// ten thousand runs stay well under a second.
#include "runner/history_stats.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace ixo::results {
namespace {

// The median of `values`, reordering them.
double median_in_place(std::span<double> values) {
  // Needs at least one value. nth_element leaves nothing larger than the upper middle value before
  // it, so for an even count the lower middle is the maximum of that front part: 4, 1, 3, 2 gives
  // 3 and 2, hence 2.5.
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

// Draws one resample of `sample` into `buffer` and returns its median.
double resampled_median(std::span<const double> sample, std::vector<double>& buffer,
                        std::mt19937_64& generator) {
  // Draws with replacement, as a bootstrap needs. The sample must not be empty, or size() - 1
  // would wrap around.
  std::uniform_int_distribution<std::size_t> pick(0, sample.size() - 1);
  buffer.resize(sample.size());
  for (double& value : buffer) value = sample[pick(generator)];
  return median_in_place(buffer);
}

// Sorts the caller's estimates in place, then cuts half of the remaining probability from each
// end: a confidence of 0.95 reads the 0.025 and 0.975 quantiles.
Interval percentile_interval(std::vector<double>& estimates, double confidence) {
  std::sort(estimates.begin(), estimates.end());
  const double tail = (1 - confidence) / 2;
  return {quantile_sorted(estimates, tail), quantile_sorted(estimates, 1 - tail)};
}

}  // namespace

double median(std::span<const double> sample) {
  std::vector<double> copy(sample.begin(), sample.end());
  return median_in_place(copy);
}

// Interpolates linearly between the two nearest ranks of an ascending, non-empty sample. For 10,
// 20, 30, 40 and q = 0.025 the position is 0.075, giving 10.75; at q = 1 the clamp on above keeps
// the index inside.
double quantile_sorted(std::span<const double> sorted, double q) {
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double fraction = position - static_cast<double>(below);
  return sorted[below] + fraction * (sorted[above] - sorted[below]);
}

Estimate bootstrap_median(std::span<const double> sample, std::uint64_t seed, int resamples,
                          double confidence) {
  std::mt19937_64 generator(seed);
  std::vector<double> buffer;
  std::vector<double> medians(static_cast<std::size_t>(std::max(resamples, kMinResamples)));
  for (double& estimate : medians) estimate = resampled_median(sample, buffer, generator);
  // The estimate is the median of the sample itself; the resamples only supply the interval.
  return {median(sample), percentile_interval(medians, confidence)};
}

Estimate bootstrap_ratio_of_medians(std::span<const double> numerator,
                                    std::span<const double> denominator, std::uint64_t seed,
                                    int resamples, double confidence) {
  std::mt19937_64 generator(seed);
  std::vector<double> buffer;
  std::vector<double> ratios(static_cast<std::size_t>(std::max(resamples, kMinResamples)));
  for (double& ratio : ratios) {
    // Numerator and denominator are resampled independently, so their sizes may differ. Drawing
    // the numerator in its own statement fixes the order in which the shared generator is used;
    // inside one division that order would be unspecified, and a seed might not reproduce its
    // interval.
    const double top = resampled_median(numerator, buffer, generator);
    ratio = top / resampled_median(denominator, buffer, generator);
  }
  return {median(numerator) / median(denominator), percentile_interval(ratios, confidence)};
}

}  // namespace ixo::results
