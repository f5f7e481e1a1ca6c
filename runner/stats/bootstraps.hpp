// Where the history's and the gate's intervals are drawn: by the seeded
// bootstrap each time (what every command does), or through a reader's own
// keeping of them (the web server, which judges the same runs on every
// request). An interval is a pure function of its values, seed and count of
// resamples, so any keeping that is keyed by all of them gives the same
// figures as drawing them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

class Bootstraps {
 public:
  virtual ~Bootstraps() = default;
  virtual Interval median(std::span<const double> values, std::uint64_t seed,
                                 std::size_t resamples) const;
  virtual Interval ratio_of_medians(std::span<const double> numerator,
                                           std::span<const double> denominator, std::uint64_t seed,
                                           std::size_t resamples) const;
};

// Draws each interval again.
const Bootstraps& drawn_bootstraps();

}  // namespace ixo::bench
