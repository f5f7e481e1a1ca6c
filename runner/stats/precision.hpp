// Enough runs, chosen from the data: the round counts at which a session
// asked for a precision looks at its intervals, and what "precise enough"
// means.
#pragma once

#include <cstddef>
#include <vector>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// The first look, the growth from one look to the next, and the last look
// when --max-runs does not set it: looks at 10, 30, 90 and 270 rounds. Few
// looks, far apart, since the error is split between them.
inline constexpr std::size_t kFirstLookRounds = 10;
inline constexpr double kLookGrowth = 3;
inline constexpr std::size_t kDefaultMaxRounds = 270;
// A session run until each pair could see a given change looks twice as
// often, as the changes it is after need a few rounds more than the last
// look or thousands; its last look, when --max-runs does not set it, is at
// 10,240 rounds (looks at 10, 20, 40, ...).
inline constexpr double kDetectLookGrowth = 2;
inline constexpr std::size_t kDefaultDetectMaxRounds = 10240;

// Half the interval's width in percent of its estimate.
double half_width_percent(const Interval& ratio);

// Whether an interval from `rounds` rounds is precise to `percent`: its
// half-width under it, from at least the rounds a verdict needs (`least`),
// since the interval of one round has no width at all.
bool precise_enough(const Interval& ratio, std::size_t rounds, std::size_t least, double percent);

// The rounds after which intervals are looked at: `first`, then each
// `growth` times the one before, and `last` as the final one (in place of a
// look less than half as far again before it). Fixed before the first run,
// so how often the data are looked at never depends on what they show.
std::vector<std::size_t> look_rounds(std::size_t first, std::size_t last,
                                     double growth = kLookGrowth);

}  // namespace ixo::bench
