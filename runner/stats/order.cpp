// Order statistics by sorting a copy: the samples are a few thousand values
// at most, and exact medians keep the tables of the tests exact.
#include "runner/stats/order.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ixo::bench {
namespace {

std::vector<double> sorted_copy(std::span<const double> values) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

// Works on the caller's own storage and leaves it partly sorted, so pass only a buffer whose order
// no longer matters; median() makes a copy for that reason.
double median_in_place(std::span<double> values) {
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  // The front part is unsorted but holds nothing above upper, so its maximum is the other middle
  // value: {8, 2, 6, 4} gives upper 6, lower 4 and a median of 5.
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

double quantile_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0;
  // For q = 0.5 and an even count, h falls halfway between the two middle ranks, so the result is
  // their mean, as in median_in_place. With four values h is 1.5.
  const double h = q * static_cast<double>(sorted.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(h));
  // Keeps the upper neighbour in range when low is the last index, as for q = 1 or a single value.
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (h - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

double median(std::span<const double> values) {
  std::vector<double> copy(values.begin(), values.end());
  return median_in_place(copy);
}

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
  // A zero gives minus infinity here and a mean of 0; a negative value gives NaN.
  for (double v : values) log_sum += std::log(v);
  return std::exp(log_sum / static_cast<double>(values.size()));
}

Stats summarize(std::span<const double> values, double resolution) {
  Stats s;
  s.count = values.size();
  // Set before the early return, so that the summary of an empty sample carries its resolution
  // too.
  s.resolution = resolution;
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
  // This pass comes last because is_outlier is handed s itself, with the median and mad already
  // filled in.
  for (double v : sorted) {
    if (is_outlier(v, s)) ++s.outliers;
  }
  return s;
}

std::vector<std::size_t> histogram(std::span<const double> values, std::size_t bins) {
  std::vector<std::size_t> counts(bins, 0);
  if (values.empty() || bins == 0) return counts;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double width = (*hi - *lo) / static_cast<double>(bins);
  for (double v : values) {
    // The index is the number of whole widths above the minimum. From 1 to 9 in 4 bins the width
    // is 2: 4 goes to bin 1, and 9 gives 4, which the next line clamps to 3.
    std::size_t bin = width > 0 ? static_cast<std::size_t>((v - *lo) / width) : 0;
    counts[std::min(bin, bins - 1)]++;
  }
  return counts;
}

}  // namespace ixo::bench
