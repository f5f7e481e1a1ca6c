// The one statistic a pair's verdict is drawn from: the trimmed mean of its
// rounds' log ratios, with a standard error from their winsorized spread.
// Its interval and its p-value are the same Student-t statistic read two
// ways, so a p-value under a level is the same fact as the interval at that
// level lying beyond the threshold, and neither can contradict the other.
#pragma once

#include <cstddef>
#include <span>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// The share cut from each end before averaging: a burst of load hitting a
// fifth of the rounds, all on one side, moves the estimate by little more
// than the rounds' own spread.
inline constexpr double kTrimmedShare = 0.2;
// How often a change as large as the detectable one would be found.
inline constexpr double kDetectionPower = 0.8;
// The same for a session run until each pair could see a change: a pair
// stops only once it would find that change nineteen times in twenty, as
// at four in five a change of exactly that size was missed now and then
// while most of the time given was left unspent.
inline constexpr double kDetectStopPower = 0.95;

// Where a pair's log ratios lie, and how well that is known.
struct Location {
  double center = 0;          // the trimmed mean of the log ratios
  double standard_error = 0;  // of the trimmed mean
  double degrees = 0;         // of freedom of its t statistic: the values kept, less one
  std::size_t count = 0;      // log ratios given
};

// The trimmed mean of `log_ratios` (floor(trim * n) cut from each end) and
// its standard error, sqrt(SS_w / (h (h - 1))) with SS_w the sum of squares
// of the winsorized values and h the values kept. NaNs are left out.
Location trimmed_location(std::span<const double> log_ratios, double trim = kTrimmedShare);

// The ratio exp(center) with its two-sided interval at confidence
// 1 - alpha. No degrees of freedom: the interval is unbounded.
Interval location_interval(const Location& location, double alpha);

// The p-value of the verdict's question, whether the ratio lies beyond the
// threshold band [1 - t, 1 + t] on either side: twice the smaller of the
// one-sided p-values of "at most 1 + t" and "at least 1 - t", capped at 1.
// For every alpha, p < alpha exactly when location_interval(alpha) lies
// wholly above 1 + t or wholly below 1 - t.
double beyond_threshold_p_value(const Location& location, double threshold_percent);

// The smallest slower change, in percent, whose verdict a pair this noisy
// would reach `power` of the time at `level`: its interval's low end must
// clear the threshold.
double detectable_change_percent(const Location& location, double threshold_percent, double level,
                                 double power);

}  // namespace ixo::bench
