// Order statistics by sorting a copy: the samples are a few thousand values
// at most, and exact medians keep the tables of the tests exact.
#include "runner/stats.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace ixo::bench {
namespace {

std::vector<double> sorted_copy(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The 2.5% and 97.5% points of the resampled statistics.
Interval percentile_interval(double estimate, std::vector<double> resampled) {
  std::sort(resampled.begin(), resampled.end());
  return {estimate, quantile_sorted(resampled, 0.025), quantile_sorted(resampled, 0.975)};
}

}  // namespace

double quantile_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0;
  const double h = q * static_cast<double>(sorted.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(h));
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (h - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

double median(std::span<const double> values) { return quantile_sorted(sorted_copy(values), 0.5); }

double median_absolute_deviation(std::span<const double> values) {
  const double center = median(values);
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - center));
  return median(deviations);
}

double geometric_mean(std::span<const double> values) {
  if (values.empty()) return 0;
  double log_sum = 0;
  for (double v : values) log_sum += std::log(v);
  return std::exp(log_sum / static_cast<double>(values.size()));
}

Stats summarize(std::span<const double> values) {
  Stats s;
  s.count = values.size();
  if (values.empty()) return s;
  const std::vector<double> sorted = sorted_copy(values);
  s.min = sorted.front();
  s.max = sorted.back();
  s.median = quantile_sorted(sorted, 0.5);
  s.p25 = quantile_sorted(sorted, 0.25);
  s.p75 = quantile_sorted(sorted, 0.75);
  s.p90 = quantile_sorted(sorted, 0.9);
  s.mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(s.count);
  if (s.count > 1) {
    double squares = 0;
    for (double v : sorted) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(s.count - 1));
  }
  s.mad = median_absolute_deviation(sorted);
  for (double v : sorted) {
    if (std::fabs(v - s.median) > kOutlierMads * s.mad) ++s.outliers;
  }
  return s;
}

std::vector<std::size_t> histogram(std::span<const double> values, std::size_t bins) {
  std::vector<std::size_t> counts(bins, 0);
  if (values.empty() || bins == 0) return counts;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double width = (*hi - *lo) / static_cast<double>(bins);
  for (double v : values) {
    std::size_t bin = width > 0 ? static_cast<std::size_t>((v - *lo) / width) : 0;
    counts[std::min(bin, bins - 1)]++;
  }
  return counts;
}

Interval bootstrap_median(std::span<const double> ratios, std::uint64_t seed,
                          std::size_t resamples) {
  if (ratios.empty()) return {};
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, ratios.size() - 1);
  std::vector<double> sample(ratios.size());
  std::vector<double> medians;
  medians.reserve(resamples);
  for (std::size_t r = 0; r < resamples; ++r) {
    for (double& x : sample) x = ratios[pick(rng)];
    std::sort(sample.begin(), sample.end());
    medians.push_back(quantile_sorted(sample, 0.5));
  }
  return percentile_interval(median(ratios), std::move(medians));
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
      std::sort(sample.begin(), sample.end());
      medians[b] = quantile_sorted(sample, 0.5);
    }
    means.push_back(geometric_mean(medians));
  }
  return percentile_interval(estimate, std::move(means));
}

Verdict verdict_for(const Interval& ratio, double threshold_percent) {
  const double margin = threshold_percent / 100;
  if (ratio.high < 1 - margin) return Verdict::Faster;
  if (ratio.low > 1 + margin) return Verdict::Slower;
  return Verdict::NoDifference;
}

}  // namespace ixo::bench
