// A ratio's verdict against the noise threshold, and its name as reports
// show it.
#pragma once

#include <cstddef>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// "faster", "slower" or "no significant difference", as reports show it.
const char* verdict_name(Verdict verdict);

// "faster" or "slower" only when the whole interval lies beyond the noise
// threshold on one side of 1.
Verdict verdict_for(const Interval& ratio, double threshold_percent);

// The fewest samples (rounds of a pair, runs of a label) a verdict is drawn
// from: the bootstrap interval of one or two samples is as narrow as it is
// meaningless. A count that repeats exactly needs two: seen twice alike, it
// is known to repeat.
inline constexpr std::size_t kMinVerdictSamples = 3;
inline constexpr std::size_t kMinExactSamples = 2;
inline constexpr std::size_t min_samples(bool count) {
  return count ? kMinExactSamples : kMinVerdictSamples;
}

// The same, or TooFewRuns below `least` samples.
Verdict verdict_for(const Interval& ratio, double threshold_percent, std::size_t samples,
                    std::size_t least = kMinVerdictSamples);

}  // namespace ixo::bench
