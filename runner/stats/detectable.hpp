// What a comparison could not have seen: the smallest change that rounds
// this noisy would have been found with a stated power, from the width of
// the interval they gave.
#pragma once

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// How often a change as large as the detectable one would be found.
inline constexpr double kDetectionPower = 0.8;
// The confidence of the intervals the detectable change is read from.
inline constexpr double kIntervalConfidence = 0.95;

// The x with P(Z <= x) = p for a standard normal Z, p in (0, 1).
double normal_quantile(double p);

// The smallest change in percent (on either side) that the rounds behind
// `ratio` would have called faster or slower `power` of the time: its
// interval beyond the threshold and its test passing at `test_level`, the
// level one change alone among the family needs (q / m under
// Benjamini–Hochberg). The interval's log width gives the standard error;
// the change must clear the threshold by the interval's half-width plus
// the power margin, and zero by the test's critical value plus the same
// margin.
double detectable_percent(const Interval& ratio, double threshold_percent, double test_level,
                          double power = kDetectionPower);

}  // namespace ixo::bench
