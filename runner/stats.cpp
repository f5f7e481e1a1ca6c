// Order statistics by sorting a copy: the samples are a few thousand values
// at most, and exact medians keep the tables of the tests exact. Resampled
// medians use nth_element on one reused buffer, so thousands of resamples of
// ten thousand runs stay well under a second.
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

// The median of `values`, reordering them (the mean of the middle two for an
// even count).
double median_in_place(std::span<double> values) {
  // An empty sample ends here with 0, because values[middle] below would read past the end.
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  // nth_element leaves everything before middle no greater than upper but in no set order, so the
  // lower middle value is the largest of that front part. For {4, 1, 3, 2}, middle is 2, upper is
  // 3, the front holds 1 and 2, and the result is 2.5.
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

// Draws one resample of `values` into `buffer` and returns its median.
double resampled_median(std::span<const double> values, std::vector<double>& buffer,
                        std::mt19937_64& rng) {
  // Both bounds are inclusive, hence size() - 1. `values` must not be empty, or the subtraction
  // wraps to a huge index; the bootstrap functions return early for empty samples to keep this
  // rule.
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  // Resizing on each call lets one buffer serve samples of different lengths, as the ratio
  // bootstrap needs for its numerator and denominator.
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

// Raises a smaller request to the minimum: 500 becomes 2000, while 10000 stays. The cast is needed
// because std::max takes two arguments of one type.
std::size_t resamples_at_least(std::size_t resamples) {
  return std::max(resamples, static_cast<std::size_t>(kMinResamples));
}

}  // namespace

double quantile_sorted(std::span<const double> sorted, double q) {
  if (sorted.empty()) return 0;
  // The fractional rank of q. For {10, 20, 30, 40} and q = 0.9, h is 2.7, so the result lies 0.7
  // of the way from 30 to 40, which is 37.
  const double h = q * static_cast<double>(sorted.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(h));
  // At q = 1, low is already the last index; the clamp keeps high inside the span and the
  // interpolated step becomes zero.
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (h - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

double median(std::span<const double> values) {
  // median_in_place reorders what it is given, so it works on a copy and the caller's run order
  // survives.
  std::vector<double> copy(values.begin(), values.end());
  return median_in_place(copy);
}

// Takes the median twice, first of the values and then of their distances from it, so a few
// extreme values barely move it. {1, 2, 3, 4, 100} has center 3, distances 2, 1, 0, 1, 97 and a
// result of 1.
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
  // Summing logarithms keeps a long product from overflowing or underflowing. The values must be
  // positive for the logarithm to be finite; 2 and 8 give 4.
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
  // The sum of squares is divided by count - 1, the sample form, so a single value has to skip
  // this or it would divide zero by zero.
  if (s.count > 1) {
    double squares = 0;
    for (double v : sorted) squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(s.count - 1));
  }
  s.mad = median_absolute_deviation(sorted);
  // is_outlier reads s.median and s.mad, so this pass must come after both are set. When more than
  // half the values are equal, mad is 0 and every value that differs from the median counts.
  for (double v : sorted) {
    if (is_outlier(v, s)) ++s.outliers;
  }
  return s;
}

std::vector<std::size_t> histogram(std::span<const double> values, std::size_t bins) {
  std::vector<std::size_t> counts(bins, 0);
  // Without this return, an empty sample would dereference end iterators, and zero bins would make
  // bins - 1 wrap.
  if (values.empty() || bins == 0) return counts;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double width = (*hi - *lo) / static_cast<double>(bins);
  for (double v : values) {
    // Equal values give a width of 0; they all go to the first bin instead of dividing by zero.
    std::size_t bin = width > 0 ? static_cast<std::size_t>((v - *lo) / width) : 0;
    // The maximum lands one past the last bin and is pulled back: from 0 to 10 in 5 bins the width
    // is 2, and 10 gives index 5, counted in bin 4.
    counts[std::min(bin, bins - 1)]++;
  }
  return counts;
}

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
    // The numerator is drawn in a statement of its own because C++ leaves the evaluation order of
    // a division's operands open. Both draws share rng and buffer, so a fixed order is what makes
    // a seed repeatable.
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
  // The estimate must be taken before the loop below, which reuses `medians` for the resampled
  // medians.
  const double estimate = geometric_mean(medians);

  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, rounds - 1);
  std::vector<std::size_t> drawn(rounds);
  std::vector<double> sample(rounds);
  std::vector<double> means;
  means.reserve(resamples);
  for (std::size_t r = 0; r < resamples; ++r) {
    // Drawn once per resample, outside the loop over benchmarks: if the draw is rounds 2, 2, 0,
    // every benchmark takes its ratios from rounds 2, 2, 0.
    for (std::size_t& i : drawn) i = pick(rng);
    for (std::size_t b = 0; b < round_ratios.size(); ++b) {
      // sample is refilled completely for each benchmark, since median_in_place leaves it
      // reordered.
      for (std::size_t i = 0; i < rounds; ++i) sample[i] = round_ratios[b][drawn[i]];
      medians[b] = median_in_place(sample);
    }
    means.push_back(geometric_mean(medians));
  }
  return percentile_interval(estimate, std::move(means), 0.95);
}

namespace {

constexpr struct {
  Verdict verdict;
  const char* name;
} kVerdictNames[] = {
    {Verdict::Faster, "faster"},
    {Verdict::Slower, "slower"},
    {Verdict::NoDifference, "no significant difference"},
};

}  // namespace

const char* verdict_name(Verdict verdict) {
  for (const auto& row : kVerdictNames) {
    if (row.verdict == verdict) return row.name;
  }
  // Reached only by a value that has no row in the table, so a new verdict needs a row there.
  return "?";
}

Verdict verdict_for(const Interval& ratio, double threshold_percent) {
  // A threshold of 2 gives a margin of 0.02: an interval wholly below 0.98 is faster, one wholly
  // above 1.02 is slower. The comparisons are strict, so an interval that overlaps the band
  // between them counts as no difference.
  const double margin = threshold_percent / 100;
  if (ratio.high < 1 - margin) return Verdict::Faster;
  if (ratio.low > 1 + margin) return Verdict::Slower;
  return Verdict::NoDifference;
}

}  // namespace ixo::bench
