// A ratio of two exact counts is itself exact: its verdict compares it with
// the threshold directly, and its "interval" is the point itself.
#include "runner/compare/exact.hpp"

#include <algorithm>

#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// Compares without tolerance: 1000, 1000, 1001 has no one value, and neither has an empty list.
std::optional<double> the_one_value(std::span<const double> values) {
  if (values.empty()) return std::nullopt;
  const bool all_same =
      std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); });
  return all_same ? std::optional(values.front()) : std::nullopt;
}

}  // namespace

// A's count is the divisor in judge_exact, so zero or less is refused here. B may be 0, which
// gives a ratio of 0.
std::optional<ExactCounts> exact_counts(std::span<const double> a, std::span<const double> b) {
  const auto count_a = the_one_value(a);
  const auto count_b = the_one_value(b);
  if (!count_a || !count_b || *count_a <= 0) return std::nullopt;
  return ExactCounts{*count_a, *count_b};
}

// Counts of 990, 1000 and 1010 give 20 / 1000, or 2 %. No values, or a median of 0, give 0 instead
// of a division by zero.
double spread_percent(std::span<const double> values) {
  if (values.empty()) return 0;
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  const double middle = median(values);
  return middle > 0 ? (*hi - *lo) / middle * 100 : 0;
}

// Needs counts from exact_counts, which keeps A above 0. Counts of 1000 and 1020 give 1.02 as the
// estimate and as both ends of the interval.
MetricJudgement judge_exact(Metric metric, const ExactCounts& counts, double threshold_percent) {
  const double ratio = counts.b / counts.a;
  MetricJudgement j;
  j.metric = metric;
  j.exact = true;
  j.ratio = Interval{ratio, ratio, ratio};
  j.threshold_percent = threshold_percent;
  j.verdict = verdict_for(*j.ratio, threshold_percent);
  return j;
}

}  // namespace ixo::bench
