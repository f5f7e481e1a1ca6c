// Enough runs, chosen from the data: the round counts at which a session
// asked for a precision looks at its intervals, and what "precise enough"
// means.
#pragma once

#include <cstddef>
#include <vector>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// The first look, and the growth from one look to the next.
inline constexpr std::size_t kFirstLookRounds = 10;
inline constexpr double kLookGrowth = 1.5;

// Half the interval's width in percent of its estimate.
double half_width_percent(const Interval& ratio);

// The rounds after which intervals are looked at: `first`, then each 1.5
// times the one before (rounded up), and `last` as the final one. Fixed
// before the first run, so how often the data are looked at never depends
// on what they show.
std::vector<std::size_t> look_rounds(std::size_t first, std::size_t last);

}  // namespace ixo::bench
