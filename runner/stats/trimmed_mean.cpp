// Tukey and McLaughlin's trimmed-mean t, on the log scale where a change of
// +x % and its inverse lie alike far from zero. Its tails come from
// Boost.Math's Student t, so the p-values resolve as far as a correction
// over hundreds of pairs needs, with no resampling and no seed.
#include "runner/stats/trimmed_mean.hpp"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <vector>

namespace ixo::bench {
namespace {

// The t quantile with `degrees` of freedom (two-sided critical values take
// 1 - alpha / 2); infinite when there are none.
double t_quantile(double degrees, double p) {
  if (!(degrees > 0)) return std::numeric_limits<double>::infinity();
  if (p <= 0) return -std::numeric_limits<double>::infinity();
  if (p >= 1) return std::numeric_limits<double>::infinity();
  return boost::math::quantile(boost::math::students_t(degrees), p);
}

// P(T >= t) for a Student t with `degrees` of freedom.
double t_upper_tail(double degrees, double t) {
  if (std::isinf(t)) return t > 0 ? 0 : 1;
  return boost::math::cdf(boost::math::complement(boost::math::students_t(degrees), t));
}

// The one-sided p-value of "the true location is at most `bound`": how
// rarely a location at the bound would sit as far above it as this one.
double above_p_value(const Location& l, double bound) {
  if (std::isinf(bound)) return bound < 0 ? 0 : 1;
  if (!(l.degrees > 0)) return 1;
  if (l.standard_error == 0) return l.center > bound ? 0 : 1;
  return t_upper_tail(l.degrees, (l.center - bound) / l.standard_error);
}

}  // namespace

Location trimmed_location(std::span<const double> log_ratios, double trim) {
  std::vector<double> sorted;
  sorted.reserve(log_ratios.size());
  for (double d : log_ratios) {
    if (!std::isnan(d)) sorted.push_back(d);
  }
  Location l;
  l.count = sorted.size();
  if (sorted.empty()) return l;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const std::size_t cut = static_cast<std::size_t>(std::floor(trim * static_cast<double>(n)));
  const std::size_t kept = n - 2 * cut;
  double sum = 0;
  for (std::size_t i = cut; i < n - cut; ++i) sum += sorted[i];
  l.center = sum / static_cast<double>(kept);
  l.degrees = static_cast<double>(kept) - 1;
  if (kept < 2) {
    l.standard_error = std::numeric_limits<double>::infinity();
    return l;
  }
  // Winsorized: the cut values count as the nearest kept one.
  const double lowest = sorted[cut], highest = sorted[n - cut - 1];
  double winsorized_sum = 0;
  for (double d : sorted) winsorized_sum += std::clamp(d, lowest, highest);
  const double winsorized_mean = winsorized_sum / static_cast<double>(n);
  double squares = 0;
  for (double d : sorted) {
    const double w = std::clamp(d, lowest, highest) - winsorized_mean;
    squares += w * w;
  }
  const double h = static_cast<double>(kept);
  l.standard_error = std::sqrt(squares / (h * (h - 1)));
  return l;
}

Interval location_interval(const Location& l, double alpha) {
  const double reach =
      l.standard_error == 0 ? 0 : t_quantile(l.degrees, 1 - alpha / 2) * l.standard_error;
  return {std::exp(l.center), std::exp(l.center - reach), std::exp(l.center + reach)};
}

double beyond_threshold_p_value(const Location& l, double threshold_percent) {
  if (l.count == 0) return 1;
  const double margin = threshold_percent / 100;
  const double upper = std::log1p(margin);
  const double lower = margin < 1 ? std::log1p(-margin) : -std::numeric_limits<double>::infinity();
  // "At least 1 - t" is "at most -(1 - t)" of the negated location.
  const Location negated{-l.center, l.standard_error, l.degrees, l.count};
  const double slower = above_p_value(l, upper);
  const double faster = above_p_value(negated, -lower);
  return std::min(1.0, 2 * std::min(slower, faster));
}

double detectable_change_percent(const Location& l, double threshold_percent, double level,
                                 double power) {
  if (!(l.degrees > 0)) return std::numeric_limits<double>::infinity();
  const double reach =
      (t_quantile(l.degrees, 1 - level / 2) + t_quantile(l.degrees, power)) * l.standard_error;
  return std::expm1(std::log1p(threshold_percent / 100) + reach) * 100;
}

}  // namespace ixo::bench
