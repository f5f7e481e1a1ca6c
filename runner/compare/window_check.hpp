// The guard on every pair that its timed window holds the work: a module
// can hide the host's runtime line and print a small one of its own, or do
// its work where the host's clock does not see it (a constructor, a
// destructor), and then only the time outside the window, its wall time
// less its runtime, shows what it did.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

// B's time outside its window must exceed A's by both before the window is
// doubted: a millisecond, which no two builds' start-up differs by, and
// five times the larger of the members' spreads, which no round's load
// moves a median by.
inline constexpr double kWindowDoubtMs = 1;
inline constexpr double kWindowDoubtSpreads = 5;

// The centre and spread of one member's time outside its window.
struct OutsideWindow {
  double median_ms = 0;
  double spread_ms = 0;  // the MAD scaled to a normal standard deviation
};

// Over the measured rounds in which both members succeeded: why B's timed
// window may not hold its work, with both members' figures, or none when
// B's median time outside it lies within kWindowDoubtMs or
// kWindowDoubtSpreads spreads of A's, or the rounds are too few to have a
// spread. `build` names B as the reports do.
std::optional<std::string> window_doubt(const Results& results, const Pair& pair,
                                        const std::string& build);

}  // namespace ixo::bench
