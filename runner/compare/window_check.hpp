// The guard on every pair that its timed window holds the work: a module
// can hide the host's runtime line and print a small one of its own, or do
// its work where the host's clock does not see it (a constructor, a
// destructor), and then only the time outside the window, its wall time
// less its runtime, shows what it did.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

// B's time outside its window must exceed A's by both before the window is
// doubted: a millisecond, which no two builds' start-up differs by, and
// five of A's spreads, which no round's load moves a median by.
inline constexpr double kWindowDoubtMs = 1;
inline constexpr double kWindowDoubtSpreads = 5;

// Over the measured rounds in which both members succeeded: why B's timed
// window may not hold its work, with both members' median times outside
// it, when B's lower quartile lies beyond A's median by more than
// kWindowDoubtMs and more than kWindowDoubtSpreads of A's spreads (its MAD
// scaled to a normal standard deviation); none otherwise, or when the
// rounds are too few for a verdict. `build` names B as the reports do.
std::optional<std::string> window_doubt(const Results& results, const Pair& pair,
                                        const std::string& build);
// The same over each benchmark's runs as runs_by_benchmark found them.
std::optional<std::string> window_doubt(const Results& results, const RunsOf& runs_of,
                                        const Pair& pair, const std::string& build);

// The same rule over two members' times outside the window, paired or
// not (the history's two labels): `b_name`'s against `a_name`'s.
std::optional<std::string> window_doubt_between(std::span<const double> a,
                                                std::span<const double> b,
                                                const std::string& a_name,
                                                const std::string& b_name);

}  // namespace ixo::bench
