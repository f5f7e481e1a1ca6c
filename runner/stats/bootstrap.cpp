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
// values are never gathered: counting how often each rank was drawn and
// walking the counts from the smallest value to the middle gives the median
// a sort of the drawn values would, in one pass and without moving a double.
// The counts are kept by rank, not by index, so the walk reads one array in
// order; a history's bootstrap is nearly all of its time.
class Resampler {
 public:
  Resampler(std::span<const double> values, std::mt19937_64& rng)
      : sorted_(values.begin(), values.end()),
        rank_of_(values.size()),
        counts_(values.size()),
        rng_(rng),
        pick_(0, values.size() - 1) {
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return values[x] < values[y]; });
    for (std::size_t r = 0; r < order.size(); ++r) {
      rank_of_[order[r]] = static_cast<std::uint32_t>(r);
      sorted_[r] = values[order[r]];
    }
  }

  double median() {
    std::fill(counts_.begin(), counts_.end(), 0);
    // Drawn as indices of the values, in the generator's order, so the
    // same seed resamples the same runs whatever the counts are kept by.
    for (std::size_t i = 0; i < sorted_.size(); ++i) ++counts_[rank_of_[pick_(rng_)]];
    const std::size_t middle = sorted_.size() / 2;
    if (sorted_.size() % 2 == 1) return sorted_[rank_at(middle, 0)];
    // The two middle ranks in one walk: the lower one's place first.
    std::size_t seen = 0;
    const std::size_t lower = rank_at(middle - 1, 0, &seen);
    const std::size_t upper = seen > middle ? lower : rank_at(middle, lower + 1, &seen);
    return (sorted_[lower] + sorted_[upper]) / 2;
  }

 private:
  // The place in sorted_ of the drawn value of rank `rank` (from 0), walking
  // from place `from` with `*seen` drawn values below it.
  std::size_t rank_at(std::size_t rank, std::size_t from, std::size_t* seen = nullptr) const {
    std::size_t below = seen != nullptr ? *seen : 0;
    for (std::size_t r = from; r < counts_.size(); ++r) {
      below += counts_[r];
      if (below > rank) {
        if (seen != nullptr) *seen = below;
        return r;
      }
    }
    if (seen != nullptr) *seen = below;
    return counts_.size() - 1;
  }

  std::vector<double> sorted_;          // the values from the smallest
  std::vector<std::uint32_t> rank_of_;  // each value's place in sorted_
  std::vector<std::uint32_t> counts_;   // how often each place was drawn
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
