// stats/: pure functions over spans of numbers, knowing nothing of the
// runner: order statistics, bootstrap intervals, verdicts.
//
// Resampled medians count drawn indices instead of sorting drawn values, so
// the looks of a session run to a precision and the simulations of the
// verdict rule can afford thousands of intervals.
#include "runner/stats/bootstrap.hpp"

#include <algorithm>
#include <random>

#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

// Draws resamples of `values` and returns their medians. A resample's
// values are never gathered: counting how often each index was drawn and
// walking the counts in sorted order to the middle gives the median a sort
// of the drawn values would, in one pass and without moving a double.
class Resampler {
 public:
  Resampler(std::span<const double> values, std::mt19937_64& rng)
      : values_(values),
        order_(values.size()),
        counts_(values.size()),
        rng_(rng),
        pick_(0, values.size() - 1) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
  }

  double median() {
    std::fill(counts_.begin(), counts_.end(), 0);
    for (std::size_t i = 0; i < values_.size(); ++i) ++counts_[pick_(rng_)];
    const std::size_t middle = values_.size() / 2;
    const double upper = at_rank(middle);
    return values_.size() % 2 == 1 ? upper : (at_rank(middle - 1) + upper) / 2;
  }

 private:
  // The value of rank `rank` (from 0) among the drawn ones.
  double at_rank(std::size_t rank) const {
    std::size_t seen = 0;
    for (std::size_t i : order_) {
      seen += counts_[i];
      if (seen > rank) return values_[i];
    }
    return values_[order_.back()];
  }

  std::span<const double> values_;
  std::vector<std::size_t> order_;  // indices of values_ from the smallest value
  std::vector<std::uint32_t> counts_;
  std::mt19937_64& rng_;
  std::uniform_int_distribution<std::size_t> pick_;
};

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
  Resampler resampler(values, rng);
  std::vector<double> medians(resamples_at_least(resamples));
  for (double& m : medians) m = resampler.median();
  return percentile_interval(median(values), std::move(medians), confidence);
}

Interval bootstrap_ratio_of_medians(std::span<const double> numerator,
                                    std::span<const double> denominator, std::uint64_t seed,
                                    std::size_t resamples, double confidence) {
  if (numerator.empty() || denominator.empty()) return {};
  std::mt19937_64 rng(seed);
  Resampler top(numerator, rng), bottom(denominator, rng);
  std::vector<double> ratios(resamples_at_least(resamples));
  for (double& ratio : ratios) {
    const double resampled_top = top.median();
    ratio = resampled_top / bottom.median();
  }
  return percentile_interval(median(numerator) / median(denominator), std::move(ratios),
                             confidence);
}

}  // namespace ixo::bench
