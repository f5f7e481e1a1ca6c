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
// A session run until each pair could see a given change looks every
// quarter again, as looking costs its final judgement nothing and a pair
// then stops within a quarter of the rounds it needs; from 20 rounds, since
// the spread of fewer heavy-tailed rounds is too rough to stop on. Its last
// look, when --max-runs does not set it, is at 10,240 rounds (looks at 20,
// 25, 32, ...).
inline constexpr std::size_t kDetectFirstLookRounds = 20;
inline constexpr double kDetectLookGrowth = 1.25;
inline constexpr std::size_t kDefaultDetectMaxRounds = 10240;

// How a session spends its error q over its looks, whichever one it stops
// at. A session run to a precision stops on widths alone and spends it
// evenly, the final judgement too. A session run until each pair could see
// a change may call a pair at any look before its last, but judges every
// pair once at the end, on all its rounds, where nearly every verdict of a
// small change is reached: the earlier looks share kInterimShare of q and
// the final judgement has kFinalShare. A pair also stops once it could see
// the change, which is a stop on its interval's width, and that lifts the
// false rate a little, as with --precision: the tenth of q left over is kept
// for it. Over the looks of one pair the shares add to less than 1, so
// stopping early does not raise the false rate above q.
struct LookShares {
  double interim = 1;  // of q, at each look before the last
  double final = 1;    // of q, at the final judgement
};
inline constexpr double kInterimShare = 0.15;
inline constexpr double kFinalShare = 0.75;
LookShares even_shares(std::size_t looks);
LookShares final_heavy_shares(std::size_t looks);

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
