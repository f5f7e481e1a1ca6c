// stats/: pure functions over spans of numbers, knowing nothing of the
// runner: order statistics, bootstrap intervals, verdicts.
//
// Resampled medians use nth_element on one reused buffer, so thousands of
// resamples of ten thousand runs stay well under a second.
#include "runner/stats/bootstrap.hpp"

#include <algorithm>
#include <random>

#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

// Draws one resample of `values` into `buffer` and returns its median.
double resampled_median(std::span<const double> values, std::vector<double>& buffer,
                        std::mt19937_64& rng) {
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  buffer.resize(values.size());
  for (double& x : buffer) x = values[pick(rng)];
  return median_in_place(buffer);
}

// The middle `confidence` of the resampled statistics (2.5% to 97.5% for 0.95).
Interval percentile_interval(double estimate, std::vector<double> resampled, double confidence) {
  std::sort(resampled.begin(), resampled.end());
  const double tail = (1 - confidence) / 2;
  return {estimate, quantile_sorted(resampled, tail), quantile_sorted(resampled, 1 - tail)};
}

std::size_t resamples_at_least(std::size_t resamples) {
  return std::max(resamples, static_cast<std::size_t>(kMinResamples));
}

}  // namespace

Interval bootstrap_median(std::span<const double> values, std::uint64_t seed, std::size_t resamples,
                          double confidence) {
  if (values.empty()) return {};
  std::mt19937_64 rng(seed);
  std::vector<double> buffer;
  std::vector<double> medians(resamples_at_least(resamples));
  for (double& m : medians) m = resampled_median(values, buffer, rng);
  return percentile_interval(median(values), std::move(medians), confidence);
}

Interval bootstrap_ratio_of_medians(std::span<const double> numerator,
                                    std::span<const double> denominator, std::uint64_t seed,
                                    std::size_t resamples, double confidence) {
  if (numerator.empty() || denominator.empty()) return {};
  std::mt19937_64 rng(seed);
  std::vector<double> buffer;
  std::vector<double> ratios(resamples_at_least(resamples));
  for (double& ratio : ratios) {
    const double top = resampled_median(numerator, buffer, rng);
    ratio = top / resampled_median(denominator, buffer, rng);
  }
  return percentile_interval(median(numerator) / median(denominator), std::move(ratios),
                             confidence);
}

Interval bootstrap_geomean(const std::vector<std::vector<double>>& round_ratios, std::uint64_t seed,
                           std::size_t resamples) {
  if (round_ratios.empty() || round_ratios.front().empty()) return {};
  const std::size_t rounds = round_ratios.front().size();
  std::vector<double> medians;
  for (const auto& row : round_ratios) medians.push_back(median(row));
  const double estimate = geometric_mean(medians);

  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, rounds - 1);
  std::vector<std::size_t> drawn(rounds);
  std::vector<double> sample(rounds);
  std::vector<double> means;
  means.reserve(resamples);
  for (std::size_t r = 0; r < resamples; ++r) {
    for (std::size_t& i : drawn) i = pick(rng);
    for (std::size_t b = 0; b < round_ratios.size(); ++b) {
      for (std::size_t i = 0; i < rounds; ++i) sample[i] = round_ratios[b][drawn[i]];
      medians[b] = median_in_place(sample);
    }
    means.push_back(geometric_mean(medians));
  }
  return percentile_interval(estimate, std::move(means), 0.95);
}

}  // namespace ixo::bench
